// The mini remote's state in the browser process. This build has no mini-remote window: the
// handler stays closed.
#pragma once

#include <mutex>
#include <string>

#include "include/cef_values.h"

namespace orvik {

class MiniRemoteHandler {
 public:
  // Closed, without a mini-remote browser.
  MiniRemoteHandler() = default;

  bool IsOpen() const;
  int GetBrowserId() const;
  void OnRemoteOpened(int browser_id);
  void OnRemoteClosed();

  // Sends the script to the main web application as "execute_javascript"; false when there is
  // no main browser.
  bool ExecuteInMainApp(const std::string& script);
  // The operations below come with the mini-remote window; until then they do nothing.
  bool OnMainPropertyChanged(const CefString& name, CefRefPtr<CefValue> value);
  void OnNativeResponse(const CefString& id, const CefString& result);
  void GetSpeakerNotes(const std::string& request_id);
  void SetSpeakerNotes(const std::string& request_id, const std::string& notes);
  void SetMinimumSize(int width, int height);
  void AdjustHeight(int height_change);
  void SaveState(int font_size, bool notes_expanded);
  void OpenRemote();
  void CloseRemote();

 private:
  mutable std::mutex lock_;
  bool open_ = false;
  int browser_id_ = -1;
};

}  // namespace orvik
