/*
 * Keeps one ZeroMQ PAIR connection alive and carries fixed-size records over it. Send only queues
 * a record and sets a flag; the notifier thread turns that flag into an inproc message, which
 * wakes the communication thread from its poll. That thread alone uses the main socket: it runs
 * one set-up after another, each with a new context, notifier and monitor, and flushes and
 * receives only while connected. The monitor relays the main socket's connection events, which
 * drive the connected state and the callbacks. Start must be called before anything runs, and
 * Dispose clears the running flag before it wakes and joins the threads.
 */
#include "communication_manager_base.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "camera_log.h"

namespace orvikCamera::implementation {
namespace {

constexpr const char* kNotifierAddress = "inproc://sendQueueNotifier.rep";
constexpr const char* kEventsAddress = "inproc://connectionEvents.rep";
constexpr const char* kMonitorAddress = "inproc://monitor.rep";

// Event numbers as libzmq defines them for socket monitors. They arrive as the first 16 bits of an
// event's first frame and are relayed in that same form.
constexpr std::uint16_t kEventConnected = 1;
constexpr std::uint16_t kEventBindFailed = 16;
constexpr std::uint16_t kEventAccepted = 32;
constexpr std::uint16_t kEventDisconnected = 512;
constexpr std::uint16_t kEventMonitorStopped = 1024;

// How long the stack waits for its monitor after closing the main socket before it shuts the
// context down to free a monitor that never saw the stop event.
constexpr auto kMonitorGrace = std::chrono::seconds(2);
// Linger of the main socket when the endpoint is disposed while connected, so that records
// flushed just before leave the process; closing returns as soon as they are out.
constexpr int kDisposeLingerMs = 1000;
// How long Dispose waits for the communication thread to hand queued records to the socket.
constexpr auto kDisposeFlushWait = std::chrono::milliseconds(1000);
// A full batch also tells the disconnect path that more records may be waiting, so ReceiveWaiting
// must return exactly this number when it stops at the limit.
constexpr int kReceiveBatch = 256;
constexpr std::int64_t kMaxMessageBytes = 64 * 1024;

}  // namespace

// What one set-up owns on the communication thread. The sockets are optional so that the clean-up
// after an exception can pass over those that were not created yet.
struct CommunicationManagerBase::Stack {
  std::optional<zmq::socket_t> main;
  std::optional<zmq::socket_t> events;
  std::optional<zmq::socket_t> notifier;
  std::future<bool> monitor;
};

// The thread starts in the body, when all members exist, and then blocks on the start latch.
// Without the latch it could call virtual methods before the derived object is complete.
CommunicationManagerBase::CommunicationManagerBase(std::string endpoint, Role role,
                                                   std::shared_ptr<spdlog::logger> logger,
                                                   const std::string& name)
    : m_endpoint(std::move(endpoint)), m_role(role), m_logger(std::move(logger)) {
  if (!m_logger) {
    CameraLog::CreateLogger(name);
    m_logger = CameraLog::GetLogger();
  }
  try {
    m_commThread = std::thread(&CommunicationManagerBase::CommunicationThread, this);
  } catch (const std::system_error&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

// By now the derived part is gone, so the virtual call runs this class's Dispose and ClearQueues.
// The join is needed because destroying a joinable std::thread ends the process.
CommunicationManagerBase::~CommunicationManagerBase() {
  if (!m_disposed && !m_disposing) Dispose();
  if (m_commThread.joinable()) m_commThread.join();
}

// The flag is set under the mutex so that a thread about to wait cannot miss it. Dispose calls
// this too, both to release a thread that was never started and to cut short the pause between
// set-ups.
void CommunicationManagerBase::Start() {
  {
    std::lock_guard<std::mutex> lock(m_startMutex);
    m_started = true;
  }
  m_startCv.notify_all();
}

std::string CommunicationManagerBase::BindAddress(const std::string& endpoint) {
  static const std::string kLocal = "//localhost:";
  const auto at = endpoint.find(kLocal);
  if (at == std::string::npos) return endpoint;
  return endpoint.substr(0, at) + "//127.0.0.1:" + endpoint.substr(at + kLocal.size());
}

// The communication thread copies the callback under this mutex and calls the copy after
// unlocking, so a callback may itself set callbacks without a deadlock.
void CommunicationManagerBase::SetOnConnected(Callback callback) {
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  m_onConnected = std::move(callback);
}

void CommunicationManagerBase::SetOnDisconnected(Callback callback) {
  std::lock_guard<std::mutex> lock(m_callbackMutex);
  m_onDisconnected = std::move(callback);
}

// Touches no socket, since ZeroMQ sockets must not be shared between threads. The flag is cleared
// after the push; if Flush drained the queue in between, the wake-up below leads to another Flush
// that sets it again.
void CommunicationManagerBase::Send(const CameraMessage& message) {
  m_sendQueue.Push(message);
  {
    std::lock_guard<std::mutex> lock(m_flushedMutex);
    m_flushed = false;
  }
  WakeNotifier();
}

bool CommunicationManagerBase::IsDisposed() { return m_disposed; }

void CommunicationManagerBase::OnMessage(const CameraMessage&) {}
void CommunicationManagerBase::OnConnected() {}
void CommunicationManagerBase::OnDisconnected() {}

void CommunicationManagerBase::ClearQueues() { m_sendQueue.Clear(); }

// Calls made before the notifier thread gets to run merge into one wake-up, which is enough
// because Flush empties the whole queue.
void CommunicationManagerBase::WakeNotifier() {
  {
    std::lock_guard<std::mutex> lock(m_notifierMutex);
    m_pending = true;
  }
  m_notifierCv.notify_all();
}

bool CommunicationManagerBase::IsCommunicationThread() const {
  return std::this_thread::get_id() == m_commThread.get_id();
}

void CommunicationManagerBase::Log(spdlog::level::level_enum level, const char* text) {
  m_logger->log(level, fmt::format(fmt::runtime(text), m_endpoint));
}

void CommunicationManagerBase::LogError(const char* text, const char* detail) {
  m_logger->error(fmt::format(fmt::runtime(text), detail));
}

// The null check covers a socket that was never opened and one already closed, so the clean-up
// paths may call this twice on the same socket. The linger has to be set before the close, which
// is when it takes effect.
void CommunicationManagerBase::CloseZeroLinger(zmq::socket_t& socket, int lingerMs) {
  try {
    if (socket.handle() == nullptr) return;
    socket.set(zmq::sockopt::linger, lingerMs);
  } catch (const zmq::error_t& e) {
    // A socket of a context that is shutting down refuses options; closing it is still right.
    if (e.num() != ETERM) LogError("CloseZeroLinger ZeroMQ error occurred: {0}", e.what());
  }
  socket.close();
}

// The compare-exchange lets one caller through while a disposal is in progress; the others log and
// return without waiting for it to finish.
void CommunicationManagerBase::Dispose() {
  bool expected = false;
  if (m_disposed || !m_disposing.compare_exchange_strong(expected, true)) {
    Log(spdlog::level::info,
        "CommunicationBase instance is already marked as disposed or during disposing. Bind: {0}");
    return;
  }
  try {
    // Unconnected records have nowhere to go, so only a connected endpoint waits here. After the
    // time limit, disposal goes on with whatever is still queued.
    if (m_connected) {
      std::unique_lock<std::mutex> lock(m_flushedMutex);
      m_flushedCv.wait_for(lock, kDisposeFlushWait, [this] { return m_flushed; });
      m_flushed = false;
    }
    // Must come before both wake-ups: the start latch and the poll loop look at this flag when
    // they wake, and would go back to work if it were still set.
    m_running = false;
    Start();  // a thread still waiting to start sees running cleared and ends
    Log(spdlog::level::info, "CommunicationBase on dispose. Waking comm notifier thread. Bind: {0}");
    WakeNotifier();
    Log(spdlog::level::info, "CommunicationBase on dispose. Waiting for comm thread finish. Bind: {0}");
    if (m_commThread.joinable()) {
      // A thread cannot join itself. Giving m_disposing back lets another thread, or the
      // destructor, call Dispose again and do the join.
      if (IsCommunicationThread()) {
        m_logger->error("Dispose called on the communication thread; it cannot wait for itself.");
        m_disposing = false;
        return;
      }
      m_commThread.join();
    }
    Log(spdlog::level::info, "CommunicationBase on dispose. Cleaning buffers. Bind: {0}");
    // Done after the join, when the communication thread can no longer take records from the queue
    // or put one back.
    ClearQueues();
    m_disposed = true;
    Log(spdlog::level::info, "CommunicationBase disposed. Bind: {0}");
    m_disposing = false;
  } catch (...) {
    m_logger->error("Error during disposing...");
  }
}

// Each pass builds a context, runs one stack until it disconnects, fails or is disposed, and takes
// everything down again. A stack that ended normally is followed by the next at once; only a
// failed one is followed by a pause.
void CommunicationManagerBase::CommunicationThread() {
  {
    std::unique_lock<std::mutex> lock(m_startMutex);
    m_startCv.wait(lock, [this] { return m_started; });
  }
  // Reached when Dispose ran before Start: nothing has been created yet, so there is nothing to
  // clean up.
  if (!m_running) return;
  Log(spdlog::level::info, "Starting communication thread. Bind: {0}");
  int failures = 0;
  try {
    while (m_running) {
      m_context = std::make_unique<zmq::context_t>(1, 1023);
      Log(spdlog::level::info, "Creating communication notifier thread. Bind: {0}");
      // Set before the thread exists, because NotifierThread checks it first and would otherwise
      // end at once.
      m_notifierRun = true;
      m_notifierThread = std::thread(&CommunicationManagerBase::NotifierThread, this);
      Log(spdlog::level::info, "Starting communication stack... Bind: {0}");
      const bool succeeded = RunStack();
      Log(spdlog::level::info, "Communication stack finished. Beginning cleaning procedure... Bind: {0}");
      // The notifier can be blocked in two places: in a send, which the shutdown ends with ETERM,
      // or on its condition variable, which needs the cleared flag and the wake-up below. Both are
      // required before the join.
      m_context->shutdown();
      Log(spdlog::level::info, "Waking comm notifier thread. Bind: {0}");
      m_notifierRun = false;
      WakeNotifier();
      Log(spdlog::level::info, "Waiting for comm notifier thread to finish... Bind: {0}");
      m_notifierThread.join();
      Log(spdlog::level::info, "Comm notifier finished. Attempting to close context. Bind: {0}");
      // Closing a context blocks until all its sockets are closed, so this has to follow the
      // notifier's join; RunStack has closed the other sockets by then.
      m_context->close();
      m_context.reset();
      Log(spdlog::level::info, "Context closed. Bind: {0}");
      if (!succeeded) {
        ++failures;
        // The count runs over the thread's whole life. Failures 1 to 10 are each followed by a
        // pause of up to 500 ms; the 11th sets m_gaveUp and ends the thread.
        if (failures > kMaxSetupFailures) {
          m_gaveUp = true;
          Log(spdlog::level::err, "Retries count exceeded. Failed to setup communication stack. Bind: {0}");
          break;
        }
        {
          // Waits on the start condition instead of sleeping, so that Dispose, which clears
          // m_running and calls Start, ends the pause early.
          std::unique_lock<std::mutex> lock(m_startMutex);
          m_startCv.wait_for(lock, std::chrono::milliseconds(kRetryDelayMs), [this] { return !m_running; });
        }
        Log(spdlog::level::warn, "Failed to setup communication stack. Retrying... Bind: {0}");
      }
    }
  } catch (const std::exception& e) {
    LogError("Communication std error occurred: {0}", e.what());
  } catch (...) {
    m_logger->error("Communication unknow error");
  }
  // The notifier is still joinable here only if an exception left the loop above. It uses
  // *m_context, so it has to be joined before the context is reset.
  if (m_notifierThread.joinable()) {
    m_notifierRun = false;
    if (m_context) m_context->shutdown();
    WakeNotifier();
    m_notifierThread.join();
  }
  m_context.reset();
  m_connected = false;
  Log(spdlog::level::info, "Communication thread finished. Bind: {0}");
}

// Bridges a condition variable to a socket, because zmq_poll can wait on sockets but not on a
// condition variable.
void CommunicationManagerBase::NotifierThread() {
  zmq::socket_t push;
  try {
    push = zmq::socket_t(*m_context, zmq::socket_type::push);
    push.set(zmq::sockopt::linger, 0);
    push.bind(kNotifierAddress + m_endpoint);
    while (m_notifierRun) {
      {
        std::unique_lock<std::mutex> lock(m_notifierMutex);
        m_notifierCv.wait(lock, [this] { return m_pending; });
        // Cleared before the send, so a Send that comes in meanwhile sets it again and gets its
        // own wake-up.
        m_pending = false;
      }
      if (!m_notifierRun) break;
      // Blocking: a wake-up sent before the stack's puller is connected waits for it.
      const std::int32_t one = 1;
      if (!push.send(zmq::const_buffer(&one, sizeof(one)), zmq::send_flags::none)) break;
    }
  } catch (const zmq::error_t& e) {
    // ETERM is the context's own shut-down, the normal end of this thread.
    if (e.num() != ETERM) LogError("Notifier ZeroMQ error occurred: {0}", e.what());
    // Without its notifier the stack would sleep through new records. The shutdown makes its poll
    // fail, which ends the stack.
    m_context->shutdown();
  } catch (const std::exception& e) {
    LogError("Notifier std error occurred: {0}", e.what());
    m_context->shutdown();
  } catch (...) {
    m_logger->error("Notifier unknow error");
    m_context->shutdown();
  }
  CloseZeroLinger(push);
}

// Reads the main socket's events and relays them to the communication thread. Returns false only
// after an exception, which makes RunStack report a failed set-up; a disconnection or a stop event
// is a normal end.
bool CommunicationManagerBase::MonitorThread() {
  bool result = true;
  zmq::socket_t pair;
  zmq::socket_t relay;
  try {
    pair = zmq::socket_t(*m_context, zmq::socket_type::pair);
    relay = zmq::socket_t(*m_context, zmq::socket_type::push);
    pair.set(zmq::sockopt::linger, 0);
    relay.set(zmq::sockopt::linger, 0);
    relay.bind(kEventsAddress + m_endpoint);
    pair.connect(kMonitorAddress + m_endpoint);
    while (m_monitorRun) {
      zmq::message_t frame;
      if (!pair.recv(frame, zmq::recv_flags::none)) continue;
      // An event is two frames, number and address. The second is read and dropped here, or the
      // next pass would take the address for an event; the loop leaves through its breaks, as
      // frame itself does not change.
      while (frame.more()) {  // the address frame
        zmq::message_t rest;
        if (!pair.recv(rest, zmq::recv_flags::none)) break;
        if (!rest.more()) break;
      }
      if (frame.size() < sizeof(std::uint16_t)) continue;
      std::uint16_t event = 0;
      // Copied rather than cast, since the frame's data need not be aligned. The event's value
      // after these two bytes is not used.
      std::memcpy(&event, frame.data(), sizeof(event));
      // Events not named below are relayed as well, and RunStack ignores them.
      bool relayIt = true;
      bool stop = false;
      if (event == kEventConnected || event == kEventAccepted) {
        Log(spdlog::level::info, "Monitor: received connection. Bind: {0}");
      } else if (event == kEventDisconnected) {
        Log(spdlog::level::info, "Monitor received discconection. Bind: {0}");
        // One monitor serves one connection: RunStack leaves its loop on the relayed event, and
        // the next stack starts a new monitor.
        stop = true;
      } else if (event == kEventBindFailed) {
        Log(spdlog::level::warn, "Monitor: bind failed. Bind: {0}");
        relayIt = false;
        stop = true;
      } else if (event == kEventMonitorStopped) {
        Log(spdlog::level::info, "Monitor: Monitor stopped event received. Bind: {0}");
        relayIt = false;
        stop = true;
      }
      if (relayIt && !relay.send(zmq::const_buffer(&event, sizeof(event)), zmq::send_flags::none)) stop = true;
      if (stop) break;
    }
  } catch (const zmq::error_t& e) {
    LogError("Monitor ZeroMQ error occurred: {0}", e.what());
    m_context->shutdown();
    result = false;
  } catch (const std::exception& e) {
    LogError("Monitor std error occurred: {0}", e.what());
    m_context->shutdown();
    result = false;
  } catch (...) {
    m_logger->error("Monitor unknow error");
    m_context->shutdown();
    result = false;
  }
  Log(spdlog::level::info, "Monitor ending... Cleaning sockets... Bind: {0}");
  CloseZeroLinger(pair);
  CloseZeroLinger(relay);
  Log(spdlog::level::info, "Monitor successfully cleaned up. Bind: {0}");
  return result;
}

// Call after the main socket is closed, since that close is what sends the monitor its stop event.
// If the grace of 2 seconds runs out, the shutdown ends the monitor's receive with ETERM, and its
// result is then false.
void CommunicationManagerBase::WaitForMonitor(Stack& stack) {
  if (!stack.monitor.valid()) return;
  if (stack.monitor.wait_for(kMonitorGrace) != std::future_status::ready) {
    m_logger->warn(fmt::format("Monitor did not stop; shutting the context down. Bind: {}", m_endpoint));
    m_context->shutdown();
    stack.monitor.wait();
  }
}

// Returns true with all three sockets set up and the monitor running, or false with everything
// closed again. An exception from creating the sockets passes to RunStack, which cleans up.
bool CommunicationManagerBase::CreateStack(Stack& stack) {
  Log(spdlog::level::info, "Successfully created communication stack. Now : {0} is alive.");
  stack.main.emplace(*m_context, zmq::socket_type::pair);
  // The peer is any local process: a message announced larger than this ends its connection
  // before ZeroMQ allocates memory for it.
  stack.main->set(zmq::sockopt::maxmsgsize, kMaxMessageBytes);
  stack.events.emplace(*m_context, zmq::socket_type::pull);
  stack.notifier.emplace(*m_context, zmq::socket_type::pull);
  Log(spdlog::level::info, "Creating monitoring thread. Bind: {0}");
  const std::string monitorAddress = kMonitorAddress + m_endpoint;
  // Registered before bind or connect so that no early event is lost. The mask asks for all
  // events.
  if (zmq_socket_monitor(stack.main->handle(), monitorAddress.c_str(), 0xFFFF) != 0) {
    m_monitorRun = false;
    Log(spdlog::level::err, "Failed to create monitor socket. Bind: {0}");
    CloseZeroLinger(*stack.main);
    CloseZeroLinger(*stack.events);
    CloseZeroLinger(*stack.notifier);
    return false;
  }
  // Set before the launch, as the monitor's loop tests it on entry.
  m_monitorRun = true;
  stack.monitor = std::async(std::launch::async, &CommunicationManagerBase::MonitorThread, this);
  Log(spdlog::level::info, "Monitor thread created. Setting up sockets... Bind: {0}");
  try {
    stack.events->connect(kEventsAddress + m_endpoint);
    if (m_role == kRoleBind) {
      stack.main->bind(BindAddress(m_endpoint));
    } else {
      stack.main->connect(m_endpoint);
    }
    stack.notifier->connect(kNotifierAddress + m_endpoint);
    return true;
  } catch (const zmq::error_t& e) {
    m_logger->warn(fmt::format("ZeroMQ: {}", e.what()));
    Log(spdlog::level::err, "Failed to setup sockets. Cleaning up... Bind: {0}");
  }
  // The main socket goes first so that the monitor gets its stop event. The events socket stays
  // open until the monitor has ended, because a relay send with no puller connected would block.
  CloseZeroLinger(*stack.main);
  Log(spdlog::level::info, "On failed socket. Closed socket and waiting for monitor thread to finish... Bind: {0}");
  m_monitorRun = false;
  WaitForMonitor(stack);
  Log(spdlog::level::info, "On failed socket. Monitor thread finished. Returning... Bind: {0}");
  CloseZeroLinger(*stack.events);
  CloseZeroLinger(*stack.notifier);
  return false;
}

// Returns the monitor's result after an orderly end, and false when the set-up failed or an
// exception was caught. CommunicationThread counts each false as a failure.
bool CommunicationManagerBase::RunStack() {
  Stack stack;
  try {
    if (!CreateStack(stack)) return false;
    // The order matters: the loop below reads the results by index, 1 for events and 2 for the
    // notifier.
    zmq::pollitem_t items[3] = {
        {stack.main->handle(), 0, ZMQ_POLLIN, 0},
        {stack.events->handle(), 0, ZMQ_POLLIN, 0},
        {stack.notifier->handle(), 0, ZMQ_POLLIN, 0},
    };
    while (m_running) {
      // There is no timeout, so any change another thread makes, such as a queued record or a
      // cleared m_running, must be followed by WakeNotifier to be noticed.
      const int polled = zmq_poll(items, 3, -1);
      if (polled < 0) {
        // An interrupted poll is simply repeated. Other errors, such as ETERM after a shutdown by
        // the monitor or notifier, end the stack.
        if (zmq_errno() == EINTR) continue;
        break;
      }
      if (items[1].revents & ZMQ_POLLIN) {
        zmq::message_t event;
        if (stack.events->recv(event, zmq::recv_flags::dontwait) && event.size() >= sizeof(std::uint16_t)) {
          std::uint16_t number = 0;
          std::memcpy(&number, event.data(), sizeof(number));
          if (number == kEventConnected || number == kEventAccepted) {
            // Set before the callbacks so that they see IsConnected as true. The Flush further
            // down then runs in this same pass and sends what was queued before the connection.
            m_connected = true;
            OnConnected();
            Callback callback;
            {
              std::lock_guard<std::mutex> lock(m_callbackMutex);
              callback = m_onConnected;
            }
            if (callback) callback();
            Log(spdlog::level::info, "Communication stack received connection. Bind: {0}");
          } else if (number == kEventDisconnected) {
            // The records the peer sent before it left are in the socket already (ZeroMQ hands them
            // over before it reports the disconnection); they are read before the socket goes.
            if (m_connected) {
              // A full batch means there may be more. With 600 messages waiting the calls return
              // 256, 256 and 88, and the last one ends the loop.
              while (ReceiveWaiting(*stack.main) == kReceiveBatch) {
              }
            }
            m_connected = false;
            // Records not yet sent are dropped here, so they do not reach the next peer.
            ClearQueues();
            OnDisconnected();
            Callback callback;
            {
              std::lock_guard<std::mutex> lock(m_callbackMutex);
              callback = m_onDisconnected;
            }
            if (callback) callback();
            Log(spdlog::level::info, "Communication stack received disconnection. Bind: {0}");
            break;
          }
        }
      }
      if (items[2].revents & ZMQ_POLLIN) {
        // Every waiting wake-up is consumed, so that the notifier never blocks on a full pipe.
        zmq::message_t ignored;
        while (stack.notifier->recv(ignored, zmq::recv_flags::dontwait)) {
        }
      }
      // Until a connection is reported, outgoing records stay in the queue and incoming ones in
      // the socket.
      if (m_connected) {
        Flush(*stack.main);
        // A bounded batch per wake-up, so that a peer that never stops sending cannot starve the
        // events and the send queue; the poll returns at once while input remains.
        ReceiveWaiting(*stack.main);
      }
    }
    Log(spdlog::level::info, "Communication stack. Cleaning up... Closing main socket. Bind: {0}");
    // Only a disposal while connected lingers, for up to 1000 ms; after a disconnection there is
    // no peer left to take the records.
    CloseZeroLinger(*stack.main, (m_disposing && m_connected) ? kDisposeLingerMs : 0);
    Log(spdlog::level::info,
        "Communication stack. Main socket closed, waiting for monitor thread to finish... Bind: {0}");
    m_monitorRun = false;
    WaitForMonitor(stack);
    const bool result = stack.monitor.get();
    Log(spdlog::level::info, "Communication stack. Monitor thread finished. Closing remaining sockets... Bind: {0}");
    CloseZeroLinger(*stack.events);
    CloseZeroLinger(*stack.notifier);
    m_connected = false;
    Log(spdlog::level::info, "Successfully cleaned communication stack. Bind: {0}");
    return result;
  } catch (const zmq::error_t& e) {
    LogError("Communication ZeroMQ error occurred: {0}", e.what());
  } catch (const std::exception& e) {
    LogError("Communication std error occurred: {0}", e.what());
  } catch (...) {
    m_logger->error("Communication unknow error");
  }
  // After an exception the main socket may still be open, so no stop event can be relied on. The
  // shutdown comes first because it unblocks the monitor, which makes the wait without a time
  // limit end.
  m_context->shutdown();
  m_monitorRun = false;
  if (stack.monitor.valid()) stack.monitor.wait();
  for (auto* socket : {&stack.main, &stack.events, &stack.notifier}) {
    if (*socket) CloseZeroLinger(**socket);
  }
  m_connected = false;
  return false;
}

// Never blocks. Messages of the wrong size are dropped but still counted, so the return value
// tells how much was taken from the socket, not how many records reached OnMessage.
int CommunicationManagerBase::ReceiveWaiting(zmq::socket_t& socket) {
  zmq::message_t received;
  int batch = 0;
  for (; batch < kReceiveBatch && socket.recv(received, zmq::recv_flags::dontwait); ++batch) {
    CameraMessage message;
    if (!CameraMessageFromBytes(received.data(), received.size(), &message)) {
      m_logger->warn(fmt::format("Dropped a message of {} bytes; a camera message has {}. Bind: {}", received.size(),
                                 kCameraMessageSize, m_endpoint));
      continue;
    }
    // Valid only for the duration of OnMessage, where a derived class can read it through
    // MessageSourceDescriptor.
    m_messageSource = zmq_msg_get(received.handle(), ZMQ_SRCFD);
    OnMessage(message);
    m_messageSource = -1;
  }
  return batch;
}

// An empty queue counts as drained too, so a Flush with nothing to send still releases a Dispose
// that is waiting.
void CommunicationManagerBase::Flush(zmq::socket_t& socket) {
  CameraMessage message;
  bool drained = true;
  while (m_sendQueue.TryPop(message)) {
    // When the socket cannot take the record now, Send queues it again and wakes the notifier, so
    // the next poll returns and tries once more. Blocking here would hold up the connection
    // events.
    if (!socket.send(zmq::const_buffer(&message, sizeof(message)), zmq::send_flags::dontwait)) {
      Send(message);
      drained = false;
      break;
    }
  }
  if (drained) {
    {
      std::lock_guard<std::mutex> lock(m_flushedMutex);
      m_flushed = true;
    }
    m_flushedCv.notify_all();
  }
}

}  // namespace orvikCamera::implementation
