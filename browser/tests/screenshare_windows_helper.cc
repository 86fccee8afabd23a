// Another program's windows for the screen-share tests: it shows windows of known colours and
// kinds, prints "<name> <handle>" for each and "ready", and keeps them until its input ends.
#include <dwmapi.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

HWND Make(const wchar_t* class_name, COLORREF color, const wchar_t* caption, DWORD ex_style, DWORD style, RECT r,
          HWND owner = nullptr) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = class_name;
  wc.hbrBackground = CreateSolidBrush(color);
  RegisterClassExW(&wc);  // "Button" is the system's own
  return CreateWindowExW(ex_style, class_name, caption, style, r.left, r.top, r.right - r.left, r.bottom - r.top, owner,
                         nullptr, nullptr, nullptr);
}

void Print(const char* name, HWND hwnd) {
  std::printf("%s %lld\n", name, static_cast<long long>(reinterpret_cast<intptr_t>(hwnd)));
}

}  // namespace

int main() {
  const DWORD shown = WS_POPUP | WS_VISIBLE;
  HWND red = Make(L"OrvikShareRed", RGB(255, 0, 0), L"Red window", 0, shown, {100, 100, 300, 200});
  // The lower half of the red window is green: the rows' order shows in a picture.
  HDC dc = GetDC(red);
  RECT lower{0, 50, 200, 100};
  FillRect(dc, &lower, CreateSolidBrush(RGB(0, 255, 0)));
  ReleaseDC(red, dc);
  HWND minimized = Make(L"OrvikShareGrey", RGB(128, 128, 128), L"Minimized window", 0, shown, {900, 100, 1000, 200});
  ShowWindow(minimized, SW_MINIMIZE);
  Make(L"OrvikShareGrey", 0, L"Tool window", WS_EX_TOOLWINDOW, shown, {900, 300, 1000, 400});
  Make(L"OrvikShareGrey", 0, L"Owned window", 0, shown, {900, 500, 1000, 600}, red);
  Make(L"OrvikShareGrey", 0, L"", 0, shown, {900, 700, 1000, 800});
  Make(L"Button", 0, L"A button", 0, shown, {1100, 100, 1200, 200});
  Make(L"Progman", 0, L"Program Manager", 0, shown, {1100, 300, 1200, 400});
  Make(L"OrvikShareGrey", 0, L"Hidden window", 0, WS_POPUP, {1100, 500, 1200, 600});
  HWND cloaked = Make(L"OrvikShareYellow", RGB(255, 255, 0), L"Cloaked window", 0, shown, {1300, 100, 1400, 200});
  BOOL cloak = TRUE;
  DwmSetWindowAttribute(cloaked, DWMWA_CLOAK, &cloak, sizeof(cloak));
  HWND owned_app = Make(L"OrvikShareWhite", RGB(255, 255, 255), L"Owned app window", WS_EX_APPWINDOW, shown,
                        {1500, 100, 1600, 200}, red);
  HWND blue = Make(L"OrvikShareBlue", RGB(0, 0, 255), L"Blue window", 0, shown, {200, 150, 500, 300});
  // Front to back: blue, the owned application window, red.
  for (HWND hwnd : {red, owned_app, blue}) SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Print("red", red);
  Print("blue", blue);
  Print("minimized", minimized);
  Print("cloaked", cloaked);
  Print("owned_app", owned_app);
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
  }
  return 0;
}
