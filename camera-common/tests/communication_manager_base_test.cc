/*
 * Runs communication endpoints against each other, and against raw ZeroMQ and TCP peers, over
 * loopback ports. TestEndpoint stores what its communication thread delivers, and the test thread
 * waits on a condition variable until the expected messages or connection counts are there.
 * Captured log lines show the steps that have no other visible result, such as failed set-ups and
 * dropped messages. The cases cover connection order, reconnection, delivery around Dispose, a
 * port that is already taken, malformed input and shutdown under load.
 */
#include "communication_manager_base.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.hpp>

#include "camera_log.h"
#include "testing/eventually.h"
#include "testing/log_capture.h"

namespace orvikCamera::implementation {
namespace {

using namespace std::chrono_literals;

// The ports are fixed and shared by the tests, so an endpoint that stays bound keeps the next
// test's binder from setting up.
constexpr const char* kStatusEndpoint = "tcp://localhost:7590";
constexpr const char* kAllocationEndpoint = "tcp://localhost:7589";

using orvik::testing::Eventually;
using orvik::testing::LogCapture;

// Records messages and events under one mutex and wakes all waiters after each change. The same
// condition variable serves the test thread in WaitUntil and the communication thread held in
// OnMessage, which is why every wake-up is a notify_all.
class TestEndpoint : public CommunicationManagerBase {
 public:
  static std::shared_ptr<TestEndpoint> Create(const std::string& endpoint, Role role,
                                              std::shared_ptr<spdlog::logger> logger) {
    std::shared_ptr<TestEndpoint> e(new TestEndpoint(endpoint, role, std::move(logger)));
    // The callbacks take a raw pointer: a shared_ptr stored inside the endpoint it owns would keep
    // that endpoint alive forever. Both are set before Start, so the first connection already
    // finds them.
    e->SetOnConnected([raw = e.get()] { raw->Record("callback connected"); });
    e->SetOnDisconnected([raw = e.get()] { raw->Record("callback disconnected"); });
    e->Start();
    return e;
  }
  ~TestEndpoint() {
    Release();  // a failed test may leave the communication thread held
    // Disposing here, while this class is still whole, ends the events before the members used by
    // the hooks are destroyed. The check avoids a second Dispose, which would add a log line.
    if (!IsDisposed()) Dispose();
  }

  void OnMessage(const CameraMessage& message) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The record is stored and announced before the wait, so a test can see it even while the
    // thread is held. The wait gives up the mutex, and without a hold it returns at once.
    m_messages.push_back(message);
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return !m_held; });
  }
  // While held, the communication thread waits in OnMessage after each record.
  void Hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_held = false;
    }
    m_cv.notify_all();
  }
  void OnConnected() override {
    // The counter changes before Record takes the mutex and notifies, so a thread in WaitUntil
    // cannot check the old value and then miss the wake-up.
    ++m_connections;
    Record("hook connected");
  }
  void OnDisconnected() override {
    ++m_disconnections;
    Record("hook disconnected");
  }

  // The condition runs with m_mutex held, so it may use MessageCount() and the atomic counters but
  // not Messages() or Events(), which lock the same non-recursive mutex. False means that the
  // condition still failed when the time ran out.
  bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return condition(); });
  }
  // Called with the endpoint's mutex held by WaitUntil.
  std::size_t MessageCount() const { return m_messages.size(); }
  std::vector<CameraMessage> Messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  // Atomic because tests also read the counters directly, without the mutex.
  std::atomic<int> m_connections{0};
  std::atomic<int> m_disconnections{0};

 private:
  TestEndpoint(const std::string& endpoint, Role role, std::shared_ptr<spdlog::logger> logger)
      : CommunicationManagerBase(endpoint, role, std::move(logger), "test") {}

  void Record(const char* event) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.emplace_back(event);
    }
    m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<CameraMessage> m_messages;
  std::vector<std::string> m_events;
  bool m_held = false;
};

TEST(CommunicationManagerBaseTest, BindAddressUsesTheLoopbackAddress) {
  // ZeroMQ binds TCP to an interface or a numeric address and does not resolve a host name there,
  // so localhost has to be replaced. A numeric address passes unchanged.
  EXPECT_EQ(CommunicationManagerBase::BindAddress("tcp://localhost:7589"), "tcp://127.0.0.1:7589");
  EXPECT_EQ(CommunicationManagerBase::BindAddress("tcp://127.0.0.1:7589"), "tcp://127.0.0.1:7589");
}

TEST(CommunicationManagerBaseTest, RecordsSentBeforeThePeerArriveInOrderAfterTheConnection) {
  LogCapture log;
  auto connector = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
  // Nobody is bound to the port yet, so these records have to wait inside the connector.
  for (int i = 0; i < 3; ++i) connector->Send(MakeFrameReleasedMessage(i));

  auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
  // A binder that cannot bind means another process holds the port, and the records went to it.
  ASSERT_TRUE(binder->WaitUntil([&] { return binder->MessageCount() == 3; }))
      << log.Count("Failed to setup communication stack") << " failed set-ups of the binder";
  const auto messages = binder->Messages();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].type, FrameReleased);
    EXPECT_EQ(messages[i].bufferIndex, i);
  }
  ASSERT_TRUE(connector->WaitUntil([&] { return connector->m_connections == 1; }));
  EXPECT_EQ(binder->m_connections, 1);
  // The hook runs before the owner's callback.
  const auto events = binder->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], "hook connected");
  EXPECT_EQ(events[1], "callback connected");

  // And the other way round.
  binder->Send(MakeLogLineMessage("back"));
  ASSERT_TRUE(connector->WaitUntil([&] { return connector->MessageCount() == 1; }));
  EXPECT_EQ(MessageField(connector->Messages()[0].text), "back");
  // Waiting for a peer is not a failed set-up.
  EXPECT_EQ(log.Count("Failed to setup communication stack"), 0);
}

TEST(CommunicationManagerBaseTest, EventsReachOnlyACompleteEndpoint) {
  struct SlowEndpoint : CommunicationManagerBase {
    explicit SlowEndpoint(std::shared_ptr<spdlog::logger> logger)
        : CommunicationManagerBase(kStatusEndpoint, kRoleConnect, std::move(logger), "test") {
      // The peer is up: a connection could complete while this constructor still runs.
      std::this_thread::sleep_for(50ms);
      // Set as the last step before Start: a hook that ran any earlier would find it false and set
      // sawIncomplete.
      ready = true;
      Start();
    }
    ~SlowEndpoint() { Dispose(); }
    void OnConnected() override {
      // Once true, the flag stays true, so a later correct event cannot hide an early one.
      sawIncomplete = sawIncomplete || !ready;
      ++connections;
    }
    bool ready = false;
    std::atomic<bool> sawIncomplete{false};
    std::atomic<int> connections{0};
  };
  LogCapture log;
  auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
  SlowEndpoint endpoint(log.logger());
  ASSERT_TRUE(binder->WaitUntil([&] { return binder->m_connections == 1; }));
  // This endpoint has no condition variable to wait on, so its counter is polled up to a deadline.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (endpoint.connections == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(endpoint.connections, 1);
  EXPECT_FALSE(endpoint.sawIncomplete);
}

TEST(CommunicationManagerBaseTest, ReconnectsWithFreshSocketsAfterThePeerRestarts) {
  LogCapture log;
  auto connector = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
    // The connector outlives all rounds and its counters add up, while each binder is new and
    // starts from zero. The round number is therefore the expected connection count here, but
    // every binder waits for just one message.
    ASSERT_TRUE(connector->WaitUntil([&] { return connector->m_connections == round; }));
    connector->Send(MakeFrameReleasedMessage(round));
    ASSERT_TRUE(binder->WaitUntil([&] { return binder->MessageCount() == 1; }));
    EXPECT_EQ(binder->Messages()[0].bufferIndex, round);
    binder->Dispose();
    EXPECT_TRUE(binder->IsDisposed());
    ASSERT_TRUE(connector->WaitUntil([&] { return connector->m_disconnections == round; }));
  }
  const auto events = connector->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "hook disconnected");
  EXPECT_EQ(events.back(), "callback disconnected");
  EXPECT_EQ(connector->m_connections, 3);
  EXPECT_EQ(log.Count("Retries count exceeded"), 0);
}

TEST(CommunicationManagerBaseTest, ARecordSentJustBeforeDisposeStillLeaves) {
  LogCapture log;
  auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto connector = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
    ASSERT_TRUE(connector->WaitUntil([&] { return connector->m_connections == 1; }));
    // The binder rebuilds after each disconnection; the record goes once it has taken this peer.
    ASSERT_TRUE(binder->WaitUntil([&] { return binder->m_connections == round + 1; }));
    // A connection that reached the binder's previous socket while it closed ends at once and
    // the connector connects again; a record is promised only to a connected endpoint.
    ASSERT_TRUE(connector->WaitUntil([&] { return connector->IsConnected(); }));
    // Send is followed at once by Dispose, with no pause in which the record could leave by
    // itself, so its arrival shows that Dispose lets waiting records out.
    connector->Send(MakeStreamDisposedMessage(round, "{session}"));
    connector->Dispose();
    ASSERT_TRUE(binder->WaitUntil([&] { return binder->MessageCount() == static_cast<std::size_t>(round + 1); }));
    EXPECT_EQ(binder->Messages().back().value1, round);
    // The binder serves all five rounds. Waiting until it has noticed the departure keeps its
    // connection count in step with the round before the next connector arrives.
    ASSERT_TRUE(binder->WaitUntil([&] { return binder->m_disconnections == round + 1; }));
  }
}

TEST(CommunicationManagerBaseTest, RecordsWaitingBesideTheDisconnectionAreStillRead) {
  // The binder is busy with the first record while the rest and the peer's departure arrive, so
  // that more records wait than one read takes and the disconnection waits beside them.
  LogCapture binderLog("binder"), connectorLog("connector");
  // Each side logs to its own capture, so the wait for the disconnection line below can only be
  // met by the binder's monitor.
  auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, binderLog.logger());
  auto connector =
      TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, connectorLog.logger());
  ASSERT_TRUE(binder->WaitUntil([&] { return binder->m_connections == 1; }));
  ASSERT_TRUE(connector->WaitUntil([&] { return connector->IsConnected(); }));
  // The hold takes effect with the next record: the communication thread stores it and then stays
  // in OnMessage, while the remaining records pile up behind it.
  binder->Hold();
  constexpr int kRecords = 600;
  for (int i = 0; i < kRecords; ++i) connector->Send(MakeFrameReleasedMessage(i));
  connector->Dispose();
  // The text must match the logged spelling. The line appears while the communication thread is
  // still held, so the disconnection is known to be waiting before Release lets the reading go on.
  ASSERT_TRUE(binderLog.WaitFor("Monitor received discconection", 15s));
  binder->Release();
  // The message count is taken only after the disconnection was reported, so all 600 records must
  // have been delivered by then and not merely at some later time.
  ASSERT_TRUE(binder->WaitUntil([&] { return binder->m_disconnections == 1; }));
  const auto messages = binder->Messages();
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(messages[i].bufferIndex, i);
}

TEST(CommunicationManagerBaseTest, GivesUpAfterElevenFailedSetupsOnAHeldPort) {
  zmq::context_t context;
  zmq::socket_t holder(context, zmq::socket_type::pair);
  // Without linger, closing the socket at the end of the test cannot block on unsent data.
  holder.set(zmq::sockopt::linger, 0);
  holder.bind("tcp://127.0.0.1:7589");

  LogCapture log;
  auto binder = TestEndpoint::Create(kAllocationEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
  ASSERT_TRUE(log.WaitFor("Retries count exceeded. Failed to setup communication stack. Bind: tcp://localhost:7589",
                          20s));
  EXPECT_TRUE(binder->HasGivenUp());
  // Eleven attempts fail and each one cleans up. The first ten announce a retry, and the eleventh
  // reports that the retries are used up, hence 10 and 11.
  EXPECT_EQ(log.Count("Failed to setup communication stack. Retrying... Bind: tcp://localhost:7589"), 10);
  EXPECT_EQ(log.Count("Failed to setup sockets. Cleaning up... Bind: tcp://localhost:7589"), 11);
  binder->Send(MakeFrameReleasedMessage(1));  // queued, never delivered
  binder->Dispose();
  EXPECT_TRUE(binder->IsDisposed());
}

TEST(CommunicationManagerBaseTest, DisposeRules) {
  LogCapture log;
  auto endpoint = TestEndpoint::Create(kAllocationEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
  // No peer listens on this port, so the record cannot leave, and Dispose has to return all the
  // same.
  endpoint->Send(MakeFrameReleasedMessage(1));
  EXPECT_FALSE(endpoint->IsDisposed());
  endpoint->Dispose();
  EXPECT_TRUE(endpoint->IsDisposed());
  EXPECT_EQ(log.Count("CommunicationBase disposed. Bind: tcp://localhost:7589"), 1);
  endpoint->Dispose();
  // The second call only logs this line. The destructor of TestEndpoint checks IsDisposed first,
  // so it adds no further one.
  EXPECT_EQ(log.Count("CommunicationBase instance is already marked as disposed or during disposing. "
                      "Bind: tcp://localhost:7589"),
            1);
}

TEST(CommunicationManagerBaseTest, DisposeBeforeStartEndsTheWaitingThread) {
  struct Unstarted : CommunicationManagerBase {
    explicit Unstarted(std::shared_ptr<spdlog::logger> logger)
        : CommunicationManagerBase(kAllocationEndpoint, kRoleConnect, std::move(logger), "test") {}
    // Start is never called, so Dispose has to wake and end a thread that is still waiting for it.
    ~Unstarted() { Dispose(); }
  };
  LogCapture log;
  { Unstarted endpoint(log.logger()); }
  // The inner scope has already destroyed the endpoint, so the log is complete here.
  EXPECT_EQ(log.Count("Starting communication thread"), 0);
  EXPECT_EQ(log.Count("CommunicationBase disposed."), 1);
}

TEST(CommunicationManagerBaseTest, DropsMessagesThatAreNotWholeRecords) {
  zmq::context_t context;
  // A raw socket plays the binding side, because an endpoint could send only whole records.
  zmq::socket_t peer(context, zmq::socket_type::pair);
  peer.set(zmq::sockopt::linger, 0);
  peer.bind("tcp://127.0.0.1:7590");

  LogCapture log;
  auto endpoint = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
  // A record has 352 bytes: 10 is too short, and 353 is the smallest size that is too long.
  std::vector<char> small(10, 1), large(353, 2);
  // A PAIR socket blocks in send until a peer is connected, so no separate wait for the endpoint
  // is needed.
  peer.send(zmq::buffer(small), zmq::send_flags::none);
  peer.send(zmq::buffer(large), zmq::send_flags::none);
  peer.send(zmq::message_t(), zmq::send_flags::none);
  CameraMessage good = MakeFrameReleasedMessage(9);
  // Messages of one connection arrive in order. Once this record is there, the three before it
  // have been handled and the log counts below are final.
  peer.send(zmq::const_buffer(&good, sizeof(good)), zmq::send_flags::none);

  ASSERT_TRUE(endpoint->WaitUntil([&] { return endpoint->MessageCount() == 1; }));
  EXPECT_EQ(endpoint->Messages()[0].bufferIndex, 9);
  EXPECT_EQ(log.Count("Dropped a message of 10 bytes"), 1);
  EXPECT_EQ(log.Count("Dropped a message of 353 bytes"), 1);
  EXPECT_EQ(log.Count("Dropped a message of 0 bytes"), 1);

  // A huge message ends the connection; the endpoint connects again and goes on.
  std::vector<char> huge(1 << 20, 3);
  // Unlike the 353 bytes above, which cost only the message, 1 << 20 = 1048576 bytes cost the
  // whole connection.
  peer.send(zmq::buffer(huge), zmq::send_flags::none);
  ASSERT_TRUE(endpoint->WaitUntil([&] { return endpoint->m_disconnections == 1; }));
  // A fresh peer socket: a PAIR socket may still refuse the new connection while it drops the old.
  peer.close();
  zmq::socket_t again(context, zmq::socket_type::pair);
  again.set(zmq::sockopt::linger, 0);
  // ZeroMQ closes sockets in the background, so the port can stay taken for a moment after
  // close(). A failed bind throws, which is turned into another attempt.
  ASSERT_TRUE(Eventually([&] {
    try {
      again.bind("tcp://127.0.0.1:7590");
      return true;
    } catch (const zmq::error_t&) {
      return false;
    }
  }));
  again.send(zmq::const_buffer(&good, sizeof(good)), zmq::send_flags::none);
  // Two in total: the record from before the huge message and this one.
  ASSERT_TRUE(endpoint->WaitUntil([&] { return endpoint->MessageCount() == 2; }));
}

TEST(CommunicationManagerBaseTest, GarbageFromAPlainTcpPeerEndsOnlyThatConnection) {
  LogCapture log;
  auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
  for (int round = 0; round < 3; ++round) {
    // A greeting that announces a message of 2^63 bytes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7590);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After the previous round the binder may still be rebuilding its socket and refuse
    // connections, so connecting is retried.
    ASSERT_TRUE(Eventually([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0; }));
    unsigned char greeting[64] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 3, 0};
    // Exactly four characters are copied without a terminator; the rest of the greeting is already
    // zero.
    std::memcpy(greeting + 12, "NULL", 4);
    unsigned char frame[9] = {0x06, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    (void)!::write(fd, greeting, sizeof(greeting));
    (void)!::write(fd, frame, sizeof(frame));
    ::close(fd);
  }
  // The endpoint still serves a real peer. A record sent while the binder is still rebuilding
  // after the garbage connections is lost with that socket, so the peer sends until one arrives.
  auto connector = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
  bool received = false;
  // Forty attempts of 500 ms bound the wait to about 20 seconds.
  for (int attempt = 0; attempt < 40 && !received; ++attempt) {
    connector->Send(MakeFrameReleasedMessage(4));
    received = binder->WaitUntil([&] { return binder->MessageCount() >= 1; }, 500ms);
  }
  ASSERT_TRUE(received);
  // All attempts send the same index, so it does not matter which of them arrives first. It also
  // shows that nothing from the garbage connections was delivered as a record.
  EXPECT_EQ(binder->Messages()[0].bufferIndex, 4);
}

TEST(CommunicationManagerBaseTest, ShutsDownUnderTrafficWithoutDeadlock) {
  LogCapture log;
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    auto binder = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleBind, log.logger());
    auto connector = TestEndpoint::Create(kStatusEndpoint, CommunicationManagerBase::kRoleConnect, log.logger());
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    // The senders end on every way out of this scope, failed assertions included.
    struct JoinAll {
      std::atomic<bool>& stop;
      std::vector<std::thread>& threads;
      // Destroying a joinable std::thread ends the process. This object is declared after the
      // endpoints and the thread vector, so it is destroyed first and joins while everything the
      // senders use still exists. On the normal path the threads are already joined, hence the
      // joinable() check.
      ~JoinAll() {
        stop = true;
        for (auto& t : threads)
          if (t.joinable()) t.join();
      }
    } joinAll{stop, senders};
    for (int t = 0; t < 4; ++t) {
      // `t` is captured by value because the loop goes on changing it. Threads 1 and 3 send from
      // the binder, 0 and 2 from the connector, so both directions carry traffic.
      senders.emplace_back([&, t] {
        auto& target = (t % 2) ? binder : connector;
        // The cap limits how many records can pile up if `stop` comes late.
        for (int i = 0; !stop && i < 100000; ++i) target->Send(MakeFrameReleasedMessage(i));
      });
    }
    // More than 100 messages on each side show that traffic really flows both ways before the
    // shutdown begins.
    ASSERT_TRUE(binder->WaitUntil([&] { return binder->MessageCount() > 100; }));
    ASSERT_TRUE(connector->WaitUntil([&] { return connector->MessageCount() > 100; }));
    // Dispose while the senders still run; alternate which side goes first.
    if (cycle % 2) {
      binder->Dispose();
      connector->Dispose();
    } else {
      connector->Dispose();
      binder->Dispose();
    }
    // The senders are stopped only after both endpoints are disposed, so Send is also called
    // during and after Dispose and must return each time.
    stop = true;
    for (auto& s : senders) s.join();
    EXPECT_TRUE(binder->IsDisposed());
    EXPECT_TRUE(connector->IsDisposed());
  }
  // The capture spans all six cycles, so a single error in any of them fails here. The second text
  // keeps the spelling it is searched for.
  EXPECT_EQ(log.Count("error occurred"), 0);
  EXPECT_EQ(log.Count("unknow error"), 0);
}

}  // namespace
}  // namespace orvikCamera::implementation
