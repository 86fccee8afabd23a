// The title bar on the window stand-in: button layout, hover and click, colours in pictures.
#include <gtest/gtest.h>

#include <windows.h>

#include "browser/titlebar.h"
#include "dx/testing/d3d11_testing.h"
#include "dx/testing/dxgi_testing.h"
#include "win/testing/window_testing.h"

namespace {

namespace wt = orvik::win::testing;
namespace dxt = orvik::dx::testing;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Packs a colour as 0xRRGGBB to compare with picture pixels; alpha is dropped. Channels must lie
// in 0 to 1, as a larger value would spill into its neighbour. Adding 0.5 rounds: 0.5 becomes 128.
std::uint32_t Rgb(const D2D1_COLOR_F& c) {
  auto byte = [](float f) { return static_cast<std::uint32_t>(f * 255.0f + 0.5f); };
  return (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
}

// Close enough for antialiased edges and rounding of the colour conversions.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  // Compares channel by channel. In the packed number one step of red weighs 65536 steps of blue,
  // so a plain difference would say nothing about closeness.
  for (int shift : {0, 8, 16}) {
    int x = static_cast<int>((a >> shift) & 0xff), y = static_cast<int>((b >> shift) & 0xff);
    if (std::abs(x - y) > tolerance) return false;
  }
  return true;
}

// Each test calls Make itself, because the options, the width and the monitor's DPI have to be
// settled before the windows exist.
class TitlebarTest : public ::testing::Test {
 protected:
  void SetUp() override { wt::SetMonitors({}); }
  void TearDown() override {
    // The title bar goes before its parent, since destroying the parent would take the child
    // windows with it. Tests that build several title bars also call TearDown between them.
    titlebar_.reset();
    if (parent_) DestroyWindow(parent_);
    wt::SetMonitors({});
  }

  void Make(const orvik::TitlebarOptions& options, int width = 600) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = L"TitlebarTestParent";
    // From the second call in a process on, this fails because the class already exists. The
    // result is ignored, as the earlier registration still serves.
    RegisterClassExW(&wc);
    // A popup without a border has no frame, so its client area, and the title bar at 0, 0, start
    // at the window's corner. Picture coordinates of the parent are therefore those of the title
    // bar.
    parent_ = CreateWindowExW(0, L"TitlebarTestParent", L"parent", WS_POPUP | WS_VISIBLE, 100, 100, width, 300,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(parent_);
    titlebar_ = orvik::Titlebar::Create(parent_, L"orvik", options, false);
    ASSERT_TRUE(titlebar_->GetWindowHandle());
    RECT caption = orvik::CaptionHeightForDpi(parent_);
    // The returned rectangle is used as a size: right is the width and bottom the height. The test
    // places the title bar itself, as the plain parent procedure does no layout.
    SetWindowPos(titlebar_->GetWindowHandle(), HWND_TOP, 0, 0, caption.right, caption.bottom, SWP_SHOWWINDOW);
  }

  RECT Client() const {
    RECT r;
    GetClientRect(titlebar_->GetWindowHandle(), &r);
    return r;
  }
  // Centre of a rectangle of the title bar in the parent's picture (both start at 0, 0).
  static POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  HWND parent_ = nullptr;
  std::unique_ptr<orvik::Titlebar> titlebar_;
};

TEST_F(TitlebarTest, ButtonRectanglesFollowTheOptionsAndTheDpi) {
  struct Case {
    const char* name;
    orvik::TitlebarOptions options;
    UINT dpi;
    RECT close, maximize, minimize, menu;
  };
  // A button that the options leave out must give exactly this rectangle, as EqualRect compares
  // all four sides.
  const RECT none{0, 0, 0, 0};
  // At 96 DPI a button is 47 wide and they are laid out from the right: 600 - 47 = 553, then 506,
  // then 459. At 144 DPI the width is 70, giving 530, 460 and 390.
  const Case cases[] = {
      {"all", {true, true, true, true}, 96, {553, 1, 600, 32}, {506, 1, 553, 32}, {459, 1, 506, 32}, {0, 1, 47, 32}},
      // Without maximize the minimize button sits right next to close.
      {"no maximize", {true, false, true, false}, 96, {553, 1, 600, 32}, none, {506, 1, 553, 32}, none},
      {"close only", {true, false, false, false}, 96, {553, 1, 600, 32}, none, none, none},
      // 47 x 1.5 truncated.
      {"144 dpi", {true, true, true, true}, 144, {530, 1, 600, 32}, {460, 1, 530, 32}, {390, 1, 460, 32}, {0, 1, 70, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes before Make so that the windows are created at this DPI, and is needed in each round
    // because TearDown resets the monitors.
    wt::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, c.dpi}});
    Make(c.options);
    // The area is passed in, so its height stays 32 at both DPIs and only the button width
    // changes.
    auto rects = titlebar_->ButtonRects({0, 0, 600, 32});
    EXPECT_TRUE(EqualRect(&rects[0], &c.close));
    EXPECT_TRUE(EqualRect(&rects[1], &c.maximize));
    EXPECT_TRUE(EqualRect(&rects[2], &c.minimize));
    EXPECT_TRUE(EqualRect(&rects[3], &c.menu));
    TearDown();
  }
}

TEST_F(TitlebarTest, CaptionHeightScalesWithTheDpi) {
  Make({});
  EXPECT_EQ(orvik::CaptionHeightForDpi(parent_).bottom, 32);
  TearDown();
  wt::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 144}});
  Make({});
  // 47 and not 48, so the height is not simply 32 times 1.5.
  EXPECT_EQ(orvik::CaptionHeightForDpi(parent_).bottom, 47);
}

TEST_F(TitlebarTest, HoverFillsTheButtonAndClickRunsItsCallback) {
  Make({});
  int closed = 0, maximized = 0, minimized = 0;
  POINT menu_point{-1, -1};
  titlebar_->SetOnClose([&] { ++closed; });
  titlebar_->SetOnMaximize([&] { ++maximized; });
  titlebar_->SetOnMinimize([&] { ++minimized; });
  titlebar_->SetOnMenu([&](int x, int y) { menu_point = {x, y}; });

  // Nothing hovered: no callback, and the click is not taken.
  EXPECT_FALSE(titlebar_->HandleClick({300, 16}));
  EXPECT_EQ(closed + maximized + minimized, 0);

  auto rects = titlebar_->ButtonRects(Client());
  const std::uint32_t white = 0xFFFFFF;
  const std::uint32_t red = Rgb(orvik::titlebar_colors::CloseHover());
  const std::uint32_t grey = Rgb(orvik::titlebar_colors::Hover(0));
  // A corner of the button (away from its icon) shows its fill.
  auto fill_of = [&](const RECT& r) { return wt::CaptureWindow(parent_).Rgb(r.left + 3, r.bottom - 4); };
  EXPECT_EQ(fill_of(rects[0]), white);

  titlebar_->UpdateHover(Centre(rects[0]));
  EXPECT_EQ(titlebar_->hovered_button(), orvik::Titlebar::kClose);
  EXPECT_TRUE(Near(fill_of(rects[0]), red));
  EXPECT_TRUE(titlebar_->HandleClick(Centre(rects[0])));
  EXPECT_EQ(closed, 1);

  titlebar_->UpdateHover(Centre(rects[2]));
  EXPECT_TRUE(Near(fill_of(rects[2]), grey));
  // Moving to another button must also clear the fill of the one left behind.
  EXPECT_EQ(fill_of(rects[0]), white);
  titlebar_->HandleClick(Centre(rects[2]));
  EXPECT_EQ(minimized, 1);

  titlebar_->UpdateHover(Centre(rects[3]));
  // The menu callback gets the click's own point. The button's centre would be 23, 16, so 10, 12
  // shows which of the two is passed on.
  titlebar_->HandleClick({10, 12});
  EXPECT_EQ(menu_point.x, 10);
  EXPECT_EQ(menu_point.y, 12);

  // The top frame strip of a button is not part of it (the window's resize band).
  titlebar_->UpdateHover({rects[0].left + 5, 2});
  EXPECT_FALSE(titlebar_->IsButtonHovered());
}

TEST_F(TitlebarTest, ThemesAndActivityColourTheCaptionAndIcons) {
  Make({});
  auto rects = titlebar_->ButtonRects(Client());
  // The close icon's centre is on its strokes.
  POINT icon = Centre(rects[0]);
  // Icon colours depend on whether the application is active, so that is settled before the
  // picture is taken.
  SetActiveWindow(parent_);
  auto light = wt::CaptureWindow(parent_);
  EXPECT_EQ(light.Rgb(300, 16), 0xFFFFFFu);
  // The wide tolerance allows for antialiasing where the strokes cross.
  EXPECT_TRUE(Near(light.Rgb(icon.x, icon.y), 0x000000, 40));

  titlebar_->SetTheme(1);
  auto dark = wt::CaptureWindow(parent_);
  EXPECT_TRUE(Near(dark.Rgb(300, 16), Rgb(orvik::titlebar_colors::Background(1))));
  EXPECT_TRUE(Near(dark.Rgb(icon.x, icon.y), 0xFFFFFF, 40));

  // An inactive application draws its icons grey.
  SetActiveWindow(nullptr);
  ShowWindow(parent_, SW_HIDE);
  // Shows the window without activating it; a plain SW_SHOW would make it active again and bring
  // back the other icon colour.
  ShowWindow(parent_, SW_SHOWNA);
  titlebar_->Invalidate();
  auto inactive = wt::CaptureWindow(parent_);
  EXPECT_TRUE(Near(inactive.Rgb(icon.x, icon.y), Rgb(orvik::titlebar_colors::Icon(1, false)), 40));
}

TEST_F(TitlebarTest, MaximizedParentShowsTheRestoreIcon) {
  Make({});
  RECT max = titlebar_->ButtonRects(Client())[1];
  SetActiveWindow(parent_);
  // Turns the button's area into a dark-or-light mask. Comparing packed values lets red decide
  // nearly alone, which is enough for a dark icon on a light ground.
  auto dark_pixels = [&](const wt::Picture& p) {
    std::vector<bool> out;
    for (int y = max.top; y < max.bottom; ++y)
      for (int x = max.left; x < max.right; ++x) out.push_back(p.Rgb(x, y) < 0x808080);
    return out;
  };
  auto normal = dark_pixels(wt::CaptureWindow(parent_));
  ShowWindow(parent_, SW_MAXIMIZE);
  // The maximize button's icon depends on the parent's state, so the title bar is asked to draw
  // again before the next picture.
  titlebar_->Invalidate();
  auto maximized = dark_pixels(wt::CaptureWindow(parent_));
  int differ = 0;
  for (std::size_t i = 0; i < normal.size(); ++i) differ += normal[i] != maximized[i];
  // More than ten pixels must differ, so that a stray edge pixel does not pass for another icon.
  EXPECT_GT(differ, 10);
  ShowWindow(parent_, SW_RESTORE);
  titlebar_->Invalidate();
  EXPECT_EQ(dark_pixels(wt::CaptureWindow(parent_)), normal);
}

TEST_F(TitlebarTest, CameraStatusShowsItsKindAndSitsRightOfTheMenu) {
  Make({});
  orvik::CameraStatusView* status = titlebar_->camera_status();
  ASSERT_TRUE(status);
  // Takes 0 for shown and 1 for hidden, the reverse of what a boolean would suggest.
  titlebar_->SetCameraStatusVisible(1);
  EXPECT_FALSE(IsWindowVisible(status->GetWindowHandle()));
  titlebar_->SetCameraStatusVisible(0);
  EXPECT_TRUE(IsWindowVisible(status->GetWindowHandle()));

  titlebar_->SetCameraStatus(L"Installing orvik Camera", orvik::CameraStatusAttention);
  RECT r;
  GetWindowRect(status->GetWindowHandle(), &r);
  RECT parent;
  GetWindowRect(parent_, &parent);
  EXPECT_EQ(r.left - parent.left, 47);  // right of the menu button
  EXPECT_GT(r.right - r.left, 2 * 18 + 5 * 4);
  // Kind 1 draws its icon in the accent colour at (spacing, ...).
  auto picture = wt::CaptureWindow(parent_);
  // A point in the middle of the icon: x = 47 for the menu button + 4 spacing + 9, half of the
  // 18-pixel icon, = 60; y = 7 + 2 + 9 = 18.
  const int icon_x = 47 + 4 + 9, icon_y = (32 - 18) / 2 + 2 + 9;
  EXPECT_TRUE(Near(picture.Rgb(icon_x, icon_y), Rgb(orvik::titlebar_colors::Accent()), 8));

  // Kind 0 draws no icon.
  titlebar_->SetCameraStatus(L"", orvik::CameraStatusNone);
  // The same point goes back to the caption's white, so the old icon was really painted over.
  EXPECT_EQ(wt::CaptureWindow(parent_).Rgb(icon_x, icon_y), 0xFFFFFFu);

  titlebar_->SetCameraStatusActive();
  EXPECT_TRUE(status->pressed());
  titlebar_->ClearCameraStatusActive();
  EXPECT_FALSE(status->pressed());
}

TEST_F(TitlebarTest, ItsSwapChainTakesTheNewSizeAndALostDeviceIsMadeAgain) {
  Make({}, 900);
  SetActiveWindow(parent_);
  HWND hwnd = titlebar_->GetWindowHandle();
  const POINT old_close = Centre(titlebar_->ButtonRects(Client())[0]);
  EXPECT_TRUE(Near(wt::CaptureWindow(parent_).Rgb(old_close.x, old_close.y), 0x000000, 40));

  // Wider: new buffers on the same swap chain, the buttons drawn at the new right edge.
  const auto before = dxt::GetSwapChainCounters();
  // Changes only the size. The counters below must show a resize but no added swap chain, which
  // would mean the chain was replaced instead.
  SetWindowPos(hwnd, nullptr, 0, 0, 800, Client().bottom, SWP_NOMOVE | SWP_NOZORDER);
  const POINT new_close = Centre(titlebar_->ButtonRects(Client())[0]);
  auto wider = wt::CaptureWindow(parent_);
  EXPECT_TRUE(Near(wider.Rgb(new_close.x, new_close.y), 0x000000, 40));
  EXPECT_EQ(wider.Rgb(old_close.x, old_close.y), 0xFFFFFFu);
  EXPECT_GT(dxt::GetSwapChainCounters().resizes, before.resizes);
  EXPECT_EQ(dxt::GetSwapChainCounters().swap_chains, before.swap_chains);

  // A lost device: the next frame makes a new device and swap chain and draws again.
  const std::uint64_t devices = orvik::dx::testing::GetD3D11Counters().devices;
  // Taken before the loss, as the upper limit for the check at the end.
  const std::int64_t live = dxt::GetSwapChainCounters().live_swap_chains;
  orvik::dx::testing::RemoveDevices();
  titlebar_->Invalidate();
  // Hovering changes the picture. The red fill can then only come from a frame drawn after the
  // loss, not from an old one still on screen.
  titlebar_->UpdateHover(new_close);
  auto redrawn = wt::CaptureWindow(parent_);
  RECT close = titlebar_->ButtonRects(Client())[0];
  EXPECT_TRUE(Near(redrawn.Rgb(close.left + 3, close.bottom - 4), Rgb(orvik::titlebar_colors::CloseHover())));
  EXPECT_GT(orvik::dx::testing::GetD3D11Counters().devices, devices);
  // A replacement that kept the old swap chain alive would raise this count.
  EXPECT_LE(dxt::GetSwapChainCounters().live_swap_chains, live);  // the lost ones are gone
}

TEST_F(TitlebarTest, TitlebarLetsHitTestsThroughAndItsWindowsGoWithIt) {
  Make({});
  HWND hwnd = titlebar_->GetWindowHandle();
  // The message carries screen coordinates; with the parent at 100, 100 this is the point 300, 10
  // of the title bar. HTTRANSPARENT makes Windows ask the window below, so the parent can treat
  // the caption as its own.
  EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(400, 110)), HTTRANSPARENT);
  // Fetched beforehand, because the status view goes away together with the title bar.
  HWND status = titlebar_->camera_status()->GetWindowHandle();
  titlebar_.reset();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(status));
}

}  // namespace

namespace painting {

// A window of the drawing base whose frames fail while `fail` is set.
class FailingWindow : public orvik::D2DWindowBase {
 public:
  explicit FailingWindow(HWND parent) : D2DWindowBase(L"failing", parent, L"FailingD2DWindow") {
    RegisterWindowClass(L"FailingD2DWindow");
    // Created in the constructor's body, when the base and both members are ready, because
    // messages arrive before this call returns. The last argument hands the object to the window
    // procedure.
    CreateWindowExW(0, L"FailingD2DWindow", L"failing", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, parent, nullptr,
                    GetModuleHandleW(nullptr), this);
  }
  HRESULT Render(ID2D1DeviceContext5* context) override {
    // Counted before the throw, so a failed attempt shows up in the number too.
    ++frames;
    if (fail) throw orvik::com_exception(E_FAIL);
    context->Clear({1, 0, 0, 1});
    return S_OK;
  }
  LRESULT WndProc(HWND, UINT, WPARAM, LPARAM) override { return 0; }
  bool fail = true;
  int frames = 0;
};

TEST_F(TitlebarTest, AFrameThatThrowsEndsItsPaintAndTheNextFrameDraws) {
  Make({});
  FailingWindow window(parent_);
  ASSERT_TRUE(window.GetWindowHandle());
  // Taken once the window exists, so the later comparisons see only what painting leaves behind.
  const std::size_t gdi = wt::LiveGdiObjects();
  wt::CaptureWindow(parent_);
  EXPECT_EQ(window.frames, 1);
  // The DC went back and the window is valid again: no second WM_PAINT for the failed frame.
  EXPECT_EQ(wt::LiveGdiObjects(), gdi);
  wt::CaptureWindow(parent_);
  // Had the failed frame left its area invalid, this second capture would have triggered another
  // WM_PAINT and the count would be 2.
  EXPECT_EQ(window.frames, 1);

  window.fail = false;
  // The failed frame left nothing to repaint, so clearing fail alone would draw nothing; a new
  // frame has to be asked for.
  window.RequestRedraw();
  EXPECT_EQ(wt::CaptureWindow(parent_).Rgb(5, 5), 0xFF0000u);
  // A frame that succeeds must give its DC back as well.
  EXPECT_EQ(wt::LiveGdiObjects(), gdi);
}

}  // namespace painting
