// One TCP connection to the application's Stream Deck plug-in: handshake, newline-ended JSON
// lines in both directions, and the message table of the plug-in's functions.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "browser/sd_message.h"
#include "include/cef_browser.h"
#include "include/cef_values.h"

namespace client {
class MainContext;
}

namespace orvik {

class sdConnection {
 public:
  sdConnection(asio::io_context& io_context, client::MainContext* context);
  virtual ~sdConnection();
  sdConnection(const sdConnection&) = delete;
  sdConnection& operator=(const sdConnection&) = delete;

  // Listener operations, called by the connection on itself.
  virtual void OnMessage(const std::string& line);
  virtual void OnOpen();
  virtual void OnClose();
  virtual void OnFail(std::error_code error);

  // Connects and sends the handshake; a failed name resolution throws std::system_error "resolve".
  void Open(const std::string& host, const std::string& port);
  // Closes the socket, stops the reader and calls OnClose; std::system_error "close" on failure.
  void Close();
  // Queues the text as it is (the caller ends it with "\n") for the writer thread; nothing while
  // not connected. Never blocks: a plug-in that lets too much pile up unread fails the connection.
  void SendLine(const std::string& text);

  std::error_code GetErrorCode() const;
  bool IsConnected() const { return connected_; }
  std::uint16_t GetAuthorizationState() const { return authorization_state_; }
  // 0 no handshake answer, 1 accepted, 2 refused.
  int CheckHandshake(const std::string& line);
  void SignalHandshakeAnswered();

  // Messages (Stream Deck message table).
  std::shared_ptr<sdMessage> FindMessage(std::int32_t kind);
  std::shared_ptr<sdMessage> FindMessageByUniqueId(const std::string& id);
  std::shared_ptr<sdMessage> FindMessageByContext(const std::string& context);
  std::shared_ptr<sdMessage> HandlePluginMessage(const std::string& line);
  void RequestAllProperties(client::MainContext* context);
  void HandleWebAppResponse(const std::string& call_id, const std::string& json_text);
  void SendPropertyToPlugin(const std::string& name, CefRefPtr<CefValue> value);

  // The connection that is authorized, or none. Hooks use it only while holding the lock, so a
  // connection that starts closing is never touched by them.
  static std::recursive_mutex& CurrentLock();
  static sdConnection* Current();

 private:
  void ReadLoop();
  void WriteLoop();
  void StopWriter();
  void HandshakeTimeout();
  void SetCurrent(bool current);

  client::MainContext* const context_;
  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  std::thread reader_;
  std::atomic<bool> reader_running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> authorized_{false};
  std::atomic<std::uint16_t> authorization_state_{0};
  bool answered_ = false;
  std::mutex handshake_mutex_;
  std::condition_variable handshake_cv_;
  std::thread timeout_;
  mutable std::mutex error_mutex_;
  std::error_code error_;
  // Lines waiting for the writer thread.
  std::thread writer_;
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writer_stop_ = false;
  // Serialises the message table between the reader thread and the UI thread's hooks.
  std::recursive_mutex messages_mutex_;
  sdMessageTable table_;
  std::shared_ptr<sdMessage> empty_;
};

// Entry points of the bridge dispatcher, on the UI thread.
class StreamDeckBridgeHooks {
 public:
  static void OnBridgeInitialized(CefRefPtr<CefBrowser> browser);
  static void OnNativeCallback(CefRefPtr<CefBrowser> browser, const std::string& call_id, const std::string& json);
  static void OnPropertyChanged(CefRefPtr<CefBrowser> browser, const std::string& key, CefRefPtr<CefValue> value);
  static void OnShowMiniRemote(CefRefPtr<CefBrowser> browser);
  static void OnHideMiniRemote(CefRefPtr<CefBrowser> browser);
  static void OnEnterBroadcastMode(CefRefPtr<CefBrowser> browser);
  static void OnExitBroadcastMode(CefRefPtr<CefBrowser> browser);
  static void OnStageRenderingStarted(CefRefPtr<CefBrowser> browser);
  static void OnStageRenderingStopped(CefRefPtr<CefBrowser> browser);

  static bool IsBridgeInitialized();
  // Back to "not initialized" (tests only start the process once).
  static void ResetForTesting();
};

// "[streamdeck] " and the text, at info level, through the activity logger of the main context.
void StreamDeckLog(const std::string& text);

}  // namespace orvik
