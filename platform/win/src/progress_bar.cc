// The progress bar control: a range, a step and a position clamped to the range; painted as a
// filled share of its client area.
#include <commctrl.h>

#include <algorithm>

#include "ui_internal.h"

namespace orvik_win_internal {

namespace {

const wchar_t kLow[] = L"orvik.progress.low";
const wchar_t kHigh[] = L"orvik.progress.high";
const wchar_t kStep[] = L"orvik.progress.step";
const wchar_t kPos[] = L"orvik.progress.pos";

// Values are kept as window properties, offset by one so that 0 reads back as set.
int Get(HWND hwnd, const wchar_t* name, int fallback) {
  auto value = reinterpret_cast<INT_PTR>(GetPropW(hwnd, name));
  return value ? static_cast<int>(value - 1) : fallback;
}
void Put(HWND hwnd, const wchar_t* name, int value) {
  SetPropW(hwnd, name, reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value) + 1));
}

// Sets the position within the range; answers the previous one.
LRESULT MoveTo(HWND hwnd, int pos) {
  const int previous = Get(hwnd, kPos, 0);
  const int low = Get(hwnd, kLow, 0), high = Get(hwnd, kHigh, 100);
  Put(hwnd, kPos, std::clamp(pos, low, std::max(low, high)));
  InvalidateRect(hwnd, nullptr, TRUE);
  return previous;
}

}  // namespace

LRESULT ProgressBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case PBM_SETRANGE: {
      const LRESULT previous = MAKELPARAM(Get(hwnd, kLow, 0), Get(hwnd, kHigh, 100));
      Put(hwnd, kLow, LOWORD(lp));
      Put(hwnd, kHigh, HIWORD(lp));
      MoveTo(hwnd, Get(hwnd, kPos, 0));
      return previous;
    }
    case PBM_SETSTEP: {
      const int previous = Get(hwnd, kStep, 10);
      Put(hwnd, kStep, static_cast<int>(wp));
      return previous;
    }
    case PBM_SETPOS:
      return MoveTo(hwnd, static_cast<int>(wp));
    case PBM_DELTAPOS:
      return MoveTo(hwnd, Get(hwnd, kPos, 0) + static_cast<int>(wp));
    case PBM_STEPIT:
      return MoveTo(hwnd, Get(hwnd, kPos, 0) + Get(hwnd, kStep, 10));
    case PBM_GETPOS:
      return Get(hwnd, kPos, 0);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client;
      GetClientRect(hwnd, &client);
      const int low = Get(hwnd, kLow, 0), high = Get(hwnd, kHigh, 100), pos = Get(hwnd, kPos, 0);
      RECT done = client;
      done.right = high > low ? client.left + (client.right - client.left) * (pos - low) / (high - low) : client.left;
      HBRUSH back = CreateSolidBrush(RGB(0xE6, 0xE6, 0xE6));
      HBRUSH bar = CreateSolidBrush(RGB(0x06, 0xB0, 0x25));
      FillRect(dc, &client, back);
      FillRect(dc, &done, bar);
      DeleteObject(back);
      DeleteObject(bar);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      for (const wchar_t* name : {kLow, kHigh, kStep, kPos}) RemovePropW(hwnd, name);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace orvik_win_internal
