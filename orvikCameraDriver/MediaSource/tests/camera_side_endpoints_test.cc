/*
 * Runs the camera's two message endpoints against a fake application inside one process. FakeApp
 * binds a loopback PAIR socket, on port 7588 for the dispatcher and 7590 for the notifier, and the
 * object under test connects to it. Records sent by the fake show their effect either as replies
 * read back from the socket or as dispatcher state such as queue size and held handle count. That
 * state changes asynchronously, so tests poll with Eventually or first wait for a record that
 * proves the step has happened. Closing and reopening the fake's socket plays a disconnection
 * followed by a reconnection.
 */
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>
#include <zmq.hpp>

#include <windows.h>

#include "loopback_pair.h"
#include "camera_log.h"
#include "communication_dispatcher.h"
#include "communication_notifier.h"
#include "testing/eventually.h"
#include "win/testing/kernel_testing.h"

namespace orvikCamera::implementation {
namespace {

using namespace std::chrono_literals;

// 38 characters with the braces, a length the notifier keeps as it is; the 7 characters of
// "{short}" further down turn into "unknown".
const char* kSession = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";

// The application side of one channel: a plain PAIR socket bound on the loopback address.
class FakeApp {
 public:
  explicit FakeApp(int port) : m_port(port) { Open(); }
  // Also called after Close: a fresh socket from the same context takes the same port again, which
  // lets the camera side reconnect.
  void Open() {
    m_socket = zmq::socket_t(m_context, zmq::socket_type::pair);
    // Unsent records are dropped on close, so neither closing nor ending the context waits for a
    // peer that is gone.
    m_socket.set(zmq::sockopt::linger, 0);
    // A record that never comes ends the wait after 10 seconds with an empty result instead of
    // hanging the test.
    m_socket.set(zmq::sockopt::rcvtimeo, 10000);
    testing::BindLoopbackPair(m_socket, m_port);
  }
  void Close() { m_socket.close(); }
  std::optional<CameraMessage> Receive() {
    zmq::message_t message;
    if (!m_socket.recv(message, zmq::recv_flags::none)) return std::nullopt;
    CameraMessage record;
    EXPECT_TRUE(CameraMessageFromBytes(message.data(), message.size(), &record));
    return record;
  }
  // The next record of the given type, skipping others (LogLine records come in between).
  std::optional<CameraMessage> ReceiveType(std::int32_t type) {
    // Limits the number of records, not the time, so a steady flow of log lines cannot keep the
    // loop going for ever.
    for (int i = 0; i < 1000; ++i) {
      auto record = Receive();
      if (!record) return std::nullopt;
      if (record->type == type) return record;
    }
    return std::nullopt;
  }
  // The struct's memory is the wire format. A PAIR socket without a peer blocks here, which is why
  // tests receive an announcement before they send.
  void Send(const CameraMessage& record) { m_socket.send(zmq::const_buffer(&record, sizeof(record)), zmq::send_flags::none); }

 private:
  int m_port;
  // Must stay declared before the socket: members are destroyed in reverse order, and ending a
  // context waits until its sockets are closed.
  zmq::context_t m_context;
  zmq::socket_t m_socket;
};

using orvik::testing::Eventually;

// A 64x32 frame in 4:2:0 needs 2048 luma and 1024 chroma bytes, 3072 in all. The handle differs
// per index, for example 0xDEAD0019 for index 6.
CameraMessage ValidFrame(std::int32_t index) {
  FrameBufferDesc d;
  d.width = 64;
  d.height = 32;
  d.byteCount = 64 * 32 * 3 / 2;
  d.handle = 0xDEAD0001u + 4u * static_cast<std::uint32_t>(index);
  d.bufferIndex = index;
  return MakeFrameBufferMessage(d);
}

TEST(CommunicationDispatcherTest, AnnouncesTheProcessOnEveryConnectionAndQueuesFrames) {
  FakeApp app(7588);
  // Declared before the dispatcher, so they outlive the callbacks that hold references to them.
  std::atomic<int> connected{0}, disconnected{0};
  auto dispatcher = CommunicationDispatcher::Create(true, 0, [&] { ++connected; }, [&] { ++disconnected; });

  auto procId = app.Receive();
  ASSERT_TRUE(procId);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&*procId);
  EXPECT_EQ(procId->type, ProcId);
  // Read by offset instead of by field name, which pins the byte layout as well as the value.
  EXPECT_EQ(bytes[28], 1);
  EXPECT_EQ(procId->value1, 0);
  EXPECT_EQ(procId->handle1, static_cast<std::uint64_t>(::getpid()));
  EXPECT_TRUE(Eventually([&] { return connected == 1; }));

  // Only FrameBuffer records are queued; a frame that does not fit its byte count is released.
  app.Send(MakeProcIdMessage(1, false, 2));
  app.Send(MakeStreamActiveMessage(1, 2, 3));
  app.Send(MakeFrameReleasedMessage(4));
  CameraMessage bad = ValidFrame(6);
  // 100 bytes cannot hold the 3072 that 64x32 needs.
  bad.value3 = 100;
  app.Send(bad);
  app.Send(ValidFrame(7));
  // The next record being the release of 6 also shows that the three records sent before it drew
  // no reply.
  auto released = app.Receive();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->type, FrameReleased);
  EXPECT_EQ(released->bufferIndex, 6);
  CameraMessage taken;
  ASSERT_TRUE(Eventually([&] { return dispatcher->GetReceiveQueue().Size() == 1; }));
  ASSERT_TRUE(dispatcher->GetReceiveQueue().TryPop(taken));
  EXPECT_EQ(taken.bufferIndex, 7);
  EXPECT_EQ(std::memcmp(&taken, &(const CameraMessage&)ValidFrame(7), sizeof(taken)), 0);
  // These handle values were never duplicated into this process: they are not the camera's to close.
  EXPECT_EQ(dispatcher->ReceivedHandleCount(), 0u);

  dispatcher->SendFrameReleased(5);
  auto five = app.Receive();
  ASSERT_TRUE(five);
  const CameraMessage expected = MakeFrameReleasedMessage(5);
  EXPECT_EQ(std::memcmp(&*five, &expected, sizeof(expected)), 0);

  // A frame left in the queue is dropped on disconnection; the reconnection announces again.
  app.Send(ValidFrame(8));
  // The frame has to be in the queue before the socket closes, or the empty queue checked below
  // would prove nothing.
  ASSERT_TRUE(Eventually([&] { return dispatcher->GetReceiveQueue().Size() == 1; }));
  app.Close();
  ASSERT_TRUE(Eventually([&] { return disconnected == 1; }));
  // Read without polling once the callback has counted, so the queue has to be emptied before the
  // callback runs.
  EXPECT_EQ(dispatcher->GetReceiveQueue().Size(), 0u);
  app.Open();
  auto again = app.Receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->type, ProcId);
  EXPECT_TRUE(Eventually([&] { return connected == 2; }));

  dispatcher->Dispose();
  EXPECT_TRUE(dispatcher->IsDisposed());
}

TEST(CommunicationDispatcherTest, ClosesReceivedSectionHandlesOnDisconnectionAndDisposal) {
  const std::size_t handlesBefore = winstub::testing::OpenHandleCount();
  FakeApp app(7588);
  auto dispatcher = CommunicationDispatcher::Create(true, 0);
  ASSERT_TRUE(app.ReceiveType(ProcId));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(section, nullptr);
    HANDLE forCamera = nullptr;  // the copy the producer hands to the camera (here: this process)
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &forCamera, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // From here the duplicate is the sole handle to the section, so a failed mapping and the
    // handle count both show whether it was closed.
    CloseHandle(section);
    CameraMessage frame = ValidFrame(1);
    frame.handle1 = reinterpret_cast<std::uintptr_t>(forCamera);
    app.Send(frame);
    // Two records are queued but the handle value is held once; holding it twice would mean
    // closing it twice.
    app.Send(frame);  // the same buffer again
    ASSERT_TRUE(Eventually([&] { return dispatcher->GetReceiveQueue().Size() == 2; }));
    EXPECT_EQ(dispatcher->ReceivedHandleCount(), 1u);
    // Round 0 tests disconnection and round 1 disposal, which has to come last because it ends the
    // dispatcher. The new ProcId shows that the drop was handled, so the counts below need no
    // polling.
    if (round == 0) {
      app.Close();
      app.Open();
      ASSERT_TRUE(app.ReceiveType(ProcId));
    } else {
      dispatcher->Dispose();
    }
    EXPECT_EQ(dispatcher->ReceivedHandleCount(), 0u);
    EXPECT_EQ(MapViewOfFile(forCamera, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(winstub::testing::OpenHandleCount(), handlesBefore);
  }
}

TEST(CommunicationDispatcherTest, GpuPathAnnouncesTheAdapterAndPassesTextureFrames) {
  FakeApp app(7588);
  auto dispatcher = CommunicationDispatcher::Create(false, 0x1234);
  auto procId = app.Receive();
  ASSERT_TRUE(procId);
  EXPECT_EQ(procId->flag1, 0);
  EXPECT_EQ(procId->value1, 0x1234);
  CameraMessage texture = ValidFrame(2);
  // A count of 100 gets the frame released in the first test; here even 0 is queued.
  texture.value3 = 0;  // textures carry no byte count
  app.Send(texture);
  EXPECT_TRUE(Eventually([&] { return dispatcher->GetReceiveQueue().Size() == 1; }));
}

TEST(CommunicationNotifierTest, AnnouncesTheStreamAndForwardsLogRecords) {
  FakeApp app(7590);
  auto notifier = std::make_shared<CommunicationNotifier>(1280, 720, kSession);
  EXPECT_EQ(notifier->GetSessionId(), kSession);

  auto connected = app.ReceiveType(StreamConnected);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->value2, 1);
  EXPECT_EQ(MessageField(connected->sessionId), kSession);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&*connected)[90], 0);
  // ReceiveType discards what it skips, so this also fixes the order: a StreamActive sent before
  // StreamConnected would already be lost.
  auto active = app.ReceiveType(StreamActive);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->value1, 1280);
  EXPECT_EQ(active->value2, 720);
  EXPECT_EQ(active->value3, 30);
  EXPECT_EQ(active->flag1, 0);

  const std::string longLine(300, 'q');
  CameraLog::GetLogger()->info(longLine);
  // Passes over log lines without a 'q'. The 300 characters must arrive cut to 255, and if the
  // line never comes the receive time-out fails the assertion.
  for (;;) {
    auto line = app.ReceiveType(LogLine);
    ASSERT_TRUE(line);
    if (MessageField(line->text).find('q') == std::string::npos) continue;
    EXPECT_EQ(MessageField(line->text), std::string(255, 'q'));
    break;
  }

  // Records the camera does not read are ignored; a reconnection announces again.
  app.Send(MakeProcIdMessage(1, true, 1));
  app.Close();
  app.Open();
  EXPECT_TRUE(app.ReceiveType(StreamConnected));
  EXPECT_TRUE(app.ReceiveType(StreamActive));
}

TEST(CommunicationNotifierTest, SessionIdOfAnotherLengthIsUnknownAndTimeCountsInMilliseconds) {
  const auto before = std::chrono::steady_clock::now();
  CommunicationNotifier notifier(640, 480, "{short}");
  const auto constructed = std::chrono::steady_clock::now();
  EXPECT_EQ(notifier.GetSessionId(), "unknown");
  // The elapsed time lies between the 30 ms waited for since construction and the time since
  // before it.
  ASSERT_TRUE(Eventually([&] { return std::chrono::steady_clock::now() - constructed >= 30ms; }));
  const std::int64_t elapsed = notifier.GetElapsedMilliseconds();
  // Starts before construction and ends after the reading, so it encloses the span the notifier
  // measured.
  const auto outer = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_GE(elapsed, 30);
  EXPECT_LE(elapsed, outer.count());
}

TEST(CommunicationNotifierTest, DestroyingAnOlderNotifierKeepsTheNewerOnesLogForwarding) {
  auto older = std::make_unique<CommunicationNotifier>(640, 480, kSession);
  auto newer = std::make_unique<CommunicationNotifier>(640, 480, kSession);
  older.reset();
  // Bound after the older notifier is gone: a PAIR socket serves a single peer, and that has to be
  // the newer one.
  FakeApp app(7590);
  ASSERT_TRUE(app.ReceiveType(StreamConnected));
  CameraLog::GetLogger()->info("still forwarded");
  for (;;) {
    auto line = app.ReceiveType(LogLine);
    ASSERT_TRUE(line);
    if (MessageField(line->text) == "still forwarded") break;
  }
  newer.reset();
  // With no notifier left, nothing holds the callback.
  CameraLog::GetLogger()->info("after the last notifier");
}

}  // namespace
}  // namespace orvikCamera::implementation
