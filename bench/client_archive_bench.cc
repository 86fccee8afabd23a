// The archive host against a plain loopback HTTP server: the same page with its scripts and
// pictures (pictures as frames, which the page engine loads), first load in a new browser and
// reload, in one run. Prints the median time of each and the archive's ratio to the server.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/client_request_handler_factory.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/loopback_http_server.h"
#include "testing/temp_dir.h"
#include "win/testing/module_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kScripts = 8;
constexpr int kPictures = 6;
constexpr int kRuns = 30;

// Builds the page from fixed formulas, so each run of the program loads the same bytes. Names have
// no leading slash: they serve as they are for archive entries, and the server's paths get the
// slash added.
std::vector<std::pair<std::string, std::string>> PageFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  std::string index = "<!DOCTYPE html><html><head><title>bench</title>";
  for (int i = 0; i < kScripts; ++i) {
    index += "<script src=\"js/part" + std::to_string(i) + ".js\"></script>";
    std::string script = "var part" + std::to_string(i) + " = [";
    while (script.size() < 20000) script += std::to_string(script.size() * 7919 % 100003) + ",";
    // The loop leaves a trailing comma after its last number; the 0 completes the array.
    script += "0]; window.loaded = (window.loaded || 0) + 1;\n";
    files.push_back({"bench/js/part" + std::to_string(i) + ".js", script});
  }
  index += "</head><body>";
  for (int i = 0; i < kPictures; ++i) {
    index += "<iframe src=\"img/picture" + std::to_string(i) + ".png\"></iframe>";
    std::string picture(30000, '\0');
    // Filler computed from the position, so the contents are not one long run of equal bytes that
    // would compress to almost nothing.
    for (size_t b = 0; b < picture.size(); ++b) picture[b] = static_cast<char>((b * 2654435761u + i) >> 13);
    files.push_back({"bench/img/picture" + std::to_string(i) + ".png", picture});
  }
  index += "</body></html>";
  files.push_back({"bench/index.html", index});
  return files;
}

// Writes the files as a zip in the order given. Each entry goes through the same steps: describe
// it, write its header, write its data, free it.
void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  archive_write_open_filename(zip, path.c_str());
  for (const auto& [name, contents] : files) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // Set before the header is written, since the header takes the size from the entry.
    archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
    archive_write_header(zip, entry);
    archive_write_data(zip, contents.data(), contents.size());
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, through which readers find the entries, so the
  // archive is complete only from here on.
  archive_write_close(zip);
  archive_write_free(zip);
}

// Signals each end of a main-frame load.
class BenchClient : public CefClient, public CefLoadHandler, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading, bool, bool) override {
    // The callback comes at the start of a load too; only the change to not loading counts as an
    // end.
    if (loading) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++loads_;
    cv_.notify_all();
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }
  // The count is a running total over the client's life, so a load that ended before the wait
  // began is still seen. False means ten seconds went by without reaching it.
  bool WaitLoads(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return loads_ >= count; });
  }
  // Gives up after ten seconds without telling the caller, so a slow close delays the benchmark
  // but does not fail it.
  void WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int loads_ = 0;
  bool closed_ = false;
  IMPLEMENT_REFCOUNTING(BenchClient);
};

// Blocks until fn has run on the UI thread, which keeps the captured references valid. It must be
// called from another thread, or it would wait for itself.
void RunOnUi(const std::function<void()>& fn) {
  std::promise<void> done;
  CefPostTask(TID_UI, base::OnceClosure([&] {
    fn();
    done.set_value();
  }));
  done.get_future().wait();
}

struct Times {
  std::vector<double> first, reload;
};

// One run: a new browser for the page (first load), then a reload of it.
bool Measure(const std::string& url, Times& times) {
  CefRefPtr<BenchClient> client = new BenchClient();
  CefRefPtr<CefBrowser> browser;
  // Taken before the browser exists, so the first-load figure includes creating the browser as
  // well as loading the page.
  auto start = Clock::now();
  RunOnUi([&] {
    browser = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), url, CefBrowserSettings(), nullptr,
                                                nullptr);
  });
  if (!browser || !client->WaitLoads(1)) return false;
  times.first.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  start = Clock::now();
  RunOnUi([&] { browser->Reload(); });
  // Two, not one: the first load is still in the count, and waiting for one would return at once.
  if (!client->WaitLoads(2)) return false;
  times.reload.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  // Closing happens after both times are recorded and so enters neither figure.
  RunOnUi([&] { browser->GetHost()->CloseBrowser(true); });
  client->WaitClosed();
  return true;
}

// Sorts its own copy. With 30 runs it takes element 15, the upper of the two middle values; no
// values give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  orvik::testing::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = PageFiles();
  WriteZip(dir.path() / "orvik-client.pak", files);
  std::ofstream(dir.path() / "orvik-hybrid") << "bench";
  // The archive and the module path are both in place before the UI thread registers the client
  // scheme handler.
  winstub::SetModuleFileNameOverride((dir.path() / "orvik-hybrid").wstring());

  orvik::testing::LoopbackHttpServer server;
  for (const auto& [name, contents] : files) {
    std::string type = name.find(".js") != std::string::npos    ? "text/javascript"
                       : name.find(".png") != std::string::npos ? "image/png"
                                                                : "text/html";
    // The server gets the same names and contents as the archive, so both addresses deliver the
    // same page.
    server.Serve("/" + name, orvik::testing::LoopbackHttpServer::Response{200, type, contents, {}});
  }

  std::promise<bool> started;
  std::thread ui([&started] {
    CefSettings settings;
    settings.no_sandbox = 1;
    bool ok = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);
    // Registered before started is set, so the main thread cannot request the archive's address
    // too early.
    if (ok) client::RegisterClientSchemeHandler();
    started.set_value(ok);
    if (!ok) return;
    CefRunMessageLoop();
    CefShutdown();
  });
  if (!started.get_future().get()) {
    std::fprintf(stderr, "the embedded browser did not start\n");
    // After a failed start the thread has already left its function, so joining needs no call to
    // quit the loop.
    ui.join();
    return 1;
  }

  Times archive, http;
  const std::string archive_url = "http://orvik-client/bench/index.html";
  const std::string http_url = server.Url("/bench/index.html");
  bool ok = true;
  // Warm-up of both paths, then alternating runs so both see the same machine load.
  Times warmup;
  // These times are thrown away, which keeps one-time start-up costs out of the medians.
  ok = Measure(archive_url, warmup) && Measure(http_url, warmup);
  // Stops at the first failure. Medians are therefore printed only when both addresses have
  // completed all 30 runs.
  for (int i = 0; ok && i < kRuns; ++i) ok = Measure(archive_url, archive) && Measure(http_url, http);

  // Has to come before the join, as the UI thread stays in its message loop until told to quit.
  CefQuitMessageLoop();
  ui.join();
  if (!ok) {
    std::fprintf(stderr, "a page did not load\n");
    return 1;
  }
  size_t bytes = 0;
  for (const auto& f : files) bytes += f.second.size();
  std::printf("archive host vs loopback HTTP: page with %d scripts and %d pictures (%zu bytes), %d runs\n", kScripts,
              kPictures, bytes, kRuns);
  double af = Median(archive.first), ar = Median(archive.reload), hf = Median(http.first), hr = Median(http.reload);
  // Below 1 the archive is faster: 12 ms against 10 ms prints a ratio of 1.20.
  std::printf("  first load: archive %.2f ms, http %.2f ms, ratio %.2f\n", af, hf, af / hf);
  std::printf("  reload:     archive %.2f ms, http %.2f ms, ratio %.2f\n", ar, hr, ar / hr);
  return 0;
}
