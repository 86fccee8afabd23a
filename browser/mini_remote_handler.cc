#include "browser/mini_remote_handler.h"

namespace orvik {

bool MiniRemoteHandler::IsOpen() const {
  std::lock_guard<std::mutex> lock(lock_);
  return open_;
}

int MiniRemoteHandler::GetBrowserId() const {
  std::lock_guard<std::mutex> lock(lock_);
  return browser_id_;
}

void MiniRemoteHandler::OnRemoteOpened(int browser_id) {
  std::lock_guard<std::mutex> lock(lock_);
  open_ = true;
  browser_id_ = browser_id;
}

void MiniRemoteHandler::OnRemoteClosed() {
  std::lock_guard<std::mutex> lock(lock_);
  open_ = false;
  browser_id_ = -1;
}

}  // namespace orvik
