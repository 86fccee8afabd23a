// The hidden top-level window that parents new popup browsers until their own window exists.
#pragma once

#include <windows.h>

namespace client {

class TempWindowWin {
 public:
  TempWindowWin();
  ~TempWindowWin();
  TempWindowWin(const TempWindowWin&) = delete;
  TempWindowWin& operator=(const TempWindowWin&) = delete;

  // The one instance's window; only while it exists.
  static HWND GetWindowHandle();

 private:
  HWND hwnd_ = nullptr;
};

}  // namespace client
