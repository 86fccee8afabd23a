// The mini remote's state in the browser process. This build has no mini-remote window: the
// handler stays closed.
#pragma once

#include <mutex>

namespace orvik {

class MiniRemoteHandler {
 public:
  // Closed, without a mini-remote browser.
  MiniRemoteHandler() = default;

  bool IsOpen() const;
  int GetBrowserId() const;
  void OnRemoteOpened(int browser_id);
  void OnRemoteClosed();

 private:
  mutable std::mutex lock_;
  bool open_ = false;
  int browser_id_ = -1;
};

}  // namespace orvik
