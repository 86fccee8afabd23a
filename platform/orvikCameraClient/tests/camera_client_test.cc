/*
 * Runs the camera client against a real dispatcher as the camera and a service host in its own
 * process. The fixture starts the service; StartBoth or the test itself adds the client and the
 * camera. Frames are followed from SendFrame through the camera's receive queue to the pixels in
 * the shared buffer, and back through SendFrameReleased. Connections, pools and releases complete
 * asynchronously, so the tests poll with Eventually before they check. Counts of shared objects
 * and handles show whether a disconnect leaves anything behind.
 */
#include "orvikCameraClient/camera_client.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <windows.h>
#include <zmq.hpp>

#include <filesystem>

#include "client_test_support.h"
#include "communication_dispatcher.h"
#include "dx/testing/dxgi_testing.h"
#include "dx_manager.h"
#include "win/testing/kernel_testing.h"

namespace orvikCamera::implementation {
namespace {

using namespace test;

// Takes the next frame the camera side received.
bool NextFrame(CommunicationDispatcher& camera, CameraMessage* frame) {
  return Eventually([&] { return camera.GetReceiveQueue().TryPop(*frame); });
}

// Reads the frame as the camera would: through the handle it received, read-only.
bool FrameHolds(const CameraMessage& frame, const PatternFrame& expected) {
  FrameBufferLayout layout;
  std::string reason;
  if (!CheckFrameBufferLayout(frame, &layout, &reason)) {
    ADD_FAILURE() << reason;
    return false;
  }
  // The number in the message is already a handle of the receiving process, so nothing is opened
  // by name.
  HANDLE section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(frame.handle1));
  auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, layout.byteCount));
  if (view == nullptr) {
    ADD_FAILURE() << "cannot map the frame's section";
    return false;
  }
  bool same = true;
  // Compared row by row, because the buffer's stride may be larger than the width; the bytes in
  // between are not looked at.
  for (int r = 0; r < expected.height && same; ++r)
    same = std::memcmp(view + r * layout.lumaStride, expected.y.data() + r * expected.width, expected.width) == 0;
  // The chroma plane begins after all luma rows at their full stride.
  const std::uint8_t* chroma = view + static_cast<std::size_t>(layout.height) * layout.lumaStride;
  // Chroma bytes come in pairs, one pair for two columns, rounded up: a width of 65 gives 66
  // bytes, and a height of 49 gives 25 rows.
  const int chromaRow = (expected.width + 1) / 2 * 2;
  for (int r = 0; r < (expected.height + 1) / 2 && same; ++r)
    same = std::memcmp(chroma + r * layout.chromaStride, expected.uv.data() + r * chromaRow, chromaRow) == 0;
  UnmapViewOfFile(view);
  return same;
}

// The allocation channel on a port of this run's own: other programs on this machine that use the
// camera link never meet the service under test.
std::string AllocationEndpoint() { return "tcp://localhost:" + std::to_string(20000 + getpid() % 20000); }


// The camera service in a process of its own (it serves no camera that is itself), running until
// the object goes.
class ServiceProcess {
 public:
  ServiceProcess() {
    // The service sees this test's adapters.
    setenv("ORVIK_DXGI_ADAPTERS",
           orvik::dx::testing::AdaptersEnvironmentText(orvik::dx::testing::CurrentAdapters()).c_str(), 1);
    // The write end stays with this object, and closing it is the signal for the host to finish.
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    const std::string endpoint = AllocationEndpoint();
    char* argv[] = {const_cast<char*>(CAMERA_SERVICE_HOST_PATH), const_cast<char*>(endpoint.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // If the child kept its own copy of the write end, it would never see the end of its input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    EXPECT_EQ(posix_spawn(&pid_, CAMERA_SERVICE_HOST_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    input_ = in[1];
  }
  ~ServiceProcess() {
    // Closed before the wait; the other way round, the wait would block on a host still waiting
    // for its input to end.
    close(input_);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
};

// The application side and the camera's frame endpoint in this process, the camera service in
// another.
class CameraClientTest : public ::testing::Test {
 protected:
  void SetUp() override { service = std::make_unique<ServiceProcess>(); }
  // With cpuPath the camera receives frames in memory sections, without it in shared textures.
  void StartBoth(bool cpuPath = true) {
    client = CameraClient::Create({}, log.logger(), AllocationEndpoint());
    camera = CommunicationDispatcher::Create(cpuPath, 0x2520);
    // The camera lives in this process, so the client must learn this process's own id before
    // frames can go out.
    ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() == GetCurrentProcessId(); }));
  }
  // The first frames of a connection wait for the pool.
  bool SendWhenReady(const Nv12Frame& frame) { return Eventually([&] { return client->SendFrame(frame); }); }
  // The pointers are tested because a test can end before it has made a client or a camera. Both
  // are stopped while the service still runs.
  void TearDown() override {
    if (camera) camera->Dispose();
    if (client) client->Shutdown();
    service.reset();
  }

  // Declared first, so the adapters are in place when SetUp starts the service, which copies them
  // into its environment.
  orvik::dx::testing::ScopedAdapters adapters{{orvik::dx::testing::AdapterSpec{L"GPU", 0x10de, 0x2520}}};
  // Declared before the client that logs to it, so it is destroyed after the client.
  LogCapture log;
  std::unique_ptr<ServiceProcess> service;
  std::shared_ptr<CameraClient> client;
  std::shared_ptr<CommunicationDispatcher> camera;
};

TEST_F(CameraClientTest, WritesFramesIntoSectionsAndReusesReleasedBuffers) {
  StartBoth();
  // No frame is released in the loop below, so each must arrive in a buffer of its own and the set
  // must grow to kMaxBuffers.
  std::set<std::int32_t> indices;
  std::vector<CameraMessage> held;
  for (int i = 0; i < CameraClient::kMaxBuffers; ++i) {
    PatternFrame pattern(64, 48, i);
    ASSERT_TRUE(SendWhenReady(pattern.View()));
    CameraMessage frame;
    ASSERT_TRUE(NextFrame(*camera, &frame));
    EXPECT_EQ(frame.type, FrameBuffer);
    EXPECT_EQ(frame.flag1, 1);
    EXPECT_EQ(frame.value1, 64);
    EXPECT_EQ(frame.value2, 48);
    // Memory pools take frames up to 1920x1080.
    EXPECT_EQ(static_cast<std::uint32_t>(frame.value3), Nv12FrameBytes(1920, 1080));
    EXPECT_TRUE(FrameHolds(frame, pattern));
    indices.insert(frame.bufferIndex);
    held.push_back(frame);
  }
  EXPECT_EQ(indices.size(), static_cast<std::size_t>(CameraClient::kMaxBuffers));
  // Every buffer is held by the camera: the frame is dropped, nothing new is made.
  EXPECT_FALSE(client->SendFrame(PatternFrame(64, 48, 9).View()));
  EXPECT_EQ(client->GetBufferCount(), CameraClient::kMaxBuffers);

  // The second buffer is released and not the first, which shows that the client finds the free
  // one and does not simply start over.
  camera->SendFrameReleased(held[1].bufferIndex);
  // A frame sent before the release has arrived would still find no free buffer.
  ASSERT_TRUE(Eventually([&] { return client->GetHeldBufferCount() == CameraClient::kMaxBuffers - 1; }));
  PatternFrame next(64, 48, 20);
  ASSERT_TRUE(client->SendFrame(next.View()));
  CameraMessage reused;
  ASSERT_TRUE(NextFrame(*camera, &reused));
  EXPECT_EQ(reused.bufferIndex, held[1].bufferIndex);
  // An equal handle shows that the buffer was not shared anew for its second use.
  EXPECT_EQ(reused.handle1, held[1].handle1);
  EXPECT_TRUE(FrameHolds(reused, next));
  EXPECT_EQ(client->GetBufferCount(), CameraClient::kMaxBuffers);
  EXPECT_EQ(client->GetPoolRequestCount(), 1);
}

TEST_F(CameraClientTest, TextureCameraGetsFramesInSharedTextures) {
  StartBoth(false);
  // An odd size loses its last row and column: NV12 textures have even sizes.
  PatternFrame pattern(65, 49, 3);
  ASSERT_TRUE(SendWhenReady(pattern.View()));
  CameraMessage frame;
  ASSERT_TRUE(NextFrame(*camera, &frame));
  EXPECT_EQ(frame.value1, 64);
  EXPECT_EQ(frame.value2, 48);
  DirectX::DXManager dx;
  ASSERT_EQ(dx.Initialize(), S_OK);
  winrt::com_ptr<ID3D11Texture2D> texture, staging;
  ASSERT_EQ(dx.device.as<ID3D11Device1>()->OpenSharedResource1(
                reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(frame.handle1)), IID_PPV_ARGS(texture.put())),
            S_OK);
  // The shared texture is copied into a staging one, because only that was created with CPU read
  // access.
  ASSERT_EQ(dx.CreateTexture(64, 48, D3D11_CPU_ACCESS_READ, DXGI_FORMAT_NV12, 0, D3D11_USAGE_STAGING, dx.device.get(),
                             staging.put()),
            S_OK);
  ASSERT_EQ(dx.CopyTexture(texture.get(), staging.get(), true, 1000), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(dx.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* bytes = static_cast<const std::uint8_t*>(mapped.pData);
  // The source rows lie 65 bytes apart and the copied ones 64, so the last source column is left
  // out.
  for (int r = 0; r < 48; ++r) ASSERT_EQ(std::memcmp(bytes + r * 64, pattern.y.data() + r * 65, 64), 0) << r;
  // Chroma starts after 48 rows of 64 bytes, at byte 3072. Only its first row is compared.
  EXPECT_EQ(std::memcmp(bytes + 48 * 64, pattern.uv.data(), 64), 0);
  // A new size is a new pool; the old textures go as they are released.
  ASSERT_TRUE(SendWhenReady(PatternFrame(32, 16, 1).View()));
  // One request for 64x48 and one for 32x16.
  EXPECT_EQ(client->GetPoolRequestCount(), 2);
  // The count can come down to the new pool's kMaxBuffers only when the old texture still held by
  // the camera is given back.
  camera->SendFrameReleased(frame.bufferIndex);
  ASSERT_TRUE(Eventually([&] { return client->GetBufferCount() == CameraClient::kMaxBuffers; }));
}

TEST_F(CameraClientTest, SendsNothingWithoutACameraOrAService) {
  client = CameraClient::Create({}, log.logger(), AllocationEndpoint());
  // No camera has connected yet, so there is no process to share a buffer with.
  EXPECT_FALSE(client->SendFrame(PatternFrame(16, 16, 0).View()));
  // Frames that describe no valid picture are not sent.
  Nv12Frame bad = PatternFrame(16, 16, 0).View();
  // Eight bytes cannot hold a luma row of 16 pixels.
  bad.yStride = 8;
  EXPECT_FALSE(client->SendFrame(bad));
  // Without the service no pool comes; once it is back, the request made again is answered.
  service.reset();
  camera = CommunicationDispatcher::Create(true, 0);
  ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() != 0; }));
  // The camera is connected by now, so it is the missing pool that stops this frame.
  EXPECT_FALSE(client->SendFrame(PatternFrame(16, 16, 0).View()));
  EXPECT_EQ(client->GetBufferCount(), 0);
  service = std::make_unique<ServiceProcess>();
  // The sending is repeated until the new service has answered.
  ASSERT_TRUE(SendWhenReady(PatternFrame(16, 16, 0).View()));
}

TEST_F(CameraClientTest, RefusesBadInputFromTheCameraSide) {
  client = CameraClient::Create({}, log.logger(), AllocationEndpoint());
  zmq::context_t context;
  // A bare socket takes the camera's place, so that messages a dispatcher would not send can reach
  // the client.
  zmq::socket_t peer(context, zmq::socket_type::pair);
  // Keeps the closing of the context from waiting for messages that were not delivered.
  peer.set(zmq::sockopt::linger, 0);
  peer.connect("tcp://localhost:7588");
  auto send = [&](const CameraMessage& m) { peer.send(zmq::const_buffer(&m, sizeof(m)), zmq::send_flags::none); };

  send(MakeProcIdMessage(0, true, 0));  // no process id
  CameraMessage huge = MakeProcIdMessage(0, true, 1);
  // This is 4294967296, one more than 32 bits can hold. Cut to 32 bits it would be 0, so the full
  // number in the log shows that it was checked before any narrowing.
  huge.handle1 = 0x100000000ull;
  send(huge);
  send(MakeFrameReleasedMessage(77));  // a buffer never sent
  send(MakeStreamActiveMessage(1, 1, 1));  // not a frame-channel message
  std::vector<char> truncated(200, 0);
  peer.send(zmq::buffer(truncated), zmq::send_flags::none);
  // The short message went last over one ordered connection, so once it is logged the four before
  // it have been handled and their counts can be read without polling.
  ASSERT_TRUE(Eventually([&] { return log.Count("Dropped a message of 200 bytes") == 1; }));
  EXPECT_EQ(log.Count("Refused ProcId with process id 0."), 1);
  EXPECT_EQ(log.Count("Refused ProcId with process id 4294967296."), 1);
  EXPECT_EQ(log.Count("Refused FrameReleased for buffer 77"), 1);
  EXPECT_EQ(log.Count("Ignored camera message of type 7 on the frame channel."), 1);
  EXPECT_EQ(client->GetCameraProcessId(), 0u);

  // A process that does not exist: the service shares no buffer with it.
  send(MakeProcIdMessage(0, true, 0x7FFFFFF0u));
  ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() == 0x7FFFFFF0u; }));
  EXPECT_FALSE(client->SendFrame(PatternFrame(16, 16, 0).View()));
  // One request was made for the accepted id, yet no buffer came of it.
  EXPECT_EQ(client->GetPoolRequestCount(), 1);
  EXPECT_EQ(client->GetBufferCount(), 0);
}

TEST_F(CameraClientTest, ConnectAndDisconnectCyclesLeaveNoHandleOrSection) {
  client = CameraClient::Create({}, log.logger(), AllocationEndpoint());
  // Taken with the client running and no camera connected, so what the client itself holds is not
  // mistaken for a leak.
  const auto objects = winstub::testing::LiveSharedObjectCount();
  const auto handles = winstub::testing::OpenHandleCount();
  const auto views = winstub::testing::MappedViewCount();
  // Each cycle is compared with the same baseline, so even one handle left behind by a cycle shows
  // up.
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    camera = CommunicationDispatcher::Create(true, 0);
    ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() != 0; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendWhenReady(PatternFrame(48, 32, i).View()));
    // The three frames stay in the queue unreleased, so the disconnect has to clean up buffers
    // that the camera still holds.
    ASSERT_TRUE(Eventually([&] { return camera->GetReceiveQueue().Size() == 3; }));
    // Without this check the later comparison could pass because nothing had ever been shared.
    EXPECT_GT(winstub::testing::LiveSharedObjectCount(), objects);
    camera->Dispose();
    camera.reset();
    ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() == 0; }));
    // Read without polling: the client must have let its buffers go by the time it reports process
    // id 0.
    EXPECT_EQ(client->GetBufferCount(), 0);
    EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
    EXPECT_EQ(winstub::testing::OpenHandleCount(), handles);
    EXPECT_EQ(winstub::testing::MappedViewCount(), views);
    EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), 0u);
  }
}

TEST_F(CameraClientTest, FramesReachACameraInAnotherProcess) {
  client = CameraClient::Create({}, log.logger(), AllocationEndpoint());
  const auto objects = winstub::testing::LiveSharedObjectCount();
  constexpr int kFrames = 12;
  const std::string count = std::to_string(kFrames);
  // The peer ends by itself after verifying this many frames.
  char* argv[] = {const_cast<char*>(CAMERA_PEER_PATH), const_cast<char*>(count.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, CAMERA_PEER_PATH, nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() == static_cast<std::uint32_t>(pid); }));
  for (int i = 0; i < kFrames; ++i) {
    // Each frame waits for a buffer that the camera has released after checking its pixels.
    ASSERT_TRUE(Eventually([&] { return client->SendFrame(PatternFrame(64, 48, i).View()); })) << i;
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The peer returns 0 only when all 12 frames held the expected pattern.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LE(client->GetBufferCount(), CameraClient::kMaxBuffers);
  ASSERT_TRUE(Eventually([&] { return client->GetCameraProcessId() == 0; }));
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
}

TEST_F(CameraClientTest, ShutsDownUnderTraffic) {
  StartBoth();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; !stop; ++i)
      if (client->SendFrame(PatternFrame(32, 16, i).View())) ++sent;
  });
  // Gives frames back as they come, so that buffers keep turning over and the producer can go on.
  std::thread releaser([&] {
    CameraMessage frame;
    while (!stop) {
      if (camera->GetReceiveQueue().TryPop(frame)) camera->SendFrameReleased(frame.bufferIndex);
      else std::this_thread::yield();
    }
  });
  // A failed ASSERT returns from the test at once, and destroying a thread that is still joinable
  // ends the program. Declared after both threads, this object goes first and joins them.
  struct JoinBoth {
    std::atomic<bool>& stop;
    std::thread& a;
    std::thread& b;
    ~JoinBoth() {
      stop = true;
      a.join();
      b.join();
    }
  } joinBoth{stop, producer, releaser};
  // Makes sure that traffic is flowing when Shutdown is called.
  ASSERT_TRUE(Eventually([&] { return sent > 200; }));
  client->Shutdown();  // while the producer still sends and the camera still releases
  // The producer is still trying to send at this point, and neither it nor this call may bring a
  // buffer back.
  EXPECT_FALSE(client->SendFrame(PatternFrame(32, 16, 0).View()));
  EXPECT_EQ(client->GetBufferCount(), 0);
}

}  // namespace
}  // namespace orvikCamera::implementation
