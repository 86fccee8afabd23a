// Round trips of the native bridge on a real page, in one run:
// - raw: a process message from the browser to the renderer and straight back, the next one
//   leaving when the answer arrives;
// - bridge call: enumerateScreenshareMedia from the page, answered by the dispatcher, its
//   callback in the page starting the next call (the interval between two requests at the
//   browser is one whole page -> browser -> page round trip);
// - burst: many calls at once from one page, every callback checked for loss and order;
// - evaluation: NativeCallbackRegistry::Evaluate until its completion.
// Run under xvfb-run; prints median, p95 and calls per second. The page runs on the web engine,
// the renderer side in its web process (bridge_bench_renderer.so).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "browser/app_settings.h"
#include "browser/bridge_dispatcher.h"
#include "browser/main_context_impl.h"
#include "browser/native_callback_registry.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_command_line.h"
#include "include/cef_response.h"
#include "include/cef_scheme.h"
#include "include/wrapper/cef_closure_task.h"
#include "testing/scoped_known_folders.h"

namespace {

using Clock = std::chrono::steady_clock;

// The page drives itself once a start function is called. startChain(3) makes three calls, each
// from the callback of the one before, and the fourth entry into next reports 'chain'. startBurst
// issues all its calls in one loop and compares each callback's index with the last one seen; a
// single callback out of turn turns the report into -1. 'ready' comes last, when both functions
// exist.
constexpr char kPage[] = R"(<html><body><script>
  var n = 0, total = 0;
  function next() { if (n++ < total) enumerateScreenshareMedia(true, true, next); else orvik_propertyChanged('chain', total); }
  window.startChain = function (count) { n = 0; total = count; next(); };
  window.startBurst = function (count) {
    var received = 0, last = -1, ordered = true;
    for (var i = 0; i < count; i++) (function (i) {
      enumerateScreenshareMedia(true, true, function () {
        if (i !== last + 1) ordered = false;
        last = i;
        if (++received === count) orvik_propertyChanged('burst', ordered ? received : -1);
      });
    })(i);
  };
  orvik_propertyChanged('ready', 1);
</script></body></html>)";

// Serves kPage for one request. The factory makes a new handler each time, because offset_ holds
// how far this response has been read.
class PageHandler : public CefResourceHandler {
 public:
  bool Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) override {
    handle_request = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("text/html");
    length = static_cast<int64_t>(std::strlen(kPage));
  }
  bool Read(void* out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback>) override {
    const std::size_t size = std::strlen(kPage);
    const std::size_t n = std::min(size - offset_, static_cast<std::size_t>(bytes_to_read));
    bytes_read = static_cast<int>(n);
    // Zero bytes together with false ends the response; until then each call copies at most what
    // the caller's buffer holds.
    if (n == 0) return false;
    std::memcpy(out, kPage + offset_, n);
    offset_ += n;
    return true;
  }
  void Cancel() override {}

 private:
  std::size_t offset_ = 0;
  IMPLEMENT_REFCOUNTING(PageHandler);
};

class PageFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new PageHandler();
  }
  IMPLEMENT_REFCOUNTING(PageFactory);
};

class Client : public CefClient, public CefLifeSpanHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { Signal([&] { closed = true; }); }

  // Pongs are counted and answered here and go no further. Every other message is at most noted
  // and then handed to the dispatcher, so a timed bridge call includes the real work of answering
  // it.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    if (name == "bench_pong") {
      // Chained as the page chains its calls: the next ping leaves at the pong's arrival.
      bool more = false;
      Signal([&] {
        ++pongs;
        pong_arrivals.push_back(Clock::now());
        // Decided under the lock, while the send waits until it is released. With pings_wanted at
        // 201, Run sends the first ping, pongs 1 to 200 each send another, and pong 201 ends the
        // chain.
        more = pongs < pings_wanted;
      });
      if (more) frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("bench_ping"));
      return true;
    }
    if (name == "enumerateScreenshareMedia") {
      // No wake-up is needed here: Run waits for the page's report at the end of the chain, and
      // reads the arrivals only after it.
      std::lock_guard<std::mutex> lock(mutex);
      arrivals.push_back(Clock::now());
    } else if (name == "propertyChanged") {
      const std::string property = message->GetArgumentList()->GetString(0).ToString();
      const double value = message->GetArgumentList()->GetDouble(1);
      Signal([&] { reports.emplace_back(property, value); });
    }
    bool editable = false;
    return client::DispatchBridgeMessage(nullptr, editable, browser, frame, source, message);
  }

  // Applies the change under the mutex and then wakes the waiters, so a waiter cannot miss a
  // change between testing its condition and going to sleep.
  template <typename F>
  void Signal(F change) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      change();
    }
    changed.notify_all();
  }
  template <typename P>
  bool WaitUntil(P done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), done);
  }

  std::mutex mutex;
  std::condition_variable changed;
  int pongs = 0;
  int pings_wanted = 0;
  std::vector<Clock::time_point> pong_arrivals;
  bool closed = false;
  std::vector<Clock::time_point> arrivals;
  // Grows for the whole run and is not cleared between batches, so waiting for a report means
  // waiting for its running count.
  std::vector<std::pair<std::string, double>> reports;
  IMPLEMENT_REFCOUNTING(Client);
};

// Runs fn on the UI thread and blocks until it has finished, which is why the task may capture
// locals by reference. Calling it from the UI thread would deadlock: the task could not start
// while its own thread waits.
void OnUi(std::function<void()> fn) {
  std::promise<void> done;
  CefPostTask(TID_UI, base::OnceClosure([&] {
    fn();
    done.set_value();
  }));
  done.get_future().wait();
}

struct Figures {
  double median_us, p95_us, per_second;
};

// Takes a copy to sort and needs at least one value. For 2000 samples the median is element 1000
// and the p95 element 1900. The rate comes from the mean, not the median: 2000 samples adding up
// to 500000 us give 4000 per second.
Figures Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 95 / 100)], 1e6 * us.size() / sum};
}

void Print(const char* what, const Figures& f) {
  std::printf("%-34s median %8.1f us   p95 %8.1f us   %9.0f per second\n", what, f.median_us, f.p95_us,
              f.per_second);
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Runs on the main thread, as it blocks on work done by the UI thread. Returns 0 only if the burst
// came back complete and in order.
int Run(CefRefPtr<Client> client, int rounds) {
  CefRefPtr<CefBrowser> browser;
  OnUi([&] {
    browser = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "http://orvik-client/bench.html",
                                                CefBrowserSettings(), CefDictionaryValue::Create(), nullptr);
  });
  // The first report is the page's 'ready'; before it, startChain and startBurst might not be
  // defined yet.
  if (!client->WaitUntil([&] { return !client->reports.empty(); })) {
    std::fprintf(stderr, "the page did not start\n");
    return 1;
  }

  // Returns before the script has run, so the task holds its own copies of the browser and the
  // text.
  auto run_script = [&](const std::string& script) {
    CefPostTask(TID_UI, base::OnceClosure([browser, script] {
      browser->GetMainFrame()->ExecuteJavaScript(script, browser->GetMainFrame()->GetURL(), 0);
    }));
  };
  // Takes no lock itself, since it serves as a condition for WaitUntil, which already holds the
  // mutex.
  auto reported = [&](const std::string& name, std::size_t count) {
    std::size_t n = 0;
    for (auto& r : client->reports) n += r.first == name;
    return n >= count;
  };

  // Raw round trips and chained bridge calls, in alternating batches so that both meet the
  // same load of the machine.
  const int batches = 10;
  // 2000 rounds make 200 per batch. At the minimum of 20 rounds, the floor of 10 still leaves 100
  // samples of each kind.
  const int per_batch = std::max(10, rounds / batches);
  std::vector<double> raw, calls;
  for (int batch = 0; batch < batches; ++batch) {
    {
      std::lock_guard<std::mutex> lock(client->mutex);
      client->pongs = 0;
      // One more than the samples wanted, because intervals lie between arrivals: 201 pongs give
      // 200 round trips.
      client->pings_wanted = per_batch + 1;
      client->pong_arrivals.clear();
    }
    CefPostTask(TID_UI, base::OnceClosure([browser] {
      browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("bench_ping"));
    }));
    client->WaitUntil([&] { return client->pongs == per_batch + 1; });
    {
      std::lock_guard<std::mutex> lock(client->mutex);
      for (std::size_t i = 1; i < client->pong_arrivals.size(); ++i)
        raw.push_back(Micros(client->pong_arrivals[i] - client->pong_arrivals[i - 1]));
      // Emptied before the chain starts, so that no interval spans the pings in between or the
      // previous batch.
      client->arrivals.clear();
    }
    run_script("startChain(" + std::to_string(per_batch + 1) + ");");
    // Reports add up over the batches: batch 0 waits for the first 'chain', batch 9 for the tenth.
    client->WaitUntil([&] { return reported("chain", batch + 1); });
    std::lock_guard<std::mutex> lock(client->mutex);
    for (std::size_t i = 1; i < client->arrivals.size(); ++i)
      calls.push_back(Micros(client->arrivals[i] - client->arrivals[i - 1]));
  }
  const Figures raw_figures = Summarise(raw);
  const Figures bridge = Summarise(calls);
  Print("raw process-message round trip", raw_figures);
  Print("bridge call (page -> browser -> page)", bridge);

  // A burst from one page.
  const int burst = 5000;
  {
    std::lock_guard<std::mutex> lock(client->mutex);
    client->arrivals.clear();
  }
  // The clock covers the whole burst, from posting the script to the page's final report reaching
  // this thread.
  const auto burst_start = Clock::now();
  run_script("startBurst(" + std::to_string(burst) + ");");
  client->WaitUntil([&] { return reported("burst", 1); });
  const double burst_us = Micros(Clock::now() - burst_start);
  // Stays 0 if no report arrives in time and becomes -1 if the order broke; neither equals the
  // burst size, so both count as failure.
  double burst_result = 0;
  for (auto& r : client->reports)
    if (r.first == "burst") burst_result = r.second;
  std::printf("%-34s %d calls in %.1f ms: %.0f calls per second, %s\n", "burst of calls from one page", burst,
              burst_us / 1000, burst * 1e6 / burst_us,
              burst_result == burst ? "none lost or reordered" : "LOST OR REORDERED");

  // Awaited evaluations.
  auto registry = client::MainContext::Get()->GetPendingScriptResults();
  std::vector<double> evaluations;
  // A quarter of the rounds, 500 by default and 5 at the minimum, so Summarise gets at least one
  // value.
  for (int i = 0; i < rounds / 4; ++i) {
    std::promise<void> done;
    const auto start = Clock::now();
    registry->Evaluate(browser, L"return 1;", [&](const std::wstring&) { done.set_value(); });
    // Waiting here keeps the evaluations from overlapping, and keeps done alive until the callback
    // that refers to it has run.
    done.get_future().wait();
    evaluations.push_back(Micros(Clock::now() - start));
  }
  Print("awaited evaluation round trip", Summarise(evaluations));
  std::printf("bridge call / raw round trip (median): %.2f\n", bridge.median_us / raw_figures.median_us);

  OnUi([&] { browser->GetHost()->CloseBrowser(true); });
  // Run returns only after the browser has closed or the wait has run out, because main then ends
  // the message loop.
  client->WaitUntil([&] { return client->closed; });
  return burst_result == burst ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // In a CEF child process this call does that process's whole work and returns its exit code. The
  // main process gets a negative value and carries on.
  const int code = CefExecuteProcess(CefMainArgs(argc, argv), nullptr, nullptr);
  if (code >= 0) return code;
  const int rounds = argc > 1 ? std::max(20, std::atoi(argv[1])) : 2000;
  // The web processes load the renderer side from the library beside this program, unless the
  // environment names another.
  if (!std::getenv("ORVIK_RENDERER_MODULE")) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // The last argument, 0, keeps an existing value. If the link cannot be read, the variable
    // stays unset.
    if (!error) setenv("ORVIK_RENDERER_MODULE", (self.parent_path() / "bridge_bench_renderer.so").c_str(), 0);
  }

  orvik::testing::ScopedKnownFolders folders;
  orvik::AppSettings::ResetFilePathForTesting();
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString("orvik-hybrid.exe --use-native");
  auto context = std::make_unique<client::MainContextImpl>(line, true, "bench", nullptr);

  std::promise<bool> started;
  // CEF is initialised, run and shut down on this one thread, which becomes its UI thread and
  // leaves the main thread free to block.
  std::thread ui([&] {
    CefSettings settings;
    settings.no_sandbox = 1;
    bool ok = CefInitialize(CefMainArgs(), settings, nullptr, nullptr) &&
              CefRegisterSchemeHandlerFactory("http", "orvik-client", new PageFactory());
    started.set_value(ok);
    if (!ok) return;
    CefRunMessageLoop();
    CefShutdown();
  });
  int result = 1;
  if (started.get_future().get()) result = Run(new Client(), rounds);
  CefQuitMessageLoop();
  ui.join();
  // Released only after the join, when the UI thread no longer runs anything that could use the
  // context.
  context.reset();
  return result;
}
