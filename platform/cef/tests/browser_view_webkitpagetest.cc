// Browsers on the web engine inside windows: the page is laid out at the window's size and painted
// into it, and its find results, cursor, full screen, keys, context menu and inspector reach the
// client's handlers.
#include <filesystem>

#include "include/cef_context_menu_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_find_handler.h"
#include "include/cef_keyboard_handler.h"
#include <windows.h>
#include "page_test_support.h"
#include "testing/cef_page_test_control.h"
#include "testing/eventually.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "win/testing/window_testing.h"

using namespace page_test;
using orvik::testing::Eventually;
using orvik::testing::LoopbackHttpServer;
namespace wt = orvik::win::testing;

namespace {

// Mouse messages carry client coordinates in one number, y in the high 16 bits and x in the low
// ones: At(20, 110) is 110 * 65536 + 20 = 7208980. Neither value may be negative, since the sign
// bits of a negative x would cover y.
LPARAM At(int x, int y) { return static_cast<LPARAM>((y << 16) | x); }

// The identifier is read while the browser is still open, and it makes the wait hold for this
// browser when several are open. Waiting for BeforeClose keeps the test's server and client alive
// until the browser has gone.
void Close(CefRefPtr<CefBrowser> browser) {
  std::string id = std::to_string(browser->GetIdentifier());
  RunOn(TID_UI, [&] { browser->GetHost()->CloseBrowser(true); });
  EXPECT_TRUE(Log().WaitFor("B:BeforeClose " + id));
}

// Client of the event tests: every handler logs what it is told.
class EventClient : public TestClient,
                    public CefFindHandler,
                    public CefKeyboardHandler,
                    public CefContextMenuHandler,
                    public CefDownloadHandler {
 public:
  // The client is its own handler of each kind. The CefRefPtr made from `this` takes a reference
  // on the one count that IMPLEMENT_REFCOUNTING gives the class, so a handler held by CEF keeps
  // the whole client alive.
  CefRefPtr<CefFindHandler> GetFindHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }

  // The position comes last in the log text, after "final". A test can so wait for "F:1 3 1 final"
  // without knowing where the match is, and cut the position out afterwards at " at ".
  void OnFindResult(CefRefPtr<CefBrowser>, int id, int count, const CefRect& rect, int ordinal,
                    bool final_update) override {
    Log().Add("F:" + std::to_string(id) + " " + std::to_string(count) + " " + std::to_string(ordinal) +
              (final_update ? " final" : "") + " at " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " +
              std::to_string(rect.width) + "x" + std::to_string(rect.height));
  }
  bool OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle, cef_cursor_type_t type, const CefCursorInfo&) override {
    Log().Add("B:Cursor " + std::to_string(type));
    // False leaves setting the cursor to CEF.
    return false;
  }
  void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool fullscreen) override {
    Log().Add(std::string("B:Fullscreen ") + (fullscreen ? "on" : "off"));
  }
  // Runs before the page gets the key. The text holds the event's type, its key code and the
  // number of the window message: "K:Pre 0 27 256 on-ui" is a raw key down of Escape from
  // WM_KEYDOWN. An event without a message is logged with 0.
  bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle msg, bool*) override {
    Log().Add("K:Pre " + std::to_string(event.type) + " " + std::to_string(event.windows_key_code) + " " +
              std::to_string(msg ? msg->message : 0) + (CefCurrentlyOn(TID_UI) ? " on-ui" : ""));
    // Modifiers get an entry of their own, and just when there are some. The exact "K:Pre" lists
    // stay free of them, and a key pressed after the modifiers were released adds nothing.
    if (event.modifiers)
      Log().Add("K:Modifiers " + std::to_string(event.windows_key_code) + " " + std::to_string(event.modifiers));
    // True ends the key's way here: neither the page nor OnKeyEvent sees it. The comparison is
    // with WM_KEYDOWN alone, so a WM_CHAR of the same value passes. The default of 0 is no key's
    // code and swallows nothing.
    return msg && msg->message == WM_KEYDOWN && msg->wParam == swallowed_key;
  }
  // Called for the keys that the page left unhandled, so an entry here also tells that the page
  // did not take the key. False means that the client did not take it either.
  bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle msg) override {
    Log().Add("K:Key " + std::to_string(event.type) + " " + std::to_string(event.windows_key_code) +
              (msg && msg->message == WM_KEYDOWN ? " keydown" : ""));
    return false;
  }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override {
    std::string ids;
    // The ids are collected before the handler adds its own items, so the log shows what the
    // engine offered. A separator counts as an item and has the id -1.
    for (size_t i = 0; i < model->GetCount(); ++i) ids += " " + std::to_string(model->GetCommandIdAt(i));
    Log().Add("M:Before " + std::to_string(params->GetTypeFlags()) + " " + std::to_string(params->GetXCoord()) + "," +
              std::to_string(params->GetYCoord()) + " " + params->GetLinkUrl().ToString() + " [" +
              params->GetSelectionText().ToString() + "] |" + ids +
              (frame && frame->IsMain() ? " main" : ""));
    // These two items come after the log entry and are therefore in no expected "M:Before" text.
    // MENU_ID_USER_FIRST is 26500, the start of the range that CEF leaves to clients, so it cannot
    // collide with an engine item.
    model->AddSeparator();
    model->AddItem(MENU_ID_USER_FIRST, "&Show DevTools");
  }
  bool RunContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                      CefRefPtr<CefMenuModel>, CefRefPtr<CefRunContextMenuCallback> callback) override {
    // False lets the window show its own menu. With true the handler has taken the menu over and
    // has to answer the callback. Cancelling at once ends the menu without a command, but it is
    // still reported as dismissed.
    if (!run_menu_here) return false;
    callback->Cancel();
    return true;
  }
  bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>, int command,
                            EventFlags) override {
    Log().Add("M:Command " + std::to_string(command));
    // The handler claims the commands from the client's range. For a lower one, such as
    // MENU_ID_SELECT_ALL, it returns false and the engine carries the command out in the page.
    return command >= MENU_ID_USER_FIRST;
  }
  void OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override { Log().Add("M:Dismissed"); }
  bool OnBeforeDownload(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item, const CefString& name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override {
    Log().Add("B:BeforeDownload " + name.ToString() + " | " + item->GetSuggestedFileName().ToString());
    // The file gets a fixed name, whatever the response suggests, so the test can tell the
    // suggested name from the path in use. False asks for no Save As dialog, which would wait for
    // a user.
    callback->Continue((folder / "file").string(), false);
    return true;
  }
  void OnDownloadUpdated(CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> item,
                         CefRefPtr<CefDownloadItemCallback>) override {
    // Updates arrive repeatedly while the data comes in. Logging the completed state alone gives
    // the test one event to wait for, after which the file is whole.
    if (item->IsComplete()) Log().Add("B:Downloaded " + item->GetFullPath().ToString());
  }
  // The test sets this before it posts keys, and the handler reads it on the UI thread.
  WPARAM swallowed_key = 0;
  // Changed between two menus, when none is open, since RunContextMenu reads it for each menu.
  bool run_menu_here = false;
  // Has to be set before a download starts: OnBeforeDownload builds the target path from it.
  std::filesystem::path folder;
  IMPLEMENT_REFCOUNTING(EventClient);
};

// A top-level window with a grey "title bar" area of 40 pixels above a browser of 400 x 300.
struct FramedBrowser {
  HWND frame = nullptr;
  CefRefPtr<CefBrowser> browser;

  FramedBrowser(CefRefPtr<TestClient> client, const std::string& url) {
    // A window belongs to the thread that creates it, and CreateBrowserSync has to be called on
    // the UI thread, so the frame and its browser are both made there.
    RunOn(TID_UI, [&] {
      // The static runs the registration once per process. A second RegisterClassExW with the same
      // name would fail, and each test with a frame comes through here.
      static bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        // This grey, 0x808080, is what the picture shows wherever the browser does not cover the
        // frame.
        wc.hbrBackground = CreateSolidBrush(RGB(0x80, 0x80, 0x80));
        wc.lpszClassName = L"PictureTestFrame";
        return RegisterClassExW(&wc) != 0;
      }();
      // A failed ASSERT leaves just the lambda, not the constructor. `browser` then stays null,
      // which is why the code below checks it before use.
      ASSERT_TRUE(registered);
      // WS_POPUP without a border or caption makes the client area as large as the window, so
      // points in the picture are client coordinates. At 600 x 400 the frame leaves grey to the
      // right of x = 399 and below y = 339.
      frame = CreateWindowExW(0, L"PictureTestFrame", L"frame", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                              nullptr, nullptr, nullptr);
      CefWindowInfo info;
      info.SetAsChild(frame, CefRect(0, 40, 400, 300));
      browser = CefBrowserHost::CreateBrowserSync(info, client.get(), url, CefBrowserSettings(), nullptr, nullptr);
    });
    EXPECT_TRUE(browser);
    if (browser) {
      // The page has finished loading when the constructor returns, so tests can go straight to
      // its picture or its script.
      EXPECT_TRUE(Log().WaitFor("B:LoadingState false " + std::to_string(browser->GetIdentifier())));
    }
  }
  ~FramedBrowser() {
    // The browser goes first. Destroying the frame also destroys its child windows, which would
    // take the browser's window away before its close had been reported.
    if (browser) Close(browser);
    // DestroyWindow works just on the thread that made the window, hence the UI thread again.
    RunOn(TID_UI, [&] { DestroyWindow(frame); });
  }
  wt::Picture Capture() {
    wt::Picture p;
    // The picture is of the whole frame, so a point (x, y) of the page is found at (x, y + 40).
    RunOn(TID_UI, [&] { p = wt::CaptureWindow(frame); });
    return p;
  }
  // Waits until the frame's picture shows `rgb` at (x, y).
  bool Shows(int x, int y, uint32_t rgb) {
    // Painting follows layout at its own time, so the picture is taken again and again until the
    // colour matches exactly or 20 seconds have passed.
    return Eventually([&] { return Capture().Rgb(x, y) == rgb; }, std::chrono::seconds(20));
  }
};

// The box covers x 20 to 79 and y 10 to 49. The red strip is fixed to the right edge, so it shows
// which width the page was laid out at: x 390 to 399 at a width of 400. The script logs the inner
// size on loading and after each resize.
constexpr char kLayoutPage[] =
    "<!doctype html><body style='margin:0;background:#0000ff'>"
    "<div id=box style='position:absolute;left:20px;top:10px;width:60px;height:40px;background:#00ff00'></div>"
    "<div style='position:fixed;right:0;top:0;width:10px;height:100%;background:#ff0000'></div>"
    "<script>const report = () => console.log('size ' + innerWidth + 'x' + innerHeight);"
    "report(); addEventListener('resize', report);</script></body>";

TEST_F(PageTest, TheWindowsPictureShowsThePageLaidOutAtTheWindowsSize) {
  LoopbackHttpServer server;
  server.Serve("/layout", LoopbackHttpServer::Response{200, "text/html", kLayoutPage, {}});
  CefRefPtr<TestClient> client = new TestClient();
  FramedBrowser framed(client, server.Url("/layout"));
  ASSERT_TRUE(framed.browser);
  // The number after "Console" is the severity: 2 for console.log, 3 for console.warn and 4 for
  // console.error.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 size 400x300"));
  // Title area of the frame, then the page below it: the box, the page's colour, the right edge.
  EXPECT_TRUE(framed.Shows(20, 40 + 10, 0x00FF00));
  // Shows has already waited for the box to be painted, so one picture serves the points that
  // follow.
  wt::Picture p = framed.Capture();
  EXPECT_EQ(p.Rgb(10, 20), 0x808080u);
  // The last pixel of the box: 20 + 60 - 1 = 79 across and 10 + 40 - 1 = 49 down. At x = 80 the
  // blue of the page begins.
  EXPECT_EQ(p.Rgb(79, 40 + 49), 0x00FF00u);
  EXPECT_EQ(p.Rgb(80, 40 + 10), 0x0000FFu);
  // 395 lies inside the red strip, 385 just left of it, which fixes the page's right edge at 400.
  EXPECT_EQ(p.Rgb(395, 40 + 150), 0xFF0000u);
  EXPECT_EQ(p.Rgb(385, 40 + 150), 0x0000FFu);
  EXPECT_EQ(p.Rgb(450, 40 + 150), 0x808080u);  // beside the browser: the frame
  EXPECT_EQ(p.Rgb(200, 40 + 310), 0x808080u);  // below it

  // The window grows: the page is laid out again at the new width and painted so.
  HWND window = framed.browser->GetHost()->GetWindowHandle();
  // At a width of 500 the strip moves to x 490 to 499. The point (495, 350) is row 310 of the
  // page, which exists just at the new height of 320, so it proves both sizes at once.
  RunOn(TID_UI, [&] { SetWindowPos(window, nullptr, 0, 40, 500, 320, SWP_NOZORDER); });
  EXPECT_TRUE(Log().WaitFor("B:Console 2 size 500x320"));
  EXPECT_TRUE(framed.Shows(495, 40 + 310, 0xFF0000));
  // The strip's old place has to be blue again, or the page would merely have been extended and
  // not laid out anew.
  EXPECT_EQ(framed.Capture().Rgb(395, 40 + 150), 0x0000FFu);
  // MoveWindow does the same; a hidden browser (no area) keeps its page.
  RunOn(TID_UI, [&] { MoveWindow(window, 0, 40, 300, 200, TRUE); });
  EXPECT_TRUE(Log().WaitFor("B:Console 2 size 300x200"));
  // An empty window must not reach the page as a size. WasResized asks for the size explicitly
  // while the window is empty, and the count of "size 0x" below has to stay at 0.
  RunOn(TID_UI, [&] { SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOMOVE); });
  RunOn(TID_UI, [&] { framed.browser->GetHost()->WasResized(); });
  RunOn(TID_UI, [&] { SetWindowPos(window, nullptr, 0, 40, 400, 300, SWP_NOZORDER); });
  // The second report of 400x300: the first one came with the load, so waiting without the count
  // would be met at once.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 size 400x300", 2));
  EXPECT_EQ(Log().Count("B:Console 2 size 0x"), 0);

  // The page changes by itself: the window's picture follows.
  RunOn(TID_UI, [&] {
    // The timer lets the change happen after the script call has returned, so the repaint comes
    // from the page and not from a call of the host.
    framed.browser->GetMainFrame()->ExecuteJavaScript(
        "setTimeout(() => box.style.background = '#ffff00', 10)", "", 0);
  });
  EXPECT_TRUE(framed.Shows(20, 40 + 10, 0xFFFF00));
}

TEST_F(PageTest, FindInPageReportsMatchesAndWrapsAround) {
  LoopbackHttpServer server;
  CefRefPtr<EventClient> client = new EventClient();
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/text", "<p>apple banana apple</p><p>cherry Apple</p>", client.get());
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  // One call of Find and the result expected of it. `next` continues from the active match;
  // without it the search starts afresh.
  struct Step {
    std::string text;
    bool forward, match_case, next;
    std::string result;  // identifier, count, active match
  };
  // Ignoring case, "apple" occurs three times. Forward steps go 1, 2, 3 and back to 1; the
  // backward step from 1 wraps to 3. With match_case just the last word fits, so it is match 1 of
  // 1. A text that is not there gives count 0 and active match 0.
  const Step steps[] = {
      {"apple", true, false, false, "F:1 3 1 final"},  {"apple", true, false, true, "F:2 3 2 final"},
      {"apple", true, false, true, "F:3 3 3 final"},   {"apple", true, false, true, "F:4 3 1 final"},
      {"apple", false, false, true, "F:5 3 3 final"},  {"Apple", true, true, false, "F:6 1 1 final"},
      {"kiwi", true, false, false, "F:7 0 0 final"},
  };
  for (const Step& s : steps) {
    // Each step waits for its result before the next call, because a `next` search starts from the
    // match the previous one made active. The identifier grows with each call, so step 4 is not
    // mistaken for step 1, which has the same count and match.
    RunOn(TID_UI, [&] { host->Find(s.text, s.forward, s.match_case, s.next); });
    EXPECT_TRUE(Log().WaitFor(s.result)) << s.text << " " << s.result;
  }
  // Each result shows where its match is: the wrap-around comes back to the first one.
  std::vector<std::string> at;
  // " at " is four characters long; what stays is "x,y WxH".
  for (auto& e : Log().Matching("F:")) at.push_back(e.substr(e.find(" at ") + 4));
  // An ASSERT, since the checks below index the vector. Seven entries for seven calls also show
  // that no interim results were reported.
  ASSERT_EQ(at.size(), 7u);
  EXPECT_NE(at[0], at[1]);
  EXPECT_NE(at[1], at[2]);
  EXPECT_EQ(at[3], at[0]);
  EXPECT_EQ(at[4], at[2]);
  EXPECT_EQ(at[5], at[2]);  // "Apple" is the third match
  // Without a match the rectangle is empty.
  EXPECT_EQ(at[6], "0,0 0x0");
  // ",8 " is a y of 8 followed by the space before the width.
  EXPECT_NE(at[0].find(",8 "), std::string::npos);  // on the first line
  RunOn(TID_UI, [&] { host->StopFinding(true); });
  // Stopping the search reports no further result.
  EXPECT_EQ(Log().Count("F:"), 7);
  Close(browser);
}

TEST_F(PageTest, CursorAndFullScreenChangesReachTheDisplayHandler) {
  LoopbackHttpServer server;
  CefRefPtr<EventClient> client = new EventClient();
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/page",
               "<body style='margin:0'><a href='#x' style='display:block;width:200px;height:50px'>link</a>"
               "<input style='position:absolute;left:0;top:100px;width:200px;height:30px'>"
               "<button style='position:absolute;left:0;top:200px;width:200px;height:50px' "
               "onclick='document.documentElement.requestFullscreen()'>full</button>"
               "<script>document.onfullscreenchange = () => "
               "console.log('fullscreen ' + !!document.fullscreenElement)</script></body>",
               client.get());
  HWND window = browser->GetHost()->GetWindowHandle();
  // Each point lies in one element: (20, 20) in the link, (20, 110) in the text field, (300, 400)
  // in none. Waiting for each cursor keeps the next move from being posted before the engine has
  // answered this one.
  PostMessageW(window, WM_MOUSEMOVE, 0, At(20, 20));
  EXPECT_TRUE(Log().WaitFor("B:Cursor " + std::to_string(CT_HAND)));
  PostMessageW(window, WM_MOUSEMOVE, 0, At(20, 110));
  EXPECT_TRUE(Log().WaitFor("B:Cursor " + std::to_string(CT_IBEAM)));
  PostMessageW(window, WM_MOUSEMOVE, 0, At(300, 400));
  EXPECT_TRUE(Log().WaitFor("B:Cursor " + std::to_string(CT_POINTER)));

  // Full screen needs the user's click.
  PostMessageW(window, WM_MOUSEMOVE, 0, At(20, 220));
  PostMessageW(window, WM_LBUTTONDOWN, 0, At(20, 220));
  PostMessageW(window, WM_LBUTTONUP, 0, At(20, 220));
  // Two reports are awaited, the handler's and then the page's own fullscreenchange event.
  // IsFullscreen is read after both, on the UI thread as CEF demands.
  EXPECT_TRUE(Log().WaitFor("B:Fullscreen on"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 fullscreen true"));
  bool fullscreen = false;
  RunOn(TID_UI, [&] { fullscreen = browser->GetHost()->IsFullscreen(); });
  EXPECT_TRUE(fullscreen);
  RunOn(TID_UI, [&] { browser->GetHost()->ExitFullscreen(true); });
  EXPECT_TRUE(Log().WaitFor("B:Fullscreen off"));
  EXPECT_TRUE(Log().WaitFor("B:Console 2 fullscreen false"));
  RunOn(TID_UI, [&] { fullscreen = browser->GetHost()->IsFullscreen(); });
  EXPECT_FALSE(fullscreen);
  Close(browser);
}

// A page that goes full screen and paints nothing new: its view closed while it goes full screen,
// in full screen or after leaving it leaves the engine running once the page's web process is gone.
TEST_F(PageTest, AViewClosedInOrAfterFullScreenLeavesTheEngineRunning) {
  LoopbackHttpServer server;
  server.Serve("/full", LoopbackHttpServer::Response{
                            200, "text/html",
                            "<body style='margin:0'><div style='width:200px;height:50px' "
                            "onclick='document.documentElement.requestFullscreen()'>full</div>"
                            "<script>document.onfullscreenchange = () => "
                            "console.log('fullscreen ' + !!document.fullscreenElement)</script></body>",
                            {}});
  enum class CloseWhen { kGoing, kIn, kAfter };
  // Each round has a browser and a client of its own, closed at a different stage of the change to
  // full screen. The server is shared.
  for (CloseWhen when : {CloseWhen::kGoing, CloseWhen::kIn, CloseWhen::kAfter}) {
    SCOPED_TRACE(static_cast<int>(when));
    // The rounds log the same texts, so entries of the round before would meet this round's waits
    // at once.
    Log().Clear();
    CefRefPtr<EventClient> client = new EventClient();
    CefRefPtr<CefBrowser> browser = LoadPage(client.get(), server.Url("/full"));
    HWND window = browser->GetHost()->GetWindowHandle();
    // Read before closing, while the browser can still name its web process.
    int pid = cef_page_testing::WebProcessId(browser);
    ASSERT_GT(pid, 0);
    PostMessageW(window, WM_LBUTTONDOWN, 0, At(20, 20));
    PostMessageW(window, WM_LBUTTONUP, 0, At(20, 20));
    // Here the browser is closed as soon as the handler has been told, without waiting for the
    // page's own event. The other two rounds wait until the page says it is in full screen.
    if (when == CloseWhen::kGoing) {
      ASSERT_TRUE(Log().WaitFor("B:Fullscreen on"));
    } else {
      ASSERT_TRUE(Log().WaitFor("B:Console 2 fullscreen true"));
    }
    if (when == CloseWhen::kAfter) {
      RunOn(TID_UI, [&] { browser->GetHost()->ExitFullscreen(true); });
      ASSERT_TRUE(Log().WaitFor("B:Console 2 fullscreen false"));
    }
    Close(browser);
    // Gives up the test's own reference, so it does not keep the closed browser alive during the
    // wait.
    browser = nullptr;
    // An exited process keeps its entry under /proc until its parent has collected it, so a
    // missing entry means that the process has ended and was reaped.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); },
                           std::chrono::seconds(30)));
    // The engine still serves pages.
    CefRefPtr<CefBrowser> after = LoadPage(new TestClient(), server.Url("/full"));
    EXPECT_TRUE(Log().WaitFor("B:LoadEnd " + server.Url("/full")));
    Close(after);
  }
}

TEST_F(PageTest, KeysPassTheKeyboardHandlerBeforeAndAfterThePage) {
  LoopbackHttpServer server;
  CefRefPtr<EventClient> client = new EventClient();
  client->swallowed_key = 0x1B;  // Escape
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/keys",
               "<input id=t autofocus><script>t.focus(); t.addEventListener('keydown', e => {"
               " console.log('page ' + e.key); if (e.key === 'Tab') e.preventDefault(); });</script>",
               client.get());
  HWND window = browser->GetHost()->GetWindowHandle();
  // Messages are posted in order, each with a repeat count of 1. Escape is stopped in
  // OnPreKeyEvent, Tab is taken by the page's preventDefault, and F2 passes both and comes back to
  // OnKeyEvent.
  PostMessageW(window, WM_KEYDOWN, 0x1B, 1);
  PostMessageW(window, WM_KEYDOWN, 0x09, 1);  // taken by the page
  PostMessageW(window, WM_KEYDOWN, 0x71, 1);  // F2: left by the page
  // A character without a key down before it; the page still sees a keydown event for it.
  PostMessageW(window, WM_CHAR, 'k', 1);
  // The last effects in the page and in the handler are both awaited, so the exact lists below are
  // complete.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 page k"));
  EXPECT_TRUE(Log().WaitFor("K:Key 0 113 keydown"));
  // 27, 9 and 113 are the key codes posted above as 0x1B, 0x09 and 0x71, with message 256,
  // WM_KEYDOWN. The character has type 3, code 107 for "k" and message 258, WM_CHAR.
  EXPECT_EQ(Log().Matching("K:Pre"),
            (std::vector<std::string>{"K:Pre 0 27 256 on-ui", "K:Pre 0 9 256 on-ui", "K:Pre 0 113 256 on-ui",
                                      "K:Pre 3 107 258 on-ui"}));
  // The swallowed key never reached the page; the one the page took does not come back.
  std::vector<std::string> seen;
  // The console entry goes on after " |"; the cut leaves the severity and the message.
  for (auto& line : Log().Matching("B:Console 2 page")) seen.push_back(line.substr(0, line.find(" |")));
  EXPECT_EQ(seen, (std::vector<std::string>{"B:Console 2 page Tab", "B:Console 2 page F2", "B:Console 2 page k"}));
  EXPECT_EQ(Log().Count("K:Key 0 9"), 0);
  EXPECT_EQ(Log().Count("K:Key 0 27"), 0);
  Close(browser);
}

TEST_F(PageTest, ModifiersHeldThroughInjectedInputReachTheHandlerAndThePage) {
  LoopbackHttpServer server;
  CefRefPtr<EventClient> client = new EventClient();
  client->swallowed_key = 'S';
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/modifiers",
               "<input id=t autofocus><script>t.focus(); t.addEventListener('keydown', e => {"
               " console.log('page ' + e.key + (e.ctrlKey ? ' ctrl' : '') + (e.shiftKey ? ' shift' : '') +"
               " (e.altKey ? ' alt' : '')); e.preventDefault(); });</script>",
               client.get());
  HWND window = browser->GetHost()->GetWindowHandle();
  // Injected input goes to the window with the focus, not to a given handle. SetFocus acts on
  // windows of the calling thread, so it runs on the UI thread.
  RunOn(TID_UI, [&] { SetFocus(window); });
  // Builds one key down or key up of a virtual key. Letters and digits are their own key codes, so
  // 'K' is 75.
  auto key = [](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
  };
  // A modifier stays held from its down to its up entry. Each one is released within the list, so
  // the F2 at the end comes without modifiers.
  std::vector<INPUT> input = {
      key(VK_CONTROL, false), key('K', false), key('K', true),        // Ctrl+K
      key('S', false),        key('S', true),                         // Ctrl+S: the handler takes it
      key(VK_RSHIFT, false),  key('K', false), key('K', true),        // Ctrl+Shift+K
      key(VK_RSHIFT, true),   key(VK_CONTROL, true),
      key(VK_MENU, false),    key('1', false), key('1', true), key(VK_MENU, true),  // Alt+1
      key(0x71, false),        key(0x71, true)};  // F2: no modifiers left
  // SendInput returns how many events it inserted. With fewer, keys could be missing or a modifier
  // left held, so the test stops here.
  ASSERT_EQ(SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)), input.size());
  // F2 is the last key sent; once the page reports it, the keys before it have been handled.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 page F2"));
  // The flags add up: 2 for Shift, 4 for Control, 8 for Alt, so 6 is Control with Shift. A
  // modifier's own key down already carries its flag. The right Shift arrives as the general code
  // 16. Key ups add no entries.
  EXPECT_EQ(Log().Matching("K:Modifiers"),
            (std::vector<std::string>{"K:Modifiers 17 4", "K:Modifiers 75 4", "K:Modifiers 83 4",
                                      "K:Modifiers 16 6", "K:Modifiers 75 6", "K:Modifiers 18 8",
                                      "K:Modifiers 49 8"}));
  std::vector<std::string> seen;
  for (auto& line : Log().Matching("B:Console 2 page")) seen.push_back(line.substr(0, line.find(" |")));
  // Ctrl+S is absent, since the handler swallowed it. With Shift the page gets the capital "K".
  EXPECT_EQ(seen, (std::vector<std::string>{"B:Console 2 page k ctrl", "B:Console 2 page K ctrl shift",
                                            "B:Console 2 page 1 alt", "B:Console 2 page F2"}));
  // A negative value means that the key is down. A held Control key would change the keys of later
  // tests.
  EXPECT_FALSE(GetAsyncKeyState(VK_CONTROL) < 0);
  Close(browser);
}

TEST_F(PageTest, TheContextMenuIsTheClientsAndItsCommandsReachTheHandler) {
  LoopbackHttpServer server;
  CefRefPtr<EventClient> client = new EventClient();
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/menu",
               "<body style='margin:0'><a href='/target' style='display:block;height:50px'>link</a>"
               "<input id=t value=selected style='position:absolute;left:0;top:100px;width:200px'>"
               "<script>t.onselect = () => console.log('selected ' + t.selectionStart + '-' +"
               " t.selectionEnd)</script></body>",
               client.get());
  HWND window = browser->GetHost()->GetWindowHandle();
  // Only this test's menus are recorded, and recording stops with it.
  RunOn(TID_UI, [&] {
    // Cleared before recording starts, so the counts of shown menus below begin at zero.
    wt::ClearShownMenus();
    wt::RecordShownMenus(true);
    // The recorded menu answers with this command, so no user has to choose one.
    wt::SetNextMenuCommand(MENU_ID_USER_FIRST);
  });
  struct StopRecording {
    // The destructor also runs when an ASSERT returns early, so recording cannot go on into
    // another test.
    ~StopRecording() {
      RunOn(TID_UI, [] { wt::RecordShownMenus(false); });
    }
  } stop_recording;
  // On the page: the engine's items, the handler's own one chosen in the window's menu.
  PostMessageW(window, WM_RBUTTONDOWN, 0, At(300, 300));
  PostMessageW(window, WM_RBUTTONUP, 0, At(300, 300));
  // The lists are read once the dismissal is logged, so the test depends on the command being
  // reported before it.
  EXPECT_TRUE(Log().WaitFor("M:Dismissed"));
  // Type flag 1 is the page. The two spaces surround an empty link address, [] is an empty
  // selection, and -1 separates the engine's groups of items.
  EXPECT_EQ(Log().Matching("M:Before"), std::vector<std::string>{"M:Before 1 300,300  [] | 100 101 -1 131 132 main"});
  EXPECT_EQ(Log().Matching("M:Command"), std::vector<std::string>{"M:Command 26500"});
  std::vector<wt::ShownMenu> shown;
  RunOn(TID_UI, [&] { shown = wt::ShownMenus(); });
  EXPECT_EQ(shown.size(), 1u);
  POINT at{300, 300};
  // The recorded point is in screen coordinates, while the click was given in those of the window.
  RunOn(TID_UI, [&] { ClientToScreen(window, &at); });
  if (!shown.empty()) {
    EXPECT_EQ(shown.back().point.x, at.x);
    EXPECT_EQ(shown.back().point.y, at.y);
  }
  // On a link, with the handler running the menu itself and cancelling it: no command.
  Log().Clear();
  client->run_menu_here = true;
  PostMessageW(window, WM_RBUTTONDOWN, 0, At(20, 20));
  PostMessageW(window, WM_RBUTTONUP, 0, At(20, 20));
  EXPECT_TRUE(Log().WaitFor("M:Dismissed"));
  // 5 is page 1 plus link 4. The engine offers no items here, so nothing follows the bar but
  // "main".
  EXPECT_EQ(Log().Matching("M:Before"),
            std::vector<std::string>{"M:Before 5 20,20 " + server.Url("/target") + " [] | main"});
  EXPECT_EQ(Log().Count("M:Command"), 0);
  RunOn(TID_UI, [&] { shown = wt::ShownMenus(); });
  // Still one: the menu that the handler ran itself was not shown by the window.
  EXPECT_EQ(shown.size(), 1u);
  // On a text field: its editing items; a command the handler leaves runs in the page.
  Log().Clear();
  client->run_menu_here = false;
  RunOn(TID_UI, [&] { wt::SetNextMenuCommand(MENU_ID_SELECT_ALL); });
  PostMessageW(window, WM_RBUTTONDOWN, 0, At(20, 110));
  PostMessageW(window, WM_RBUTTONUP, 0, At(20, 110));
  EXPECT_TRUE(Log().WaitFor("M:Dismissed"));
  // 33 is page 1 plus editable 32.
  EXPECT_EQ(Log().Matching("M:Before"),
            std::vector<std::string>{"M:Before 33 20,110  [] | 110 111 -1 112 113 114 115 -1 116 main"});
  // The value "selected" has eight letters, so selecting all of it gives 0-8. OnContextMenuCommand
  // returned false for this command.
  EXPECT_TRUE(Log().WaitFor("B:Console 2 selected 0-8"));
  // Selected text of the page: offered for copying, and given to the handler.
  Log().Clear();
  RunOn(TID_UI, [&] {
    // The field gives up the focus first, so that the selection is the page's and not the field's.
    browser->GetMainFrame()->ExecuteJavaScript(
        "t.blur(); getSelection().selectAllChildren(document.querySelector('a'))", "", 0);
  });
  // With 0 the menu closes without a choice, and no command is reported.
  RunOn(TID_UI, [&] { wt::SetNextMenuCommand(0); });
  PostMessageW(window, WM_RBUTTONDOWN, 0, At(300, 300));
  PostMessageW(window, WM_RBUTTONUP, 0, At(300, 300));
  EXPECT_TRUE(Log().WaitFor("M:Dismissed"));
  // 17 is page 1 plus selection 16. The click is away from the link, so there is no link address,
  // but the selected text is given all the same.
  EXPECT_EQ(Log().Matching("M:Before"), std::vector<std::string>{"M:Before 17 300,300  [link] | 113 main"});
  EXPECT_EQ(Log().Count("M:Command"), 0);
  // A page that takes the event itself gets no menu.
  Log().Clear();
  RunOn(TID_UI, [&] {
    browser->GetMainFrame()->ExecuteJavaScript("addEventListener('contextmenu', e => e.preventDefault())", "", 0);
  });
  PostMessageW(window, WM_RBUTTONDOWN, 0, At(300, 300));
  PostMessageW(window, WM_RBUTTONUP, 0, At(300, 300));
  // A menu that does not come gives no event to wait for. This script is sent after the clicks,
  // and its output marks the point at which the absence is checked.
  RunOn(TID_UI, [&] { browser->GetMainFrame()->ExecuteJavaScript("console.log('after')", "", 0); });
  EXPECT_TRUE(Log().WaitFor("B:Console 2 after"));
  EXPECT_EQ(Log().Count("M:"), 0);
  Close(browser);
}

TEST_F(PageTest, DevToolsOpenAndCloseTheEnginesInspector) {
  CefRefPtr<EventClient> client = new EventClient();
  CefRefPtr<CefBrowser> browser = LoadPage(client.get(), "about:blank");
  CefRefPtr<CefBrowserHost> host = browser->GetHost();
  // HasDevTools is asked on the UI thread and the answer is carried out through the local, since
  // RunOn is finished when it returns.
  auto has = [&] {
    bool open = false;
    RunOn(TID_UI, [&] { open = host->HasDevTools(); });
    return open;
  };
  EXPECT_FALSE(has());
  RunOn(TID_UI, [&] { host->ShowDevTools(CefWindowInfo(), nullptr, CefBrowserSettings(), CefPoint()); });
  EXPECT_TRUE(has());
  RunOn(TID_UI, [&] { host->CloseDevTools(); });
  // Opening shows at once, but closing may take a while, so it is polled.
  EXPECT_TRUE(Eventually([&] { return !has(); }));
  Close(browser);
}

TEST_F(PageTest, ADownloadIsNamedAsItsResponseSays) {
  // Declared first, so it is destroyed last, after the server and the client that hold or use its
  // path.
  orvik::testing::TempDir dir;
  LoopbackHttpServer server;
  // The name comes from the Content-Disposition header; the address "/get?id=7" would give a
  // different one.
  server.Serve("/get",
               LoopbackHttpServer::Response{200,
                                            "application/octet-stream",
                                            "data",
                                            {{"Content-Disposition", "attachment; filename=\"Q3 report.pdf\""}}});
  CefRefPtr<EventClient> client = new EventClient();
  client->folder = dir.path();
  CefRefPtr<CefBrowser> browser = LoadHtml(server, "/page", "<title>Page</title>", client.get());
  RunOn(TID_UI, [&] { browser->GetMainFrame()->LoadURL(server.Url("/get?id=7")); });
  EXPECT_TRUE(Log().WaitFor("B:BeforeDownload Q3 report.pdf | Q3 report.pdf"));
  // The download writes into the folder until it is complete: the folder goes only after that.
  EXPECT_TRUE(Log().WaitFor("B:Downloaded " + (dir / "file").string()));
  Close(browser);
}

}  // namespace

namespace {

// The renderer application (renderer_app_module.cc) reports each focus change as "focused".
TEST_F(PageTest, FocusChangesReachTheRendererInTheWebProcess) {
  LoopbackHttpServer server;
  CefRefPtr<TestClient> client = new TestClient();
  CefRefPtr<CefBrowser> browser =
      LoadHtml(server, "/focus",
               "<body style='margin:0'><input style='position:absolute;left:0;top:0;width:200px;"
               "height:30px'><button style='position:absolute;left:0;top:100px;width:200px;"
               "height:30px'>b</button></body>",
               client);
  HWND window = browser->GetHost()->GetWindowHandle();
  // Posts a whole click without a wait, so callers have to wait for its effect before the next
  // one.
  auto click = [&](int x, int y) {
    PostMessageW(window, WM_LBUTTONDOWN, 0, At(x, y));
    PostMessageW(window, WM_LBUTTONUP, 0, At(x, y));
  };
  // Turns the "focused" messages into short texts: argument 0 is the element, argument 1 tells
  // whether it is editable. Argument 2 is the sender's process, which has to be the page's web
  // process. The lock covers the loop, as the client's list is shared with the thread that adds
  // messages.
  auto focused = [&] {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(client->mutex);
    for (auto& m : client->messages) {
      if (m->GetName() != "focused") continue;
      CefRefPtr<CefListValue> args = m->GetArgumentList();
      EXPECT_EQ(args->GetInt(2), cef_page_testing::WebProcessId(browser));
      out.push_back(args->GetString(0).ToString() + (args->GetBool(1) ? " editable" : ""));
    }
    return out;
  };
  click(10, 10);
  // The waits count 1, 2, 3, so each focus change has arrived before the next click is posted.
  EXPECT_TRUE(Log().WaitFor("B:Message focused", 1));
  click(10, 110);
  EXPECT_TRUE(Log().WaitFor("B:Message focused", 2));
  // A click on the empty part of the page takes the focus from the button, which is reported as
  // "none".
  click(300, 300);
  EXPECT_TRUE(Log().WaitFor("B:Message focused", 3));
  EXPECT_EQ(focused(), (std::vector<std::string>{"INPUT editable", "BUTTON", "none"}));
  Close(browser);
}

}  // namespace
