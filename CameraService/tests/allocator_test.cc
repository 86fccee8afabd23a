#include "allocator.h"

#include <d3d11_1.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dx/testing/dxgi_testing.h"
#include "installation_directory.h"
#include "service_test_support.h"
#include "win/testing/kernel_testing.h"

namespace orvikCamera::implementation {
namespace {

using testing::EventCount;
using testing::FakeClient;
using testing::PoolRequest;

const std::string kNamespace = winstub::testing::UseFreshObjectNamespace();

// A port of this run's own, so that application sides of other programs on this machine never
// connect to the allocator under test; and the port of this test application's frame channel.
int TestPort() { return 20000 + static_cast<int>(getpid() % 20000); }
int FramePort() { return 10000 + static_cast<int>(getpid() % 10000); }

// The application's frame channel: the camera is the process connected to it.
class FrameChannel {
 public:
  FrameChannel() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(FramePort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listener_, 4), 0);
  }
  ~FrameChannel() {
    for (int fd : accepted_) close(fd);
    close(listener_);
  }
  bool Accept() {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    accepted_.push_back(fd);
    return true;
  }

 private:
  int listener_ = -1;
  std::vector<int> accepted_;
};

// A process standing in for the camera; connected to `channel` unless that is null, or to a frame
// channel on `port` that another process takes.
class CameraProcess {
 public:
  explicit CameraProcess(FrameChannel* channel) : CameraProcess(channel ? FramePort() : 0) {
    if (channel) EXPECT_TRUE(channel->Accept());
  }
  explicit CameraProcess(int port) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring command = port ? L"/bin/bash -c \"exec 3<>/dev/tcp/127.0.0.1/" + std::to_wstring(port) +
                                      L"; exec /bin/sleep 60\""
                                : L"/bin/sleep 60";
    EXPECT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info_));
  }
  ~CameraProcess() {
    TerminateProcess(info_.hProcess, 0);
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
  }
  DWORD pid() const { return info_.dwProcessId; }

 private:
  PROCESS_INFORMATION info_{};
};

std::string OwnFolder() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
}

// The test peer program in a process of its own, spoken to over its standard input and output.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& arguments) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      const std::string command = "exec " + OwnFolder() + "camera_service_peer " + arguments;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
  }
  ~PeerProcess() {
    if (input_) fclose(input_);
    if (output_) fclose(output_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  std::string ReadLine() {
    char line[128] = {};
    if (!std::fgets(line, sizeof(line), output_)) return {};
    return std::string(line);
  }
  void WriteLine(const std::string& text) {
    std::fputs((text + "\n").c_str(), input_);
    std::fflush(input_);
  }
  // Waits for the process to end.
  void Wait() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
};

// Events of this test only.
class EventDelta {
 public:
  explicit EventDelta(std::wstring text, WORD type = 0) : text_(std::move(text)), type_(type), base_(Now()) {}
  int Now() const { return EventCount(text_, type_); }
  int operator()() const { return Now() - base_; }

 private:
  std::wstring text_;
  WORD type_;
  int base_;
};

class AllocatorTest : public ::testing::Test {
 protected:
  void Start(const std::string& installation = OwnFolder()) {
    allocator_ = Allocator::Create(installation, "tcp://localhost:" + std::to_string(TestPort()),
                                   static_cast<std::uint16_t>(FramePort()));
    ASSERT_TRUE(orvik::testing::Eventually([&] { return allocator_->IsConnected(); }));
  }
  void TearDown() override {
    allocator_.reset();
  }
  orvik::dx::testing::ScopedAdapters adapters_{{orvik::dx::testing::AdapterSpec{L"First", 0x8086, 0x1111},
                                                orvik::dx::testing::AdapterSpec{L"Second", 0x10de, 0x2222}}};
  FakeClient client_{TestPort()};
  FrameChannel frames_;
  CameraProcess camera_{&frames_};
  std::shared_ptr<Allocator> allocator_;
};

TEST_F(AllocatorTest, MemoryPoolSharesItsSectionsWithBothProcesses) {
  Start();
  const size_t objects = winstub::testing::LiveSharedObjectCount();
  EventDelta allocated(L"Pool successfully allocated");
  client_.Send(PoolRequest(3, GetCurrentProcessId(), camera_.pid(), 64, 32, true, 1));
  const auto replies = client_.Pool();
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[3].type, PoolAllocated);
  EXPECT_TRUE(orvik::testing::Eventually([&] { return allocated() == 1; }));
  const auto names = winstub::testing::LiveSharedObjectNames();
  EXPECT_NE(std::find(names.begin(), names.end(),
                      winstub::testing::SharedMemoryNameFor(L"Global\\orvikMappingObject2")),
            names.end());
  for (int i = 0; i < 3; ++i) {
    const CameraMessage& m = replies[i];
    EXPECT_EQ(m.type, FrameBuffer);
    EXPECT_EQ(m.bufferIndex, 0);
    EXPECT_NE(m.handle2, 0u);
    HANDLE mine = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(m.handle1));
    // The whole NV12 frame fits: the service kept no handle of its own.
    void* view = MapViewOfFile(mine, FILE_MAP_WRITE, 0, 0, 64 * 32 * 3 / 2);
    ASSERT_NE(view, nullptr);
    UnmapViewOfFile(view);
    CloseHandle(mine);
  }
  // The camera's duplicates wait for the camera; once it is gone every section goes.
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), 3u);
  (void)objects;
}

TEST_F(AllocatorTest, RefusalsAnswerNothing) {
  Start();
  struct Case {
    const char* name;
    CameraMessage request;
    std::wstring event;
  };
  const DWORD me = GetCurrentProcessId();
  const Case cases[] = {
      {"camera gone", PoolRequest(2, me, 999999, 64, 32, true, 1), L"Unable to open camera process"},
      {"application unknown", PoolRequest(2, 999999, camera_.pid(), 64, 32, true, 1), L"Refused pool for process"},
      {"too many buffers", PoolRequest(17, me, camera_.pid(), 64, 32, true, 1), L"Refused pool of 17"},
      {"too large", PoolRequest(2, me, camera_.pid(), 9000, 32, true, 0), L"Refused pool of 2 buffers of 9000x32"},
      {"odd NV12 texture", PoolRequest(2, me, camera_.pid(), 63, 31, true, 0), L"Failed to create texture."},
  };
  // An unknown kind gets the request's event and nothing else. It goes first: once it is answered
  // the service has opened what it keeps (its event source, its threads' handles), so the counts
  // below see only what a refused pool opened.
  const int requested = EventCount(L"Requested pool allocation.");
  client_.Send(PoolRequest(2, me, camera_.pid(), 64, 32, true, 2));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return EventCount(L"Requested pool allocation.") > requested; }));
  EXPECT_FALSE(client_.Receive(std::chrono::milliseconds(100)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The allocator runs in this process: whatever it opened for a refused pool is closed again.
    const std::size_t handles = winstub::testing::OpenHandleCount();
    const int before = EventCount(c.event, EVENTLOG_ERROR_TYPE);
    client_.Send(c.request);
    ASSERT_TRUE(orvik::testing::Eventually([&] { return EventCount(c.event, EVENTLOG_ERROR_TYPE) > before; }));
    EXPECT_FALSE(client_.Receive(std::chrono::milliseconds(100)));
    EXPECT_TRUE(orvik::testing::Eventually([&] { return winstub::testing::OpenHandleCount() == handles; }));
  }
}

TEST_F(AllocatorTest, ApplicationsOutsideTheInstallationAreRefused) {
  // A folder name outside ASCII reaches the event as the same text.
  Start("/nonexistent-installation-\u00e9/");
  const EventDelta refused(L"is not installed in \"/nonexistent-installation-\u00e9/\".", EVENTLOG_ERROR_TYPE);
  client_.Send(PoolRequest(1, GetCurrentProcessId(), camera_.pid(), 64, 32, true, 1));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return refused() > 0; }));
  EXPECT_FALSE(client_.Receive(std::chrono::milliseconds(100)));
}

// Section names still in use (a squatter's, or those of a pool whose handles a live process
// parks) are skipped: the next pool is whole and never holds someone else's section.
TEST_F(AllocatorTest, NamesInUseNeverBlockTheNextPool) {
  Start();
  HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64 * 32 * 2,
                                       L"Global\\orvikMappingObject1");
  ASSERT_NE(squatter, nullptr);
  void* planted = MapViewOfFile(squatter, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(planted, nullptr);
  std::memset(planted, 0xAB, 64 * 32);
  UnmapViewOfFile(planted);
  // The camera never takes its handles: the first pool's names stay alive while the second is made.
  for (int pool = 0; pool < 2; ++pool) {
    SCOPED_TRACE(pool);
    client_.Send(PoolRequest(3, GetCurrentProcessId(), camera_.pid(), 64, 32, true, 1));
    const auto replies = client_.Pool();
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[3].type, PoolAllocated);
    for (int i = 0; i < 3; ++i) {
      HANDLE mine = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(replies[i].handle1));
      auto* view = static_cast<BYTE*>(MapViewOfFile(mine, FILE_MAP_WRITE, 0, 0, 0));
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view[0], 0) << "a fresh section, not the squatter's";
      UnmapViewOfFile(view);
      CloseHandle(mine);
    }
  }
  EXPECT_EQ(EventCount(L"Failed to create local cpu handle."), 0);
  CloseHandle(squatter);
}

// An application (a process of its own) that ends right after its pool came, before it announced
// a buffer: the camera still holds the duplicates it was given, and the next application's pool
// is whole all the same; what waited for the first camera goes once its application has ended.
TEST_F(AllocatorTest, AnApplicationThatEndedBeforeAnnouncingNeverBlocksTheNext) {
  const int port = TestPort() + 2;
  auto allocator = Allocator::Create(OwnFolder(), "tcp://localhost:" + std::to_string(port),
                                     static_cast<std::uint16_t>(FramePort() + 1));
  const std::size_t pending = winstub::testing::PendingDuplicatedHandleCount();
  std::vector<std::unique_ptr<CameraProcess>> cameras;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PeerProcess application("pool " + std::to_string(port) + " 3 $$ 0 64 32 1 " + std::to_string(FramePort() + 1));
    ASSERT_EQ(application.ReadLine(), "listening\n");
    cameras.push_back(std::make_unique<CameraProcess>(FramePort() + 1));
    application.WriteLine(std::to_string(cameras.back()->pid()));
    EXPECT_EQ(application.ReadLine(), "replies 4\n");
    application.Wait();
  }
  EXPECT_EQ(EventCount(L"Failed to create local cpu handle."), 0);
  // Each camera got three duplicates; those of the first pool went with its application.
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), pending + 3);
}

// What one application holds at once is bounded: a pool too large is refused, and a new pool
// retires the application's oldest beyond two (what the camera never took of it goes).
TEST_F(AllocatorTest, OneApplicationHoldsABoundedAmount) {
  Start();
  const DWORD me = GetCurrentProcessId();
  const EventDelta refused(L"Refused pool of 1610612736 bytes", EVENTLOG_ERROR_TYPE);
  client_.Send(PoolRequest(16, me, camera_.pid(), 8192, 8192, true, 1));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return refused() == 1; }));
  EXPECT_FALSE(client_.Receive(std::chrono::milliseconds(100)));
  const std::size_t pending = winstub::testing::PendingDuplicatedHandleCount();
  for (int pool = 0; pool < 5; ++pool) {
    client_.Send(PoolRequest(4, me, camera_.pid(), 64, 32, true, 1));
    const auto replies = client_.Pool();
    ASSERT_EQ(replies.size(), 5u);
    for (int i = 0; i < 4; ++i) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(replies[i].handle1)));
  }
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), pending + 2 * 4);
}

// A duplication into the camera that fails (its handle table is full) leaves nothing open in the
// application either.
TEST_F(AllocatorTest, AFailedDuplicationIntoTheCameraClosesTheApplicationsCopy) {
  Start();
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  HANDLE camera = OpenProcess(PROCESS_DUP_HANDLE, FALSE, camera_.pid());
  ASSERT_NE(camera, nullptr);
  std::vector<HANDLE> parked;
  for (int i = 0; i < 4096; ++i) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), section, camera, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) break;
    parked.push_back(copy);
  }
  ASSERT_FALSE(parked.empty());
  ASSERT_LT(parked.size(), 4096u) << "the duplicated-handle table has an end";
  const std::size_t handles = winstub::testing::OpenHandleCount();
  const EventDelta failed(L"Failed to duplicate handle for camera.", EVENTLOG_ERROR_TYPE);
  client_.Send(PoolRequest(1, GetCurrentProcessId(), camera_.pid(), 64, 32, true, 1));
  ASSERT_TRUE(orvik::testing::Eventually([&] { return failed() == 1; }));
  EXPECT_FALSE(client_.Receive(std::chrono::milliseconds(100)));
  EXPECT_TRUE(orvik::testing::Eventually([&] { return winstub::testing::OpenHandleCount() == handles; }));
  for (HANDLE copy : parked) DuplicateHandle(camera, copy, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
  CloseHandle(camera);
  CloseHandle(section);
}

// Another process on the machine, with the allocator's own rules: it gets a pool only for
// itself, and only with a camera that is connected to its frame channel.
TEST_F(AllocatorTest, AnotherProcessGetsNothingInAnothersNameOrWithAFakeCamera) {
  // An allocator of its own: a PAIR endpoint serves one connection, and the fixture's client holds
  // the other allocator's.
  const int port = TestPort() + 1;
  auto allocator = Allocator::Create(OwnFolder(), "tcp://localhost:" + std::to_string(port),
                                     static_cast<std::uint16_t>(FramePort()));
  CameraProcess unconnected(nullptr);
  const std::string peer = OwnFolder() + "camera_service_peer";
  struct Case {
    const char* name;
    std::string app;     // "self": the peer's own id
    DWORD camera;
    std::wstring refusal;
  };
  const std::string me = std::to_string(GetCurrentProcessId());
  const Case cases[] = {
      {"the application's id", me, camera_.pid(), L"the request came from process"},
      {"the service as the camera", "self", GetCurrentProcessId(), L"Unable to open camera process"},
      {"process 1 as the camera", "self", 1, L"Unable to open camera process"},
      {"a camera not connected to it", "self", unconnected.pid(), L"is not connected to the frame channel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EventDelta refused(c.refusal, EVENTLOG_ERROR_TYPE);
    // The peer's own id is known only in the peer: the shell hands it on.
    const std::string app = c.app == "self" ? "$$" : c.app;
    const std::string command = "exec " + peer + " pool " + std::to_string(port) + " 2 " + app + " " +
                                std::to_string(c.camera) + " 64 32 1";
    FILE* out = popen(("/bin/sh -c '" + command + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[64] = {};
    const bool read = std::fgets(line, sizeof(line), out) != nullptr;
    pclose(out);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "replies 0\n");
    EXPECT_EQ(refused(), 1);
  }
}

TEST_F(AllocatorTest, EmptyPoolsAndSectionSizes) {
  Start();
  for (int kind : {0, 1}) {
    client_.Send(PoolRequest(0, GetCurrentProcessId(), camera_.pid(), 0, 0, true, kind));
    const auto replies = client_.Pool();
    ASSERT_EQ(replies.size(), 1u) << kind;
    EXPECT_EQ(replies[0].type, PoolAllocated);
  }
  EXPECT_EQ(Allocator::SectionBytes(1920, 1080, true), 1920u * 1080 * 3 / 2);
  EXPECT_EQ(Allocator::SectionBytes(3, 3, true), 9u + 2 * 4);  // two chroma rows of two pairs
  EXPECT_EQ(Allocator::SectionBytes(64, 32, false), 64u * 32 * 4);
}

TEST_F(AllocatorTest, TexturePoolsLiveOnTheRequestedAdapter) {
  Start();
  struct Case {
    int adapter;
    int reinitialised;  // "Reinitialization is required" events in this test so far
  };
  const DWORD me = GetCurrentProcessId();
  EventDelta reinitialisations(L"Reinitialization is required.");
  for (const Case& c : {Case{0x2222, 1}, Case{0x2222, 1}, Case{0x1111, 2}, Case{0x7777, 3}}) {
    SCOPED_TRACE(c.adapter);
    client_.Send(PoolRequest(2, me, camera_.pid(), 64, 32, true, 0, c.adapter));
    const auto replies = client_.Pool();
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(orvik::testing::Eventually([&] { return reinitialisations() == c.reinitialised; }));
    winrt::com_ptr<ID3D11Device> device;
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device.put(), nullptr, nullptr),
              S_OK);
    for (int i = 0; i < 2; ++i) {
      HANDLE mine = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(replies[i].handle1));
      winrt::com_ptr<ID3D11Texture2D> texture;
      ASSERT_EQ(device.as<ID3D11Device1>()->OpenSharedResource1(mine, IID_PPV_ARGS(texture.put())), S_OK);
      D3D11_TEXTURE2D_DESC desc{};
      texture->GetDesc(&desc);
      EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
      EXPECT_TRUE(texture.try_as<IDXGIKeyedMutex>());
      CloseHandle(mine);
    }
  }
}

}  // namespace
}  // namespace orvikCamera::implementation
