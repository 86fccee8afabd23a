// The window model: frames and client areas, show states, hit testing through transparent
// windows, z-order, regions, menus and pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <windows.h>

#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;

// One per window: the window procedures append the number of each message they receive, and
// ChildProc answers WM_NCHITTEST with `hit`. A test changes `hit` to steer hit testing without
// another window class.
struct Recorder {
  std::vector<UINT> messages;
  LRESULT hit = HTCLIENT;
};
// Window procedures are plain callbacks with no fixture pointer, so the recorders reach them
// through these globals. While one is null, its procedure still works but records nothing.
Recorder* g_top = nullptr;
Recorder* g_child = nullptr;

// Records, then leaves the message to DefWindowProcW. The caption drag, edge sizing and frame
// checked below are therefore default behaviour, not code of the test.
LRESULT CALLBACK TopProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_top) g_top->messages.push_back(msg);
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// With a recorder set, hit testing is answered before the default procedure sees it. Painting is
// done here because the class has no background brush.
LRESULT CALLBACK ChildProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (g_child) {
    g_child->messages.push_back(msg);
    if (msg == WM_NCHITTEST) return g_child->hit;
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint also validates the update region; without the BeginPaint and EndPaint pair the
    // window would keep being asked to paint.
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &ps.rcPaint, blue);
    DeleteObject(blue);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Called again for every test of the fixture with the same names. The result is dropped, so a name
// that is already registered does not stop SetUp.
void Register(const wchar_t* name, WNDPROC proc, HBRUSH background) {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

bool Has(const std::vector<UINT>& v, UINT m) { return std::find(v.begin(), v.end(), m) != v.end(); }

// Gives each test a visible 400 x 300 top window at (100, 100) with a 50 x 40 child at (10, 10) of
// its client area. The coordinates in the tests are worked out from these numbers.
class WindowLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wt::SetMonitors({});
    // Set before the windows exist, so messages sent during creation are recorded too. Tests clear
    // the lists before the step they examine.
    g_top = &top_;
    g_child = &child_;
    // Static because the registered class goes on using the brush after a test ends; deleting it
    // per test would leave the class with a dead handle. 200 is 0xC8, hence the 0xC8C8C8 in the
    // picture tests.
    static HBRUSH grey = CreateSolidBrush(RGB(200, 200, 200));
    Register(L"LayoutTop", TopProc, grey);
    Register(L"LayoutChild", ChildProc, nullptr);
    hwnd_ = CreateWindowExW(0, L"LayoutTop", L"top", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd_);
    child_hwnd_ = CreateWindowExW(0, L"LayoutChild", L"", WS_CHILD | WS_VISIBLE, 10, 10, 50, 40, hwnd_, nullptr,
                                  nullptr, nullptr);
    ASSERT_TRUE(child_hwnd_);
  }
  void TearDown() override {
    // A test may have destroyed the window already. Destroying the top window takes the child with
    // it, and the globals are cleared only afterwards, so the closing messages still go to live
    // recorders.
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    g_top = g_child = nullptr;
  }
  Recorder top_, child_;
  HWND hwnd_ = nullptr;
  HWND child_hwnd_ = nullptr;
};

TEST_F(WindowLayoutTest, SystemFrameClientAreaAndCoordinates) {
  RECT window, client;
  GetWindowRect(hwnd_, &window);
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(window.right - window.left, 400);
  // A thick frame of 8 at 96 DPI on every side, and the caption.
  EXPECT_EQ(client.right, 400 - 16);
  // The caption takes 23 more, so the client area is 384 x 261 and starts at (8, 31) inside the
  // window.
  EXPECT_EQ(client.bottom, 300 - 16 - 23);
  POINT p{0, 0};
  // The child has no frame, so its client origin is its own corner: (118, 141) on the screen.
  ClientToScreen(child_hwnd_, &p);
  EXPECT_EQ(p.x, 100 + 8 + 10);
  EXPECT_EQ(p.y, 100 + 8 + 23 + 10);
  RECT adjusted{0, 0, client.right, client.bottom};
  // The inverse calculation: growing the client rectangle by the same frame must give back 400 x
  // 300.
  AdjustWindowRectEx(&adjusted, WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ(adjusted.right - adjusted.left, 400);
  EXPECT_EQ(adjusted.bottom - adjusted.top, 300);
}

TEST_F(WindowLayoutTest, ShowStatesMaximiseToTheWorkAreaAndRestore) {
  ShowWindow(hwnd_, SW_MAXIMIZE);
  EXPECT_TRUE(IsZoomed(hwnd_));
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.right - r.left, 1920);
  EXPECT_EQ(r.bottom - r.top, 1040);
  WINDOWPLACEMENT placement{};
  GetWindowPlacement(hwnd_, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  // While maximised, the placement still holds the normal rectangle, not the one on the screen.
  EXPECT_EQ(placement.rcNormalPosition.left, 100);
  top_.messages.clear();
  ShowWindow(hwnd_, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(hwnd_));
  EXPECT_TRUE(Has(top_.messages, WM_SIZE));
  ShowWindow(hwnd_, SW_RESTORE);
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right - r.left, 400);
  ShowWindow(hwnd_, SW_HIDE);
  // The child was never hidden itself; IsWindowVisible also asks about the ancestors.
  EXPECT_FALSE(IsWindowVisible(child_hwnd_));
}

TEST_F(WindowLayoutTest, HitTestingPassesTransparentWindowsToTheWindowBelow) {
  // This is (20, 20) in the top window's client area. The child covers 10 to 60 by 10 to 50 there,
  // so the point lies inside it.
  POINT in_child{100 + 8 + 20, 100 + 31 + 20};
  EXPECT_EQ(WindowFromPoint(in_child), child_hwnd_);
  child_.hit = HTTRANSPARENT;
  EXPECT_EQ(WindowFromPoint(in_child), hwnd_);
  // Input follows: the parent gets the click in its client coordinates.
  top_.messages.clear();
  child_.messages.clear();
  wt::Click(in_child);
  EXPECT_TRUE(Has(top_.messages, WM_LBUTTONDOWN));
  EXPECT_FALSE(Has(child_.messages, WM_LBUTTONDOWN));
  // A disabled window takes no clicks.
  EnableWindow(hwnd_, FALSE);
  top_.messages.clear();
  wt::Click(in_child);
  EXPECT_FALSE(Has(top_.messages, WM_LBUTTONDOWN));
}

TEST_F(WindowLayoutTest, CaptionDragAndEdgeSizingThroughDefWindowProc) {
  // The caption spans y 108 to 131, so the press at y 110 is on it. Moving by (50, 50) takes the
  // corner from 100 to 150.
  wt::Drag({300, 110}, {350, 160});
  RECT r;
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 150);
  // Drops what the caption drag recorded, so the enter and exit messages found below belong to the
  // sizing.
  top_.messages.clear();
  // Starts 2 pixels inside the lower-right corner, at (548, 448), and ends at (598, 468): 50 wider
  // and 20 taller.
  wt::Drag({r.right - 2, r.bottom - 2}, {r.right + 48, r.bottom + 18});
  GetWindowRect(hwnd_, &r);
  EXPECT_EQ(r.right - r.left, 450);
  EXPECT_EQ(r.bottom - r.top, 320);
  EXPECT_TRUE(Has(top_.messages, WM_SIZING));
  EXPECT_TRUE(Has(top_.messages, WM_ENTERSIZEMOVE));
  EXPECT_TRUE(Has(top_.messages, WM_EXITSIZEMOVE));
}

TEST_F(WindowLayoutTest, PicturesComposeChildrenOverTheClassBackground) {
  auto picture = wt::CaptureWindow(hwnd_);
  ASSERT_EQ(picture.width, 400);
  // Pictures include the frame, so 8 and 31 turn client coordinates into picture coordinates.
  // Client point (30, 30) is in the child, (200, 200) is outside it.
  EXPECT_EQ(picture.Rgb(8 + 30, 31 + 30), 0x0000FFu);   // the child's own paint
  EXPECT_EQ(picture.Rgb(8 + 200, 31 + 200), 0xC8C8C8u);  // the class brush
  ShowWindow(child_hwnd_, SW_HIDE);
  EXPECT_EQ(wt::CaptureWindow(hwnd_).Rgb(8 + 30, 31 + 30), 0xC8C8C8u);
}

TEST_F(WindowLayoutTest, ACopyIntoAWindowIsNeverSeenHalfDone) {
  // A thread copies a white buffer into the window over and over while its picture is taken:
  // each picture shows the class brush or the copy, never the black a copy starts from.
  HDC window_dc = GetDC(hwnd_);
  HDC memory_dc = CreateCompatibleDC(window_dc);
  HBITMAP bitmap = CreateCompatibleBitmap(window_dc, 300, 200);
  // The old bitmap is kept so it can be selected back before DeleteObject; a bitmap still selected
  // into a device context cannot be deleted.
  HGDIOBJ previous = SelectObject(memory_dc, bitmap);
  RECT all{0, 0, 300, 200};
  FillRect(memory_dc, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  std::atomic<bool> stop{false};
  std::thread copier([&] {
    while (!stop) {
      HDC dc = GetDC(hwnd_);
      BitBlt(dc, 0, 0, 300, 200, memory_dc, 0, 0, SRCCOPY);
      ReleaseDC(hwnd_, dc);
    }
  });
  int black = 0;
  // Client point (150, 150) lies inside the 300 x 200 copy and clear of the child, so only the
  // class brush or the copy can show there.
  for (int i = 0; i < 300; ++i) black += wt::CaptureWindow(hwnd_).Rgb(8 + 150, 31 + 150) == 0;
  stop = true;
  // The copier reads memory_dc, so it must have ended before the bitmap and the contexts are
  // released.
  copier.join();
  EXPECT_EQ(black, 0);
  SelectObject(memory_dc, previous);
  DeleteObject(bitmap);
  DeleteDC(memory_dc);
  ReleaseDC(hwnd_, window_dc);
}

TEST(RegionTest, UnionsAndDifferencesAreExact) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  HRGN a = CreateRectRgn(0, 0, 100, 20);
  HRGN b = CreateRectRgn(40, 0, 60, 20);
  HRGN c = CreateRectRgn(45, 5, 50, 10);
  // Counted with the four regions alive. Ending at four fewer shows that combining and resetting
  // regions left no extra objects behind.
  const std::size_t before = wt::LiveGdiObjects();
  // The region is both source and target. The result is a 100 x 20 bar with a hole from x 40 to
  // 60, and a 5 x 5 island inside the hole.
  CombineRgn(region, region, a, RGN_OR);
  CombineRgn(region, region, b, RGN_DIFF);
  CombineRgn(region, region, c, RGN_OR);
  const struct {
    int x, y;
    // Right and bottom edges are outside a rectangle: x 59 is still in the hole, x 60 is back in
    // the bar, and x 100 is past its end.
    bool in;
  } points[] = {{10, 10, true}, {40, 10, false}, {59, 19, false}, {60, 10, true}, {47, 7, true}, {99, 19, true},
                {100, 10, false}};
  for (const auto& p : points) EXPECT_EQ(PtInRegion(region, p.x, p.y) != FALSE, p.in) << p.x << "," << p.y;
  RECT box;
  GetRgnBox(region, &box);
  EXPECT_EQ(box.right, 100);
  SetRectRgn(region, 0, 0, 0, 0);
  EXPECT_FALSE(PtInRegion(region, 10, 10));
  for (HRGN r : {region, a, b, c}) EXPECT_TRUE(DeleteObject(r));
  EXPECT_EQ(wt::LiveGdiObjects(), before - 4);
}

TEST(MenuTest, ItemsStatesAndTheChosenCommand) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 10, L"Ten");
  // With MF_POPUP the id argument carries the submenu's handle, and the parent menu then owns the
  // submenu.
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Sub");
  AppendMenuW(sub, MF_STRING | MF_GRAYED, 20, L"Twenty");
  // Inserting at position 0 shifts the others: separator, Ten, Sub. The submenu is therefore at
  // index 2.
  InsertMenuW(menu, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(GetSubMenu(menu, 2), sub);
  // By command, submenus are searched too.
  EXPECT_NE(GetMenuState(menu, 20, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // EnableMenuItem returns the previous state, or -1 when no item has the command. This call also
  // makes 20 choosable for the tracking below.
  EXPECT_EQ(EnableMenuItem(menu, 20, MF_BYCOMMAND | MF_ENABLED), static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(menu, 99, MF_BYCOMMAND), static_cast<UINT>(-1));

  // TPM_RETURNCMD answers the chosen command; a greyed one cannot be chosen.
  wt::SetNextMenuCommand(20);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 5, 6, 0, nullptr, nullptr), 20);
  EnableMenuItem(menu, 10, MF_BYCOMMAND | MF_GRAYED);
  wt::SetNextMenuCommand(10);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 5, 6, 0, nullptr, nullptr), 0);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(GetMenuItemCount(sub), -1);  // destroyed with its parent
}

TEST(ClipboardTest, UnicodeTextRoundTripsAndTheClipboardIsExclusive) {
  const std::wstring text = L"report line 1\nline 2";
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // Includes the terminator: 20 characters of text make 21 units.
  const SIZE_T bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  std::memcpy(GlobalLock(block), text.c_str(), bytes);
  GlobalUnlock(block);
  // On success the clipboard owns the block, so the test does not free it.
  EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
  bool other_opened = true;
  // The clipboard is still open on this thread, so the other thread must be refused. The flag
  // starts true, so only a refused call can clear it.
  std::thread([&] { other_opened = OpenClipboard(nullptr) != FALSE; }).join();
  EXPECT_FALSE(other_opened);
  EXPECT_TRUE(CloseClipboard());

  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle stays the clipboard's: it is read and unlocked before the clipboard is emptied, and
  // never freed here.
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_TRUE(data);
  EXPECT_EQ(GlobalSize(data), bytes);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(data))), text);
  GlobalUnlock(data);
  EmptyClipboard();
  EXPECT_FALSE(GetClipboardData(CF_UNICODETEXT));
  CloseClipboard();
  // Outside OpenClipboard nothing can be set.
  EXPECT_FALSE(SetClipboardData(CF_UNICODETEXT, GlobalAlloc(GMEM_MOVEABLE, 4)));
}

}  // namespace
