// One ZeroMQ PAIR endpoint of the camera link, with its send queue and its three threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <spdlog/logger.h>
#include <zmq.hpp>

#include "camera_message.h"
#include "message_queue.h"

namespace orvikCamera::implementation {

class CommunicationManagerBase {
 public:
  using Callback = std::function<void()>;

  enum Role : int {
    kRoleConnect = 0,
    kRoleBind = 1,
  };

  // Set-ups that may fail before the endpoint gives up, and the pause after each failure.
  static constexpr int kMaxSetupFailures = 10;
  static constexpr int kRetryDelayMs = 500;

  CommunicationManagerBase(const CommunicationManagerBase&) = delete;
  CommunicationManagerBase& operator=(const CommunicationManagerBase&) = delete;

  virtual void SetOnConnected(Callback callback);
  virtual void SetOnDisconnected(Callback callback);
  virtual void Send(const CameraMessage& message);
  virtual bool IsDisposed();
  virtual void OnMessage(const CameraMessage& message);
  virtual void OnConnected();
  virtual void OnDisconnected();
  virtual void ClearQueues();
  // Stops and joins every thread of the endpoint. Not from the communication thread: a callback
  // must neither dispose the endpoint nor drop the last reference to it.
  virtual void Dispose();

  const std::string& GetEndpoint() const { return m_endpoint; }
  bool IsConnected() const { return m_connected; }
  // True once the communication thread has ended after too many failed set-ups.
  bool HasGivenUp() const { return m_gaveUp; }
  const std::shared_ptr<spdlog::logger>& GetLogger() const { return m_logger; }

  // The address the main socket binds: ZeroMQ on Linux takes "localhost" in a bind address as
  // an interface name, so the loopback address stands in for it.
  static std::string BindAddress(const std::string& endpoint);

 protected:
  // Starts the communication thread, which waits until Start is called. With an empty logger
  // the process-wide camera logger is created with `name` and used.
  CommunicationManagerBase(std::string endpoint, Role role, std::shared_ptr<spdlog::logger> logger,
                           const std::string& name);
  // Disposes when still running. A derived endpoint disposes in its own destructor, before its
  // members go.
  ~CommunicationManagerBase();

  // Lets the communication thread run; called once the most derived object is complete.
  void Start();

  // During OnMessage: the descriptor of the connection the message came in on (-1 if unknown).
  int MessageSourceDescriptor() const { return m_messageSource; }

  MessageQueue m_sendQueue;

 private:
  struct Stack;

  void CommunicationThread();
  void NotifierThread();
  bool MonitorThread();
  bool RunStack();
  bool CreateStack(Stack& stack);
  void WaitForMonitor(Stack& stack);
  void Flush(zmq::socket_t& socket);
  // Hands a bounded batch of the records waiting on `socket` to OnMessage; returns how many
  // messages it took.
  int ReceiveWaiting(zmq::socket_t& socket);
  void WakeNotifier();
  void CloseZeroLinger(zmq::socket_t& socket, int lingerMs = 0);
  void Log(spdlog::level::level_enum level, const char* text);
  void LogError(const char* text, const char* detail);
  bool IsCommunicationThread() const;

  const std::string m_endpoint;
  const Role m_role;
  std::shared_ptr<spdlog::logger> m_logger;

  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_disposed{false};
  std::atomic<bool> m_disposing{false};
  std::atomic<bool> m_running{true};
  std::atomic<bool> m_gaveUp{false};
  int m_messageSource = -1;  // communication thread only

  std::thread m_commThread;
  std::thread m_notifierThread;
  std::atomic<bool> m_notifierRun{false};
  std::atomic<bool> m_monitorRun{false};
  std::unique_ptr<zmq::context_t> m_context;  // owned by the communication thread

  std::mutex m_notifierMutex;
  std::condition_variable m_notifierCv;
  bool m_pending = false;

  std::mutex m_flushedMutex;
  std::condition_variable m_flushedCv;
  bool m_flushed = false;

  std::mutex m_startMutex;  // start latch and the pause between set-ups
  std::condition_variable m_startCv;
  bool m_started = false;

  std::mutex m_callbackMutex;
  Callback m_onConnected;
  Callback m_onDisconnected;
};

}  // namespace orvikCamera::implementation
