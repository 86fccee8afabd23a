// Benchmark of the virtual camera's frame paths: producer (the camera client) -> buffers of a
// pool the camera service made (memory sections or shared textures) -> media source ->
// frame-server harness, all in this process.
//
//   virtual_camera_bench [--frames N] [--long-frames N] [--case INDEX]
//
// Prints, per case, the media source's cost per frame (CPUSampleProvider::GetSample: map,
// convert or scale, copy into the sample), the end-to-end latency from the producer's write to
// the harness's sample, the frames delivered per second with the drift from 30 fps, and the
// plain memcpy of one frame as the floor; the same for the shared-texture path
// (GPUSampleProvider::GetSample with the frame server's device manager); and the time from an
// AllocatePool request to PoolAllocated at the application side for 3 buffers of 1920x1080. It
// binds the camera-link ports 7588 to 7590.
#include <windows.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>

#include <libyuv.h>
#include <zmq.hpp>

#include "allocator.h"
#include "dx_manager.h"
#include "gpu_sample_provider.h"
#include "communication_dispatcher.h"
#include "cpu_sample_provider.h"
#include "frame_server/frame_server.h"
#include "orvikCameraClient/camera_client.h"

extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT DllCanUnloadNow();

namespace {

using namespace orvikCamera::implementation;
using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double Mean(const std::vector<double>& v) {
  return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// A producer frame: a gradient with the frame number written as 32 blocks of 32x32 pixels in the
// top rows (luma 235 for a set bit, 16 for a clear one), so that it survives scaling.
void FillFrame(std::vector<BYTE>& f, int w, int h, std::uint32_t number) {
  f.resize(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y) {
    BYTE* row = f.data() + static_cast<size_t>(y) * w;
    if (y < 32) {
      for (int x = 0; x < w; ++x) {
        const int bit = x / 32;
        row[x] = bit < 32 && ((number >> bit) & 1) ? 235 : 16;
      }
    } else {
      for (int x = 0; x < w; ++x) row[x] = static_cast<BYTE>((x + y + number) & 0xFF);
    }
  }
  std::memset(f.data() + static_cast<size_t>(w) * h, 128, static_cast<size_t>(w) * h / 2);
}

std::uint32_t ReadNumber(const std::vector<BYTE>& y, int W, int H, int w, int h) {
  std::uint32_t number = 0;
  const int row = 16 * H / h;
  for (int bit = 0; bit < 32; ++bit) {
    const int x = (bit * 32 + 16) * W / w;
    if (x >= W) break;
    if (y[static_cast<size_t>(row) * W + x] > 128) number |= 1u << bit;
  }
  return number;
}

double MemcpyMicros(size_t bytes) {
  std::vector<BYTE> a(bytes, 1), b(bytes, 2);
  for (int i = 0; i < 20; ++i) std::memcpy(b.data(), a.data(), bytes);
  const int runs = 300;
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    a[i % bytes] = static_cast<BYTE>(i);
    std::memcpy(b.data(), a.data(), bytes);
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
  if (b[0] == 3) std::printf(" ");
  return us;
}

winrt::com_ptr<IMFMediaType> VideoType(UINT32 w, UINT32 h, const GUID& subtype) {
  winrt::com_ptr<IMFMediaType> type;
  MFCreateMediaType(type.put());
  type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  type->SetGUID(MF_MT_SUBTYPE, subtype);
  MFSetAttributeSize(type.get(), MF_MT_FRAME_SIZE, w, h);
  MFSetAttributeRatio(type.get(), MF_MT_FRAME_RATE, 30, 1);
  return type;
}

// This process's end and the camera's end of a frame channel on 7588, both here: the service
// hands pools only to a camera connected to the application.
class LoopbackFrameChannel {
 public:
  LoopbackFrameChannel() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7588);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    connector_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 1) != 0 ||
        connect(connector_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      std::printf("  no frame channel on 7588\n");
    accepted_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackFrameChannel() {
    for (int fd : {accepted_, connector_, listener_})
      if (fd >= 0) close(fd);
  }

 private:
  int listener_ = -1, connector_ = -1, accepted_ = -1;
};

// AllocatePool -> PoolAllocated through the service, as the application side sees it.
void PoolAllocation(zmq::socket_t& socket, bool memory) {
  std::vector<double> ms;
  for (int i = 0; i < 25; ++i) {
    CameraMessage request = MakeCameraMessage(AllocatePool);
    request.value1 = 3;
    request.value2 = static_cast<std::int32_t>(GetCurrentProcessId());
    request.value3 = static_cast<std::int32_t>(GetCurrentProcessId());
    request.value4 = 1920;
    request.value5 = 1080;
    request.value6 = 0x2520;
    request.flag1 = 1;
    request.flag2 = memory ? 1 : 0;
    const auto start = Clock::now();
    socket.send(zmq::const_buffer(&request, sizeof(request)), zmq::send_flags::none);
    std::vector<std::uint64_t> handles;
    bool complete = false;
    for (;;) {
      zmq::message_t message;
      if (!socket.recv(message, zmq::recv_flags::none)) break;
      CameraMessage reply;
      if (!CameraMessageFromBytes(message.data(), message.size(), &reply)) continue;
      if (reply.type == FrameBuffer) {
        handles.push_back(reply.handle1);
        handles.push_back(reply.handle2);
      }
      if (reply.type == PoolAllocated) {
        complete = true;
        break;
      }
    }
    const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (std::uint64_t h : handles) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h)));
    if (!complete) {
      std::printf("  pool of 3 %s: no PoolAllocated\n", memory ? "sections" : "textures");
      return;
    }
    if (i >= 5) ms.push_back(t);
  }
  std::printf("  pool of 3 x 1920x1080 %-9s %6.2f ms mean, %6.2f p95\n", memory ? "sections" : "textures", Mean(ms),
              Percentile(ms, 0.95));
}

struct Case {
  const char* name;
  int w, h;       // producer
  UINT32 W, H;    // stream
  GUID subtype;
  DWORD format;   // index in the stream's media types
};

// Microseconds per GetSample with `m` waiting each time, after 30 frames of warm-up.
template <class Provider>
std::vector<double> TimeGetSample(Provider& provider, CameraMessage m, CommunicationDispatcher& dispatcher) {
  std::vector<double> us;
  for (int i = 0; i < 330; ++i) {
    m.bufferIndex = i % 4;
    dispatcher.GetReceiveQueue().Push(m);
    winrt::com_ptr<IMFSample> sample;
    const auto start = Clock::now();
    const HRESULT hr = provider.GetSample(sample);
    const double t = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (FAILED(hr)) {
      std::printf("  GetSample failed: %d\n", hr);
      break;
    }
    if (i >= 30) us.push_back(t);
  }
  dispatcher.GetReceiveQueue().Clear();
  return us;
}

// Microseconds per frame of the libyuv calls (or row copies) the memory path makes for `c`, alone,
// with `filter`, into a tightly packed output frame.
double RawConversionMicros(const Case& c, const std::vector<BYTE>& frame, libyuv::FilterMode filter) {
  const int w = c.w, h = c.h, W = static_cast<int>(c.W), H = static_cast<int>(c.H);
  std::vector<BYTE> out(static_cast<size_t>(W) * H * 3 / 2);
  std::vector<BYTE> planes(static_cast<size_t>(w) * h * 3 / 2);
  const BYTE* S = frame.data();
  const BYTE* UV = S + static_cast<size_t>(w) * h;
  BYTE* D = out.data();
  auto convert = [&] {
    if (c.subtype == MFVideoFormat_I420) {
      BYTE* U = D + static_cast<size_t>(W) * H;
      BYTE* V = U + static_cast<size_t>(W / 2) * (H / 2);
      if (w == W && h == H) {
        libyuv::NV12ToI420(S, w, UV, w, D, W, U, W / 2, V, W / 2, w, h);
      } else {
        BYTE* y = planes.data();
        BYTE* u = y + static_cast<size_t>(w) * h;
        BYTE* v = u + static_cast<size_t>(w / 2) * (h / 2);
        libyuv::NV12ToI420(S, w, UV, w, y, w, u, w / 2, v, w / 2, w, h);
        libyuv::I420Scale(y, w, u, w / 2, v, w / 2, w, h, D, W, U, W / 2, V, W / 2, W, H, filter);
      }
    } else if (w == W && h == H) {
      for (int row = 0; row < h; ++row) std::memcpy(D + static_cast<size_t>(row) * W, S + static_cast<size_t>(row) * w, w);
      for (int row = 0; row < h / 2; ++row)
        std::memcpy(D + static_cast<size_t>(W) * H + static_cast<size_t>(row) * W, UV + static_cast<size_t>(row) * w, w);
    } else {
      libyuv::NV12Scale(S, w, UV, w, w, h, D, W, D + static_cast<size_t>(W) * H, W, W, H, filter);
    }
  };
  for (int i = 0; i < 30; ++i) convert();
  const int runs = 300;
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) convert();
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
  if (out[0] == 3 && out[1] == 4) std::printf(" ");
  return us;
}

// Media source cost: GetSample on a frame waiting in shared memory.
void ProviderCost(const Case& c, std::shared_ptr<CommunicationDispatcher> dispatcher, double floorUs) {
  std::vector<BYTE> frame;
  FillFrame(frame, c.w, c.h, 7);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(frame.size()), nullptr);
  void* view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0);
  std::memcpy(view, frame.data(), frame.size());
  UnmapViewOfFile(view);
  CPUSampleProvider provider(c.W, c.H, VideoType(c.W, c.H, c.subtype).get(), dispatcher);
  std::vector<BYTE> landing(static_cast<size_t>(c.W) * c.H * 3 / 2, 16);
  provider.UploadLandingPage(landing.data(), landing.size());
  CameraMessage m = MakeCameraMessage(FrameBuffer);
  m.value1 = c.w;
  m.value2 = c.h;
  m.value3 = static_cast<std::int32_t>(frame.size());
  m.flag1 = 1;
  m.handle1 = reinterpret_cast<std::uintptr_t>(section);
  const std::vector<double> us = TimeGetSample(provider, m, *dispatcher);
  CloseHandle(section);
  // The same calls alone, with the filter the provider used at its rate.
  const double rawUs =
      RawConversionMicros(c, frame, provider.GetFrameRate() < 30 ? libyuv::kFilterNone : libyuv::kFilterBilinear);
  std::printf("  %-34s media source %8.0f us/frame (p95 %6.0f)  memcpy floor %6.0f us  ratio %.2f  "
              "raw libyuv %6.0f us  ratio %.2f  rate %u\n",
              c.name, Mean(us), Percentile(us, 0.95), floorUs, Mean(us) / floorUs, rawUs, Mean(us) / rawUs,
              provider.GetFrameRate());
}

// Media source cost on the texture path: GetSample on a shared texture waiting, with the frame
// server's device manager.
void GpuProviderCost(const Case& c, std::shared_ptr<CommunicationDispatcher> dispatcher, double floorUs) {
  DirectX::DXManager frameServer, producer;
  frameServer.Initialize();
  producer.Initialize();
  UINT token = 0;
  winrt::com_ptr<IMFDXGIDeviceManager> manager;
  MFCreateDXGIDeviceManager(&token, manager.put());
  manager->ResetDevice(frameServer.device.get(), token);
  winrt::com_ptr<ID3D11Texture2D> shared;
  producer.CreateSharedTexture(static_cast<UINT>(c.w), static_cast<UINT>(c.h), DXGI_FORMAT_NV12, producer.device.get(),
                               shared.put());
  HANDLE handle = nullptr;
  shared.as<IDXGIResource1>()->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE,
                                                  nullptr, &handle);
  GPUSampleProvider provider(c.W, c.H, VideoType(c.W, c.H, c.subtype).get(), dispatcher);
  if (FAILED(provider.Initialize(manager.get()))) {
    std::printf("  %s: the GPU provider does not start\n", c.name);
    return;
  }
  std::vector<BYTE> landing(static_cast<size_t>(c.W) * c.H * 3 / 2, 16);
  provider.UploadLandingPage(landing.data());
  CameraMessage m = MakeCameraMessage(FrameBuffer);
  m.handle1 = reinterpret_cast<std::uintptr_t>(handle);
  const std::vector<double> us = TimeGetSample(provider, m, *dispatcher);
  CloseHandle(handle);
  std::printf("  %-34s media source %8.0f us/frame (p95 %6.0f)  memcpy floor %6.0f us  ratio %.2f  rate %u\n", c.name,
              Mean(us), Percentile(us, 0.95), floorUs, Mean(us) / floorUs, provider.GetFrameRate());
}

// Producer -> pool buffer -> media source -> harness.
void EndToEnd(const Case& c, CameraClient& client, int frames, bool gpu) {
  auto server = orvik::frameserver::FrameServer::FromExports(&DllGetClassObject, &DllCanUnloadNow);
  if (FAILED(server->Activate()) || (gpu && FAILED(server->UseDeviceManager())) || FAILED(server->SelectFormat(c.format))) {
    std::printf("  %s: cannot activate the media source\n", c.name);
    return;
  }
  std::vector<MFTIME> written(static_cast<size_t>(frames) + 1, 0);
  std::mutex mutex;
  std::vector<double> latencyMs;
  std::vector<MFTIME> arrivals;
  std::uint32_t lastNumber = 0;
  int repeats = 0, landing = 0;
  server->SetFrameCallback([&](const orvik::frameserver::Frame& f) {
    const std::uint32_t n = ReadNumber(f.data, static_cast<int>(f.width), static_cast<int>(f.height), c.w, c.h);
    std::lock_guard lock(mutex);
    if (n == 0 || n > static_cast<std::uint32_t>(frames) || written[n] == 0) {
      ++landing;
      return;
    }
    arrivals.push_back(f.received);
    if (n == lastNumber) {
      ++repeats;
      return;
    }
    lastNumber = n;
    latencyMs.push_back(static_cast<double>(f.received - written[n]) / 10'000.0);
  });
  if (FAILED(server->Start())) {
    std::printf("  %s: cannot start the stream\n", c.name);
    return;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!(client.IsFrameChannelConnected() && client.GetCameraProcessId() != 0) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the client provider takes over
  std::vector<BYTE> frame;
  int refused = 0;
  {
    // The first frame asks the service for the pool.
    FillFrame(frame, c.w, c.h, 0);
    Nv12Frame f{frame.data(), c.w, frame.data() + static_cast<size_t>(c.w) * c.h, c.w, c.w, c.h};
    const auto ready = Clock::now() + std::chrono::seconds(10);
    while (!client.SendFrame(f) && Clock::now() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Frame 1 follows frame 0 by one interval, as from a camera: two frames at once would stay one
  // frame ahead of the stream for the whole run (at 30 fps the stream takes the oldest).
  auto next = Clock::now() + std::chrono::microseconds(33'333);
  std::this_thread::sleep_until(next);
  for (int n = 1; n <= frames; ++n) {
    FillFrame(frame, c.w, c.h, static_cast<std::uint32_t>(n));
    {
      std::lock_guard lock(mutex);
      written[static_cast<size_t>(n)] = MFGetSystemTime();
    }
    Nv12Frame f{frame.data(), c.w, frame.data() + static_cast<size_t>(c.w) * c.h, c.w, c.w, c.h};
    if (!client.SendFrame(f)) ++refused;
    next += std::chrono::microseconds(33'333);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server->Stop();
  server->Shutdown();
  // The next case starts once the client has seen this camera go.
  const auto gone = Clock::now() + std::chrono::seconds(10);
  while ((client.IsFrameChannelConnected() || client.GetCameraProcessId() != 0) && Clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(mutex);
  double fps = 0, driftMs = 0;
  if (arrivals.size() > 1) {
    const double spanMs = static_cast<double>(arrivals.back() - arrivals.front()) / 10'000.0;
    fps = static_cast<double>(arrivals.size() - 1) * 1000.0 / spanMs;
    driftMs = spanMs - static_cast<double>(arrivals.size() - 1) * (1000.0 / 30.0);
  }
  std::printf("  %-34s latency %6.1f ms mean, %6.1f p95, %6.1f max  delivered %6.2f fps over %zu samples "
              "(drift %+.1f ms)  distinct %zu/%d  repeats %d  refused sends %d\n",
              c.name, Mean(latencyMs), Percentile(latencyMs, 0.95), Percentile(latencyMs, 1.0), fps, arrivals.size(),
              driftMs, latencyMs.size(), frames, repeats, refused);
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 150, longFrames = 1000, only = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--frames") frames = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--long-frames") longFrames = std::stoi(argv[i + 1]);
    if (std::string(argv[i]) == "--case") only = std::stoi(argv[i + 1]);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // One adapter for the texture path (this machine has no GPU).
  setenv("ORVIK_DXGI_ADAPTERS", "Benchmark GPU,0x10de,0x2520,0,1", 0);
  const Case cases[] = {
      {"1920x1080 NV12 -> 1920x1080 NV12", 1920, 1080, 1920, 1080, MFVideoFormat_NV12, 2},
      {"1280x720 NV12 -> 1280x720 NV12", 1280, 720, 1280, 720, MFVideoFormat_NV12, 0},
      {"1920x1080 NV12 -> 1920x1080 I420", 1920, 1080, 1920, 1080, MFVideoFormat_I420, 3},
      {"1280x720 NV12 -> 1280x720 I420", 1280, 720, 1280, 720, MFVideoFormat_I420, 1},
      {"1280x720 NV12 -> 1920x1080 NV12", 1280, 720, 1920, 1080, MFVideoFormat_NV12, 2},
      {"1280x720 NV12 -> 1920x1080 I420", 1280, 720, 1920, 1080, MFVideoFormat_I420, 3},
      {"1920x1080 NV12 -> 1280x720 NV12", 1920, 1080, 1280, 720, MFVideoFormat_NV12, 0},
  };
  std::printf("memcpy of one frame: 1920x1080 NV12 %.0f us, 1280x720 NV12 %.0f us\n", MemcpyMicros(3'110'400),
              MemcpyMicros(1'382'400));
  const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  // The camera service runs in a process of its own, as it does for real: it serves this process
  // as the application, and this process as the camera too.
  const pid_t service = fork();
  if (service == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    auto allocator = Allocator::Create(folder);
    for (;;) pause();
  }
  std::printf("Pool allocation through the service (AllocatePool -> PoolAllocated at the application side):\n");
  {
    // One connection for both kinds: a PAIR endpoint rebuilds itself after each peer leaves.
    LoopbackFrameChannel frames;
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::pair);
    socket.set(zmq::sockopt::linger, 0);
    socket.set(zmq::sockopt::rcvtimeo, 5000);
    socket.connect("tcp://127.0.0.1:7589");
    PoolAllocation(socket, true);
    PoolAllocation(socket, false);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the service takes its next peer
  std::printf("Media source, per frame, floor = memcpy of the output frame:\n");
  {
    auto dispatcher = CommunicationDispatcher::Create(true, 0);
    std::printf(" memory path (CPUSampleProvider::GetSample)\n");
    for (size_t i = 0; i < std::size(cases); ++i)
      if (only < 0 || static_cast<size_t>(only) == i)
        ProviderCost(cases[i], dispatcher, MemcpyMicros(static_cast<size_t>(cases[i].W) * cases[i].H * 3 / 2));
    std::printf(" texture path (GPUSampleProvider::GetSample)\n");
    for (size_t i = 0; i < std::size(cases); ++i)
      if (only < 0 || static_cast<size_t>(only) == i)
        GpuProviderCost(cases[i], dispatcher, MemcpyMicros(static_cast<size_t>(cases[i].W) * cases[i].H * 3 / 2));
    dispatcher->Dispose();
  }
  CameraClient::Events events;
  auto client = CameraClient::Create(events);
  for (bool gpu : {false, true}) {
    std::printf("End to end at 30 fps, %s (producer write -> harness sample):\n", gpu ? "shared textures" : "memory sections");
    for (size_t i = 0; i < std::size(cases); ++i)
      if (only < 0 || static_cast<size_t>(only) == i) EndToEnd(cases[i], *client, i == 0 ? longFrames : frames, gpu);
  }
  client->Shutdown();
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  return 0;
}
