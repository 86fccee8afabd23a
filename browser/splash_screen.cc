/*
 * Loads two pictures with GDI+ and repaints them about thirty times a second in a window that one
 * worker thread creates, pumps and destroys. Show starts the thread, its loop forces a WM_PAINT
 * each round, WndProc finds the object through the window's user data, and Paint composes the
 * frame. The atomic running_ links the threads: clearing it in Close ends the loop, and the join
 * there makes sure that the pictures and the back buffer are out of use before the destructor
 * frees them.
 */
#include "browser/splash_screen.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

namespace orvik {

namespace {
const wchar_t kClassName[] = L"SplashScreenClass";
constexpr int kWidth = 480;
constexpr int kHeight = 270;
}  // namespace

SplashScreen::SplashScreen(const std::wstring& background_path, const std::wstring& animation_path,
                           std::shared_ptr<spdlog::logger> logger)
    : logger_(std::move(logger)) {
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&gdiplus_token_, &input, nullptr);
  background_ = std::make_unique<Gdiplus::Image>(background_path.c_str());
  animation_ = std::make_unique<Gdiplus::Image>(animation_path.c_str());
  if (background_->GetLastStatus() != Gdiplus::Ok || animation_->GetLastStatus() != Gdiplus::Ok) {
    // The destructor does not run when the constructor throws, so the clean-up is done here; the
    // images must go before GdiplusShutdown, after which no GDI+ object may be used.
    background_.reset();
    animation_.reset();
    Gdiplus::GdiplusShutdown(gdiplus_token_);
    throw std::runtime_error("Unable to load resources for splash screen!");
  }
}

SplashScreen::~SplashScreen() {
  Close();
  animation_.reset();
  background_.reset();
  Gdiplus::GdiplusShutdown(gdiplus_token_);
  if (memory_dc_) {
    // A bitmap cannot be deleted while it is selected into a DC, so the DC's first bitmap goes
    // back in before the buffer is freed.
    SelectObject(memory_dc_, previous_bitmap_);
    DeleteObject(back_buffer_);
    DeleteDC(memory_dc_);
  }
  logger_.reset();
}

void SplashScreen::Show() {
  // Set before the thread starts, because ThreadMain skips its loop if it reads false. Call Close
  // before a second Show: assigning to a std::thread that is still joinable ends the program.
  running_ = true;
  stop_requested_ = false;
  try {
    thread_ = std::thread(&SplashScreen::ThreadMain, this);
  } catch (const std::system_error&) {
    running_ = false;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

void SplashScreen::Close() {
  if (running_) {
    running_ = false;
    stop_requested_ = true;
  }
  // Tested apart from running_, since ThreadMain clears that flag itself when the window cannot be
  // created, and the finished thread must still be joined.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    thread_.join();
    thread_ = std::thread();
  }
}

void SplashScreen::ThreadMain() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  HWND hwnd = CreateWindowExW(WS_EX_COMPOSITED | WS_EX_LAYERED | WS_EX_TOPMOST, kClassName, L"Splash Screen", WS_POPUP,
                              (screen_w - kWidth) / 2, (screen_h - kHeight) / 2, kWidth, kHeight, nullptr, nullptr,
                              wc.hInstance, this);
  if (!hwnd) {
    running_ = false;
    return;
  }
  // At 144 DPI the scale is 1.5, so 480x270 becomes 720x405, and on a 1920x1080 screen the corner
  // lands at (600, 337).
  const double scale = GetDpiForWindow(hwnd) / 96.0;
  const int width = static_cast<int>(kWidth * scale), height = static_cast<int>(kHeight * scale);
  SetWindowPos(hwnd, nullptr, (screen_w - width) / 2, (screen_h - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA);
  ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  if (!memory_dc_) {
    HDC window_dc = GetDC(hwnd);
    memory_dc_ = CreateCompatibleDC(window_dc);
    // Made from the window's DC, because a new memory DC holds a 1x1 monochrome bitmap and would
    // give a monochrome buffer.
    back_buffer_ = CreateCompatibleBitmap(window_dc, width, height);
    previous_bitmap_ = SelectObject(memory_dc_, back_buffer_);
    ReleaseDC(hwnd, window_dc);
  }
  window_ = hwnd;
  while (running_) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // UpdateWindow sends WM_PAINT at once, so a round draws one frame; the sleep sets the
    // animation's pace, not the delays stored in the picture.
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  window_ = nullptr;
  DestroyWindow(hwnd);
}

LRESULT CALLBACK SplashScreen::WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      if (auto* self = reinterpret_cast<SplashScreen*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->Paint(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

void SplashScreen::Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  // Even with nothing to draw, BeginPaint and EndPaint validate the window; otherwise Windows
  // would keep asking for a repaint.
  if (!memory_dc_) {
    EndPaint(hwnd, &ps);
    return;
  }
  RECT client;
  GetClientRect(hwnd, &client);
  HBRUSH white = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(memory_dc_, &client, white);
  Gdiplus::Graphics graphics(memory_dc_);
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  Gdiplus::FontFamily family(L"Arial");
  Gdiplus::Font font(&family, 14, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
  Gdiplus::SolidBrush brush(Gdiplus::Color(255, 255, 255, 255));
  const wchar_t kText[] = L"Processing...";
  Gdiplus::RectF text_box;
  graphics.MeasureString(kText, -1, &font, Gdiplus::PointF(0, 0), &text_box);
  GUID dimension = Gdiplus::FrameDimensionTime;
  animation_->GetFrameDimensionsList(&dimension, 1);
  const UINT frames = animation_->GetFrameCount(&dimension);
  UINT index = frame_index_;
  animation_->SelectActiveFrame(&dimension, index);
  graphics.DrawImage(background_.get(), 0, 0, client.right, client.bottom);
  graphics.DrawImage(animation_.get(), client.right / 2 - 100, client.bottom - 150, 200, 150);
  graphics.DrawString(kText, -1, &font,
                      Gdiplus::PointF(client.right / 2.0f - text_box.Width * 0.5f + 2,
                                      client.bottom - text_box.Height - 28),
                      &brush);
  // Three frames run 0, 1, 2, 0; a count of 0 keeps the index at 0 and avoids a division by zero.
  frame_index_ = frames ? (index + 1) % frames : 0;
  BitBlt(dc, 0, 0, client.right, client.bottom, memory_dc_, 0, 0, SRCCOPY);
  EndPaint(hwnd, &ps);
}

}  // namespace orvik
