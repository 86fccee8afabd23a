// The archive host "orvik-client" and the preview host "orvik-client-media": direct requests to
// their handlers on the IO thread, and pages loaded through them.
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "browser/client_media_request_handler_factory.h"
#include "browser/client_request_handler_factory.h"
#include "browser/screenshare_media.h"
#include "browser/tests/client_test_support.h"
#include "include/cef_parser.h"
#include "include/cef_request.h"
#include "include/cef_response.h"
#include "testing/cef_test_control.h"
#include "testing/log_capture.h"
#include "testing/loopback_http_server.h"

using namespace client_test;
using orvik::testing::LoopbackHttpServer;

namespace {

// The defaults tell how far Drive got: answered false means the factory made no handler, and
// answered true with status 0 means that Open refused the request, so no headers were read.
struct Served {
  bool answered = false;  // a handler was made
  int status = 0;
  std::string mime;
  std::string body;
};

// Turns the handler's later decision into a future. A promise takes one value, so a handler may
// call Continue or Cancel just once in total; a second call would throw. Drive waits for the
// decision without reading its value, so a Cancel also leads on to the headers.
class WaitingCallback : public CefCallback {
 public:
  void Continue() override { done.set_value(true); }
  void Cancel() override { done.set_value(false); }
  std::promise<bool> done;
  IMPLEMENT_REFCOUNTING(WaitingCallback);
};

// Drives a resource handler as the browser does: Open (waiting for its callback when it decides
// later), the headers, then Read to the end. Every step on the IO thread.
Served Drive(CefRefPtr<CefResourceHandler> handler, const std::string& url) {
  Served served;
  if (!handler) return served;
  served.answered = true;
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  CefRefPtr<WaitingCallback> callback = new WaitingCallback();
  // The future is taken before Open is posted, so a decision made before the wait begins is kept
  // and not lost.
  std::future<bool> decided = callback->done.get_future();
  bool handled = false, opened = false;
  // The lambda writes to locals by reference and they are read on the next line, so this relies on
  // RunOn returning only after the lambda has run.
  RunOn(TID_IO, [&] { opened = handler->Open(request, handled, callback.get()); });
  if (!opened) return served;
  // The wait happens on the calling thread, which leaves the IO and UI threads free to reach the
  // decision. After five seconds the test is marked as failed, but Drive still goes on to the
  // headers.
  if (!handled) {
    EXPECT_EQ(decided.wait_for(std::chrono::seconds(5)), std::future_status::ready) << url;
  }
  RunOn(TID_IO, [&] {
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = 0;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    served.status = response->GetStatus();
    served.mime = response->GetMimeType().ToString();
    // The body is collected in pieces of up to 4096 bytes, so one of 10000 bytes needs at least
    // three reads. No callback is passed, so a Read that returns true with zero bytes cannot be
    // resumed and ends the loop as well.
    char buffer[4096];
    int n = 0;
    while (handler->Read(buffer, sizeof(buffer), n, nullptr) && n > 0) served.body.append(buffer, n);
  });
  return served;
}

// Without a factory each call makes a new one, so nothing is carried over between requests. A test
// that is about what a factory keeps passes the same one every time.
Served FromArchive(const std::string& url, CefRefPtr<client::ClientRequestHandlerFactory> factory = nullptr) {
  if (!factory) factory = new client::ClientRequestHandlerFactory();
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  CefRefPtr<CefResourceHandler> handler;
  // There is no browser or frame behind the request, so the factory has to cope with null for
  // both. A null result is passed on to Drive, which reports it as not answered.
  RunOn(TID_IO, [&] { handler = factory->Create(nullptr, nullptr, "http", request); });
  return Drive(handler, url);
}

// Log lines of the embedded browser while alive.
class CefLogLines {
 public:
  // The capture holds a pointer to this object, so the destructor has to remove it before the
  // members go away. The lock is there because log lines can come from the browser's threads while
  // the test is counting.
  CefLogLines() {
    cef_testing::SetLogCapture([this](int, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~CefLogLines() { cef_testing::SetLogCapture(nullptr); }
  size_t Count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Adds one for each line that contains the text, however often it occurs within that line.
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  bool HasLineEndingWith(const std::string& end) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      // Works on a copy with the line break removed, since the text has to be the very end of the
      // line. That is how a message with an empty file name is told from one with a name:
      // "expected filemissing.html" does not end with "expected file".
      std::string t = l;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
      if (t.size() >= end.size() && t.compare(t.size() - end.size(), end.size(), end) == 0) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ArchiveSchemeTest : public ClientTest {};

TEST_F(ArchiveSchemeTest, EntriesAreFoundWithoutQueryOrCaseAndMissingOnesAre404) {
  exe_->WritePak({{"mini-remote/index.html", "<title>remote</title>"},
                  {"styles/site.css", "body{}"},
                  {"LICENSE", "terms"},
                  {"data/blob.xyz123", "blob"},
                  {"a%20b.png", "escaped"},
                  {"empty.js", ""}});
  CefLogLines log;
  // A null body means that the content is not compared. The cases also fix the type for names
  // without a known extension: both "LICENSE" and "blob.xyz123" are served as text/html.
  struct Case {
    const char* url;
    int status;
    const char* mime;
    const char* body;
  } cases[] = {
      {"http://orvik-client/Mini-Remote/Index.HTML?theme=dark", 200, "text/html", "<title>remote</title>"},
      {"http://orvik-client/styles/site.css", 200, "text/css", "body{}"},
      {"http://orvik-client/LICENSE", 200, "text/html", "terms"},
      {"http://orvik-client/data/blob.xyz123", 200, "text/html", "blob"},
      // Not percent-decoded: the entry is spelled with the escape.
      {"http://orvik-client/a%20b.png", 200, "image/png", "escaped"},
      {"http://orvik-client/a b.png", 404, "text/html", nullptr},
      // Empty entries are not kept by the reader.
      {"http://orvik-client/empty.js", 404, "text/html", nullptr},
      {"http://orvik-client/?query", 404, "text/html", nullptr},
      {"http://orvik-client/missing.html", 404, "text/html", nullptr},
  };
  // A missing entry still gets a handler, so answered is true even for the 404 cases; only the
  // status tells them apart.
  for (const auto& c : cases) {
    Served served = FromArchive(c.url);
    EXPECT_TRUE(served.answered) << c.url;
    EXPECT_EQ(served.status, c.status) << c.url;
    EXPECT_EQ(served.mime, c.mime) << c.url;
    if (c.body) {
      EXPECT_EQ(served.body, c.body) << c.url;
    }
  }
  // The message and the entry name are joined without a space, so the expected text has none
  // either.
  EXPECT_TRUE(log.HasLineEndingWith("Pak file didn't contain expected filemissing.html"));
  // The prefix followed by a query looks for the empty name.
  EXPECT_TRUE(log.HasLineEndingWith("Pak file didn't contain expected file"));
  // The URL that is exactly the prefix gets no answer and no log line.
  size_t lines = log.Count("Pak file");
  EXPECT_FALSE(FromArchive("http://orvik-client/").answered);
  EXPECT_EQ(log.Count("Pak file"), lines);
}

TEST_F(ArchiveSchemeTest, AMissingOrDamagedArchiveAnswersAnErrorPageAndLogs) {
  CefLogLines log;
  std::filesystem::remove(exe_->pak());
  Served missing = FromArchive("http://orvik-client/offline/index.html");
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.find("orvik-client.pak is missing or damaged"), std::string::npos);
  // The text starts with the signature of a zip entry, so looking at the first four bytes would
  // not be enough to notice the damage.
  std::ofstream(exe_->pak(), std::ios::binary) << "PK\x03\x04 this is not a zip archive at all";
  Served damaged = FromArchive("http://orvik-client/offline/index.html");
  EXPECT_EQ(damaged.status, 500);
  // One line from each of the two requests. The other message belongs to a missing executable,
  // which is a different case with no answer at all.
  EXPECT_EQ(log.Count("Pak file didn't contain expected fileoffline/index.html"), 2u);
  EXPECT_EQ(log.Count("Unable to find local resources"), 0u);
}

TEST_F(ArchiveSchemeTest, AReplacedArchiveIsReadAgain) {
  // One factory serves every request of this test, so whatever it keeps from the first archive is
  // still there when the file changes.
  CefRefPtr<client::ClientRequestHandlerFactory> factory = new client::ClientRequestHandlerFactory();
  exe_->WritePak({{"page.html", "first"}});
  EXPECT_EQ(FromArchive("http://orvik-client/page.html", factory).body, "first");
  // Asked twice with the file unchanged, so that an answer from an archive that was already opened
  // is covered too.
  EXPECT_EQ(FromArchive("http://orvik-client/page.html", factory).body, "first");
  exe_->WritePak({{"page.html", "second version"}, {"new.html", "new"}});
  EXPECT_EQ(FromArchive("http://orvik-client/page.html", factory).body, "second version");
  EXPECT_EQ(FromArchive("http://orvik-client/new.html", factory).status, 200);
  // An entry that was served a moment ago must not outlive its file: the answer turns into the
  // error page.
  std::filesystem::remove(exe_->pak());
  EXPECT_EQ(FromArchive("http://orvik-client/page.html", factory).status, 500);
}

TEST_F(ArchiveSchemeTest, WithoutTheExecutableOnDiskNothingIsServed) {
  CefLogLines log;
  // Only the executable goes and the archive stays where it is. The request then gets no handler,
  // unlike a missing archive, which is answered with status 500.
  std::filesystem::remove(exe_->path() / "orvik-hybrid");
  EXPECT_FALSE(FromArchive("http://orvik-client/offline/index.html").answered);
  EXPECT_EQ(log.Count("Unable to find local resources at path "), 1u);
}

TEST_F(ArchiveSchemeTest, TheBuiltArchivePagesLoadWithTheirScriptsFromTheArchive) {
  RecordingSink sink;
  CefRefPtr<client::StandardClientHandler> handler = new client::StandardClientHandler(&sink, true, "");
  // Set before the browser exists, and the same address as the percent-encoded home parameter of
  // the page's URL below.
  context_->main_url = "https://web.invalid/app";
  // The offline page's script reads its query; the title shows the page was served.
  CefRefPtr<CefBrowser> browser =
      CreateBrowser(handler, "http://orvik-client/offline/index.html?home=https%3A%2F%2Fweb.invalid%2Fapp&theme=light",
                    sink);
  EXPECT_TRUE(sink.WaitFor("title orvik - offline"));
  // The script below reads an object that the page's own scripts create, so the load has to be
  // over first.
  EXPECT_TRUE(sink.WaitFor("loading 0"));
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  // The scripts of the page came from the archive too: ask the page what they found.
  RunOn(TID_UI, [&] {
    // ExecuteJavaScript returns no value, so the script puts its result into the title, which
    // comes back as an event of the sink. The expected title has the home address decoded.
    frame->ExecuteJavaScript(
        "document.title = 'home=' + window.orvikOffline.home + ' go=' + window.orvikOffline.canGoHome;", "", 0);
  });
  EXPECT_TRUE(sink.WaitFor("title home=https://web.invalid/app go=true"));
  CloseBrowser(browser, sink);
}

TEST_F(ArchiveSchemeTest, EveryPageOfTheBuiltArchiveRunsItsScriptsWithoutErrors) {
  // Set up before the first page and read after the last one, so one check at the end covers the
  // errors of all the pages.
  orvik::testing::LogCapture capture;
  context_->logger = capture.logger();
  context_->severity = LOGSEVERITY_VERBOSE;
  const char* pages[] = {"offline/index.html?home=https%3A%2F%2Fweb.invalid%2F&theme=dark",
                         "screenshare/index.html?id=4&theme=light", "mini-remote/index.html?theme=dark",
                         "streamdeck/index.html?theme=dark", "hybrid-api-tester/index.html"};
  for (const char* page : pages) {
    // Each page has its own sink, so the "title scripts" event of an earlier page cannot satisfy
    // the wait of a later one.
    RecordingSink sink;
    const std::string url = std::string("http://orvik-client/") + page;
    CefRefPtr<client::StandardClientHandler> handler = new client::StandardClientHandler(&sink, true, url);
    CefRefPtr<CefBrowser> browser = CreateBrowser(handler, url, sink);
    EXPECT_TRUE(sink.WaitFor("loading 0")) << page;
    // A script that ran to its end leaves its object on the window.
    RunOn(TID_UI, [&] {
      // typeof yields "undefined" for a name that was never declared, where a plain use would
      // throw. The chain of alternatives picks the one object that the current page defines; if
      // none exists the title ends in "undefined" and the check below fails.
      browser->GetMainFrame()->ExecuteJavaScript(
          "document.title = 'scripts ' + [typeof orvikPage, typeof (window.orvikOffline || window.orvikPicker || "
          "window.updateProperties || window.orvikApiTester || window.orvikStreamDeck)].join(',');",
          "", 0);
    });
    std::string title;
    EXPECT_TRUE(WaitFor([&] {
      for (const auto& e : sink.Events())
        if (e.rfind("title scripts ", 0) == 0) title = e;
      return !title.empty();
    })) << page;
    // The page's own global may be a plain object or a function, so both are accepted, while
    // orvikPage has to be an object.
    EXPECT_TRUE(title == "title scripts object,object" || title == "title scripts object,function") << page << title;
    CloseBrowser(browser, sink);
  }
  // Chromium starts the message of an unhandled script exception with "Uncaught".
  for (const auto& record : capture.records()) EXPECT_EQ(record.text.find("Uncaught"), std::string::npos) << record.text;
}

// ---- Previews ---------------------------------------------------------------------------

// A BMP file of the given size, as the screen-share capture produces it.
std::vector<uint8_t> MakeBmp(int width, int height) {
  // 54 bytes are the 14-byte file header and the 40-byte info header, followed by four bytes per
  // pixel: 2 by 3 pixels make 78 bytes. Beyond the signature and the file size everything stays
  // zero, which is enough for tests that compare the length and the first two bytes.
  std::vector<uint8_t> bmp(54 + width * height * 4, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  uint32_t size = static_cast<uint32_t>(bmp.size());
  // Copied bytewise because the size field starts at offset 2, which is not aligned for a 32-bit
  // write.
  std::memcpy(&bmp[2], &size, 4);
  return bmp;
}

// Replaces the real capture with one that notes each call and its thread, as in "screen/1 on-ui".
// Number 99 stands for a source that cannot be captured.
class PreviewSchemeTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    client::SetPreviewCapture([this](std::string type, int number, std::vector<uint8_t>& picture) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Noted before the failure is decided, so failed captures appear in the list as well.
      captures_.push_back(type + "/" + std::to_string(number) + (CefCurrentlyOn(TID_UI) ? " on-ui" : " off-ui"));
      if (number == 99) return false;
      picture = MakeBmp(2, 3);
      return true;
    });
  }
  void TearDown() override {
    // The capture holds a pointer to this fixture, so it is removed before the fixture is torn
    // down.
    client::SetPreviewCapture(nullptr);
    ClientTest::TearDown();
  }
  // Returns a copy made under the lock, because the UI thread may add to the list while a test
  // polls it.
  std::vector<std::string> captures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captures_;
  }
  std::mutex mutex_;
  std::vector<std::string> captures_;
};

TEST_F(PreviewSchemeTest, TheSegmentNamesTypeAndNumber) {
  // Only the part after the last slash counts. Its text up to the first colon is the type, and the
  // number follows that colon; without a colon the whole segment supplies both, so "2" gives type
  // "2" and number 2. Leading spaces are skipped and reading stops at the first character that is
  // no digit, so " 12x" gives 12. No digits give 0.
  struct Case {
    const char* url;
    const char* type;
    int number;
  } cases[] = {
      {"http://orvik-client-media/screen:1:0", "screen", 1},
      {"http://orvik-client-media/window:132456:0", "window", 132456},
      {"http://orvik-client-media/window:4242", "window", 4242},
      {"http://orvik-client-media/preview", "preview", 0},
      {"http://orvik-client-media/2", "2", 2},
      {"http://orvik-client-media/", "", 0},
      {"http://orvik-client-media/a/b/window:-7:1:0", "window", -7},
      {"http://orvik-client-media/screen: 12x:0", "screen", 12},
  };
  for (const auto& c : cases) {
    // Neither start value is expected by a case, so a result that was left unset fails the
    // comparison.
    std::string type = "unset";
    int number = -1;
    EXPECT_TRUE(client::ParsePreviewUrl(c.url, type, number)) << c.url;
    EXPECT_EQ(type, c.type) << c.url;
    EXPECT_EQ(number, c.number) << c.url;
  }
  std::string type;
  int number = 0;
  // An empty picture name is accepted above, but a URL without a slash is refused.
  EXPECT_FALSE(client::ParsePreviewUrl("", type, number));
  EXPECT_FALSE(client::ParsePreviewUrl("no-slash", type, number));
}

// With the screen-share sources' capture the host serves the screen itself.
TEST_F(PreviewSchemeTest, TheSourcesCaptureServesTheScreen) {
  // Takes the place of the capture that the fixture's SetUp installed; TearDown removes this one
  // in the same way.
  client::SetPreviewCapture(&orvik::ScreenshareMedia::CapturePreview);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"OrvikPreviewMagenta";
  wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
  RegisterClassExW(&wc);
  // Topmost: windows of earlier tests that are still closing may be raised meanwhile.
  HWND magenta = CreateWindowExW(WS_EX_TOPMOST, L"OrvikPreviewMagenta", L"Magenta", WS_POPUP | WS_VISIBLE, 40, 40, 50, 50, nullptr,
                                 nullptr, nullptr, nullptr);
  auto drive = [](const std::string& url) {
    return Drive(new client::MediaPreviewResourceHandler(true), url);
  };
  Served screen = drive("http://orvik-client-media/screen:0:0");
  // The window has to stand until the picture is taken, and Drive returns only after the whole
  // body was read.
  DestroyWindow(magenta);
  EXPECT_EQ(screen.status, 200);
  // Expects a display of 1920 by 1080. The test stops here on another size, since the offset below
  // would then point to a wrong pixel or past the end.
  ASSERT_EQ(screen.body.size(), 54u + 1920 * 1080 * 4);
  EXPECT_EQ(screen.body.substr(0, 2), "BM");
  // Rows bottom-up, pixels blue, green, red: the window's colour where it stands.
  const std::size_t at = 54 + (static_cast<std::size_t>(1080 - 1 - 60) * 1920 + 60) * 4;
  // The length is given because the middle byte is zero; without it the string would end after the
  // first byte.
  EXPECT_EQ(screen.body.substr(at, 3), std::string("\xff\x00\xff", 3));
  EXPECT_EQ(drive("http://orvik-client-media/screen:9:0").status, 404);
  EXPECT_EQ(drive("http://orvik-client-media/window:131072:0").status, 404);
}

TEST_F(PreviewSchemeTest, ThePictureIsCapturedOnTheUiThreadAndAFailureIs404) {
  auto drive = [](const std::string& url) {
    return Drive(new client::MediaPreviewResourceHandler(true), url);
  };
  Served shown = drive("http://orvik-client-media/screen:1:0");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.mime, "image/x-windows-bmp");
  ASSERT_EQ(shown.body.size(), 54u + 2 * 3 * 4);
  EXPECT_EQ(shown.body.substr(0, 2), "BM");
  Served failed = drive("http://orvik-client-media/window:99:0");
  EXPECT_EQ(failed.status, 404);
  // A failure keeps the picture's type although the body is plain text, so only the status shows
  // it.
  EXPECT_EQ(failed.mime, "image/x-windows-bmp");
  EXPECT_EQ(failed.body, "Failed to load resource");
  // Drive calls the handler on the IO thread, yet both captures ran on the UI thread, so the
  // handler changes threads and decides through its callback.
  EXPECT_EQ(captures(), (std::vector<std::string>{"screen/1 on-ui", "window/99 on-ui"}));

  // Skipping fails; a zero-length read ends the response.
  CefRefPtr<client::MediaPreviewResourceHandler> handler = new client::MediaPreviewResourceHandler(true);
  RunOn(TID_IO, [&] {
    int64_t skipped = 0;
    EXPECT_FALSE(handler->Skip(10, skipped, nullptr));
    EXPECT_EQ(skipped, -2);
    char buffer[8];
    // The start value of 5 is still there afterwards: a zero-length read reports the end by its
    // return value alone and does not touch the count.
    int read = 5;
    EXPECT_FALSE(handler->Read(buffer, 0, read, nullptr));
    EXPECT_EQ(read, 5);
  });
}

TEST_F(PreviewSchemeTest, OnlyTheApplicationsOwnPagesGetPictures) {
  LoopbackHttpServer server;
  // The page asks for the picture through a frame. Both halves of the test use the same page and
  // differ only in main_url.
  const std::string frame_page = "<iframe src=\"http://orvik-client-media/screen:3:0\"></iframe>";
  server.Serve("/picker.html", LoopbackHttpServer::Response{200, "text/html", frame_page, {}});
  RecordingSink sink;
  CefRefPtr<client::StandardClientHandler> handler = new client::StandardClientHandler(&sink, true, "");

  // A page of another origin asks for a picture of the screen: nothing is captured.
  context_->main_url = "https://web.invalid/app";
  CefRefPtr<CefBrowser> outside = CreateBrowser(handler, server.Url("/picker.html"), sink);
  EXPECT_TRUE(sink.WaitFor("loading 0"));
  CloseBrowser(outside, sink);
  // Checked after the page has finished loading, so the frame's request was already dealt with.
  EXPECT_TRUE(captures().empty());

  // The same page as the web application's own.
  RecordingSink sink2;
  CefRefPtr<client::StandardClientHandler> handler2 = new client::StandardClientHandler(&sink2, true, "");
  // Only the root of the server is given here, so a page with another path on the same origin
  // counts as the application's own.
  context_->main_url = server.Url("/");
  CefRefPtr<CefBrowser> own = CreateBrowser(handler2, server.Url("/picker.html"), sink2);
  // Waits for the capture itself and not for the end of the load, because the capture is what this
  // half has to show.
  EXPECT_TRUE(WaitFor([&] { return !captures().empty(); }));
  EXPECT_EQ(captures(), (std::vector<std::string>{"screen/3 on-ui"}));
  CloseBrowser(own, sink2);
}

}  // namespace
