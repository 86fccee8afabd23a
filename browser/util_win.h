// Window helpers of the browser process.
#pragma once

#include <string>

#include <windows.h>

namespace client {

// Stores the pointer as the window's user data; a failed store is a fatal check.
void SetWindowUserData(HWND hWnd, void* ptr);

template <typename T>
T GetUserDataPtr(HWND hWnd) {
  return reinterpret_cast<T>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
}

// Replaces the window procedure and returns the previous one (fatal checks on failure).
WNDPROC SetWindowProc(HWND hWnd, WNDPROC wndProc);
// The primary screen's DPI over 96, computed once.
float GetSystemScaleFactor();
// Whether the process is per-monitor DPI aware, asked once.
bool IsProcessPerMonitorDpiAware();
// The window's DPI over 96; the system factor without a window.
float GetWindowScaleFactor(HWND hwnd);
// String `id` of the string table (at most 99 characters); empty when missing.
std::wstring LoadResourceString(UINT id);

}  // namespace client
