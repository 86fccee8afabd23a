// Doubles and peers for the native-service tests: a browser whose main frame records the process messages sent to its renderer, and a
// plug-in peer on loopback TCP.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/tests/fake_main_context.h"
#include "include/cef_browser.h"
#include "browser/tests/inert_frame.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "testing/eventually.h"

namespace orvik::testing {

// Holds plain copies of a message's name and text arguments, so a test can inspect them on its own
// thread without touching the CEF message.
struct SentMessage {
  std::string name;
  std::vector<std::string> strings;  // string arguments in order (others as "")
};

// Stands in for a page's main frame and notes what it is asked to do instead of doing it. The
// three record lists are guarded by mutex_, and the readers return copies, so a test may look
// while another thread is still sending.
class RecordingFrame : public orvik::testing::InertFrame {
 public:
  void ExecuteJavaScript(const CefString& code, const CefString& url, int line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    executed_.push_back({code.ToString(), url.ToString(), line});
  }
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return ""; }
  CefString GetIdentifier() override { return "main"; }
  CefString GetURL() override { return url_; }
  // Code under test that goes from the frame back to its browser gets null here, as this frame
  // keeps no link to its RecordingBrowser.
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
    // The copy is built before the lock is taken, so the mutex covers only the change to the
    // lists. A non-string argument still takes a place: (5, "a") is stored as "", "a", and
    // positions stay those of the message.
    SentMessage sent{message->GetName().ToString(), {}};
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    for (size_t i = 0; i < args->GetSize(); ++i)
      sent.strings.push_back(args->GetType(i) == VTYPE_STRING ? args->GetString(i).ToString() : "");
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(std::move(sent));
    if (keep_messages) messages_.push_back(message);
  }
  // With keep_messages, the messages as sent, with arguments of every type; for a sender on the
  // test's own thread (a message's values are not to be shared between threads).
  bool keep_messages = false;
  std::vector<CefRefPtr<CefProcessMessage>> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  std::vector<SentMessage> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // The first arguments of the "execute_javascript" messages.
  std::vector<std::string> scripts() {
    // Goes through sent(), which locks and copies. Taking mutex_ here as well would deadlock,
    // since std::mutex cannot be locked twice by one thread.
    std::vector<std::string> out;
    for (const SentMessage& m : sent())
      if (m.name == "execute_javascript" && !m.strings.empty()) out.push_back(m.strings[0]);
    return out;
  }
  // Empties the three records only; keep_messages and url_ keep their values.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
    messages_.clear();
    executed_.clear();
  }
  struct Executed {
    std::string code, url;
    int line;
  };
  std::vector<Executed> executed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return executed_;
  }
  // Not covered by mutex_, so change it only while no other thread can call GetURL.
  std::string url_ = "https://app.orvik.test/talk";

 private:
  std::mutex mutex_;
  std::vector<SentMessage> sent_;
  std::vector<CefRefPtr<CefProcessMessage>> messages_;
  std::vector<Executed> executed_;
  IMPLEMENT_REFCOUNTING(RecordingFrame);
};

// A browser with a single frame: each frame lookup returns that same RecordingFrame, whatever
// identifier or name is asked for. Messages sent through any of these lookups therefore end up in
// one record.
class RecordingBrowser : public CefBrowser {
 public:
  explicit RecordingBrowser(int id = 1) : id_(id), frame_(new RecordingFrame()) {}
  bool IsValid() override { return true; }
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return loading_; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  // Identity is the object's address, so two browsers created with the same id still count as
  // different.
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return frame_; }
  CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString&) override { return frame_; }
  CefRefPtr<CefFrame> GetFrameByName(const CefString&) override { return frame_; }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<CefString>& ids) override { ids = {"main"}; }
  void GetFrameNames(std::vector<CefString>& names) override { names = {""}; }

  // The pointer is borrowed: it stays valid only as long as something, normally this browser,
  // holds a reference to the frame.
  RecordingFrame* frame() { return frame_.get(); }
  // Atomic so that a test can switch the loading state while another thread asks IsLoading.
  std::atomic<bool> loading_{false};

 private:
  int id_;
  CefRefPtr<RecordingFrame> frame_;
  IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// A plug-in on 127.0.0.1: accepts connections one at a time, collects their lines and sends
// what a test asks.
class FakePlugin {
 public:
  // With port 0 the system picks a free port. A fixed port may be taken already, so a caller
  // passing one should check bound() before relying on the peer.
  explicit FakePlugin(std::uint16_t port = 0) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bound_ = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(listen_fd_, 4) == 0;
    // Asks the socket for its real address, because with port 0 the number is known only after the
    // bind.
    socklen_t size = sizeof(addr);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket and port fields are set and no longer change.
    thread_ = std::thread([this] { Run(); });
  }
  ~FakePlugin() {
    // The order matters: the flag ends the loops, the shutdown wakes a waiting poll, and only
    // after the join are the descriptors closed, so the thread never works on a closed or reused
    // number.
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_ >= 0) ::close(client_);
  }
  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }
  void Send(const std::string& bytes) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the descriptor is read under the lock. A send that blocks because the peer does not
      // read would otherwise hold up lines() and the other readers. Without a client the bytes are
      // dropped.
      fd = client_;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise SIGPIPE
    // would end the test process.
    if (fd >= 0) (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // From now on nothing more is read: what the other end sends piles up in the socket.
  void StopReading() { reading_ = false; }
  // Ends the current connection from the plug-in's side.
  void Hangup() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shut down but not closed: Run still uses the descriptor, sees the end of the stream in recv
    // and returns to accepting.
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
  }
  bool WaitForLines(std::size_t count, int timeout_ms = 10000) {
    return Eventually([&] { return lines().size() >= count; }, std::chrono::milliseconds(timeout_ms));
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 100 ms limit lets the loop notice stop_ even when nobody connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A finished client's descriptor is kept until the next connection replaces it or the
        // destructor closes it.
        if (client_ >= 0) ::close(client_);
        client_ = fd;
        ++connections_;
      }
      // Belongs to one connection, so an unfinished line is dropped when that connection ends.
      std::string buffer;
      char chunk[4096];
      while (!stop_) {
        // The connection stays open but unread, and the short sleep avoids a busy loop while still
        // watching stop_.
        if (!reading_) {
          ::poll(nullptr, 0, 50);
          continue;
        }
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one: "a\nb\nc" yields "a" and "b" and keeps
        // "c" until its newline arrives.
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(buffer.substr(0, nl));
          buffer.erase(0, nl + 1);
        }
      }
    }
  }

  int listen_fd_ = -1;
  bool bound_ = false;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
  std::thread thread_;
  std::mutex mutex_;
  int client_ = -1;
  int connections_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace orvik::testing
