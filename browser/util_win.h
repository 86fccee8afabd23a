// Window helpers of the browser process.
#pragma once

#include <windows.h>

namespace client {

// Stores the pointer as the window's user data; a failed store is a fatal check.
void SetWindowUserData(HWND hWnd, void* ptr);

template <typename T>
T GetUserDataPtr(HWND hWnd) {
  return reinterpret_cast<T>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
}

}  // namespace client
