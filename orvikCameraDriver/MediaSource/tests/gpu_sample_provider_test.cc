/*
 * Checks how a provider turns textures shared by another device into the bytes of camera samples.
 * The fixture plays both ends: one device makes and fills the textures, a second sits in the
 * device manager handed to the provider, and a fake application sends the handles as messages and
 * collects the released buffer indices. A test builds a provider, queues frames with Deliver,
 * pulls a sample and compares bytes, releases, log lines and D3D11 counters. Frames have to be
 * queued before the sample is pulled, because pulling it is what opens them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>

#include "communication_dispatcher.h"
#include "dx/testing/d3d11_testing.h"
#include "dx/testing/dxgi_testing.h"
#include "dx_manager.h"
#include "gpu_sample_provider.h"
#include "mf/testing/mf_dxgi_testing.h"
#include "test_support.h"
#include "win/testing/kernel_testing.h"

namespace orvikCamera::implementation {
namespace {

using DirectX::DXManager;
using orvik::dx::testing::GetD3D11Counters;
using testing::FakeApp;
using testing::LogCapture;
using testing::MakeVideoType;
using testing::NextSampleBytes;
using testing::NoFrameReleased;
using testing::ReleasedIndices;
using testing::SampleBytes;
using testing::WaitForQueued;

// Tightly packed NV12 with a luma gradient and per-row chroma, or BGRA of one colour.
std::vector<BYTE> Nv12Pattern(UINT w, UINT h, int seed) {
  // One luma byte per pixel plus half as many chroma bytes: 128x64 gives 8192 + 4096 = 12288. Both
  // sides are expected to be even, since chroma is written in pairs, one row for two luma rows.
  std::vector<BYTE> bytes(static_cast<size_t>(w) * h * 3 / 2);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = static_cast<BYTE>((x + y + seed) & 0xFF);
  // The seed shifts luma only, so two seeds give different pictures with the same chroma. Chroma
  // row 5 repeats the pair 69, 187, which lets a test tell the two components and the rows apart.
  for (UINT y = 0; y < h / 2; ++y)
    for (UINT x = 0; x < w; x += 2) {
      bytes[static_cast<size_t>(w) * h + y * w + x] = static_cast<BYTE>(64 + (y & 63));
      bytes[static_cast<size_t>(w) * h + y * w + x + 1] = static_cast<BYTE>(192 - (y & 63));
    }
  return bytes;
}

class GpuProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device has to exist before the manager can take it, and ResetDevice accepts it only with
    // the token that came from creating that manager.
    ASSERT_EQ(frameServer_.Initialize(), S_OK);
    UINT token = 0;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, manager_.put()), S_OK);
    ASSERT_EQ(manager_->ResetDevice(frameServer_.device.get(), token), S_OK);
    ASSERT_EQ(producer_.Initialize(), S_OK);
    dispatcher_ = CommunicationDispatcher::Create(false, 0x2520);
    // Waiting for this message proves that the dispatcher has reached the application, so frames
    // sent by a test have a connection to travel on.
    ASSERT_TRUE(app_.ReceiveType(ProcId));
  }
  void TearDown() override {
    // The provider goes first because it shares the dispatcher, which is disposed next. The D3D11
    // reset comes last and keeps a result injected by one test from reaching the next.
    provider_.reset();
    dispatcher_->Dispose();
    for (HANDLE h : handles_) CloseHandle(h);
    orvik::dx::testing::ResetD3D11();
  }
  // Can be called again within a test and then replaces the provider. A null manager makes it run
  // on a device of its own.
  void MakeProvider(UINT32 w, UINT32 h, const GUID& subtype, bool withManager = true) {
    provider_ = std::make_shared<GPUSampleProvider>(w, h, MakeVideoType(w, h, subtype).get(), dispatcher_);
    ASSERT_EQ(provider_->Initialize(withManager ? manager_.get() : nullptr), S_OK);
    // Four bytes per pixel for RGB32, one and a half for the NV12 and I420 streams. The buffer is
    // kept because tests expect exactly these bytes while no frame is shown.
    landing_ = subtype == MFVideoFormat_RGB32 ? std::vector<BYTE>(static_cast<size_t>(w) * h * 4, 0x33)
                                              : std::vector<BYTE>(static_cast<size_t>(w) * h * 3 / 2, 0x55);
    ASSERT_EQ(provider_->UploadLandingPage(landing_.data()), S_OK);
  }
  // A shared texture holding `bytes`, as the service makes it and the application fills it; returns
  // the handle value for the camera (`value` when given and free).
  std::uint64_t Texture(UINT w, UINT h, DXGI_FORMAT format, const std::vector<BYTE>& bytes,
                        winrt::com_ptr<ID3D11Texture2D>* keep = nullptr, HANDLE value = nullptr) {
    winrt::com_ptr<ID3D11Texture2D> shared, staging;
    EXPECT_EQ(producer_.CreateSharedTexture(w, h, format, producer_.device.get(), shared.put()), S_OK);
    EXPECT_EQ(producer_.CreateTexture(w, h, D3D11_CPU_ACCESS_WRITE, format, 0, D3D11_USAGE_STAGING,
                                      producer_.device.get(), staging.put()),
              S_OK);
    // The source pitch is the tightly packed row: w bytes for NV12, where a chroma row is as long
    // as a luma row, and w * 4 for BGRA.
    EXPECT_EQ(producer_.UploadTexture(bytes.data(), format == DXGI_FORMAT_NV12 ? w : w * 4, staging.get()), S_OK);
    auto mutex = shared.as<IDXGIKeyedMutex>();
    // Key 0 is used for both acquire and release, so the next holder can also acquire with 0. The
    // copy has to stay between the two calls, as the keyed mutex guards the shared texture.
    EXPECT_EQ(mutex->AcquireSync(0, 1000), S_OK);
    producer_.context->CopyResource(shared.get(), staging.get());
    mutex->ReleaseSync(0);
    HANDLE handle = nullptr;
    if (value) winstub::testing::UseHandleValueNext(value);
    EXPECT_EQ(shared.as<IDXGIResource1>()->CreateSharedHandle(
                  nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &handle),
              S_OK);
    // The fixture closes this handle in TearDown. A test that closes it earlier has to take it out
    // of the list first.
    handles_.push_back(handle);
    if (keep) *keep = shared;
    return reinterpret_cast<std::uintptr_t>(handle);
  }
  void Deliver(std::initializer_list<std::pair<std::uint64_t, std::int32_t>> frames) {
    // The size is read before sending, so the wait covers exactly these frames on top of any
    // already queued. Without the wait a sample could be pulled before the messages arrive.
    const size_t before = dispatcher_->GetReceiveQueue().Size();
    for (const auto& [handle, index] : frames) {
      CameraMessage m = MakeCameraMessage(FrameBuffer);
      m.handle1 = handle;
      m.bufferIndex = index;
      app_.Send(m);
    }
    WaitForQueued(*dispatcher_, before + frames.size());
  }
  std::vector<BYTE> Sample() { return NextSampleBytes(*provider_); }
  std::vector<std::int32_t> Released(size_t expected) { return ReleasedIndices(app_, expected); }
  bool NoMoreReleases() { return NoFrameReleased(app_); }

  // Declared ahead of the two managers, so the fake adapter is in place when they are constructed
  // and is removed only after they are destroyed.
  orvik::dx::testing::ScopedAdapters adapters_{{orvik::dx::testing::AdapterSpec{L"Test GPU", 0x10de, 0x2520}}};
  DXManager frameServer_;
  DXManager producer_;
  winrt::com_ptr<IMFDXGIDeviceManager> manager_;
  // Being a member, the application exists before SetUp creates the dispatcher that reports to it.
  FakeApp app_{7588};
  std::shared_ptr<CommunicationDispatcher> dispatcher_;
  std::shared_ptr<GPUSampleProvider> provider_;
  std::vector<BYTE> landing_;
  std::vector<HANDLE> handles_;
};

TEST_F(GpuProvider, SameSizeIsCopiedOtherSizesAndFormatsGoThroughTheProcessor) {
  MakeProvider(128, 64, MFVideoFormat_NV12);
  EXPECT_EQ(Sample(), landing_);  // no frame yet

  const auto frame = Nv12Pattern(128, 64, 1);
  // `auto` makes a copy, so later readings can be compared with the values from before the frame.
  auto counters = GetD3D11Counters();
  Deliver({{Texture(128, 64, DXGI_FORMAT_NV12, frame), 0}});
  EXPECT_EQ(Sample(), frame);
  EXPECT_EQ(Released(1), std::vector<std::int32_t>{0});
  EXPECT_EQ(GetD3D11Counters().blits, counters.blits);
  // No new message: the frame repeats and nothing more is released.
  EXPECT_EQ(Sample(), frame);
  EXPECT_TRUE(NoMoreReleases());

  LogCapture log;
  counters = GetD3D11Counters();
  // Half the stream's size in each direction, so a plain copy cannot serve and exactly one blit is
  // expected.
  Deliver({{Texture(64, 32, DXGI_FORMAT_NV12, Nv12Pattern(64, 32, 7)), 1}});
  const auto scaled = Sample();
  EXPECT_EQ(log.Count("Video processor needs reconfiguration."), 1);
  EXPECT_EQ(GetD3D11Counters().blits, counters.blits + 1);
  EXPECT_EQ(Released(1), std::vector<std::int32_t>{1});
  EXPECT_NE(scaled, frame);
  // A BGRA frame of the stream's size is converted, not copied.
  counters = GetD3D11Counters();
  Deliver({{Texture(128, 64, DXGI_FORMAT_B8G8R8A8_UNORM, std::vector<BYTE>(128 * 64 * 4, 0xFF)), 2}});
  const auto white = Sample();
  EXPECT_EQ(GetD3D11Counters().blits, counters.blits + 1);
  // Byte 10 lies in the first luma row. Full white becomes 235 in video range, and the tolerance
  // of 2 allows for rounding in the conversion.
  EXPECT_NEAR(white[10], 235, 2);  // the luma of white
  EXPECT_EQ(Released(1), std::vector<std::int32_t>{2});
  // The capture spans both frames: one reconfiguration for the new size and a second for the new
  // format.
  EXPECT_EQ(log.Count("Video processor needs reconfiguration."), 2);
}

TEST_F(GpuProvider, NewProducerSeesTheLandingPictureUntilItsFirstFrame) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  const auto frame = Nv12Pattern(64, 32, 3);
  Deliver({{Texture(64, 32, DXGI_FORMAT_NV12, frame), 0}});
  EXPECT_EQ(Sample(), frame);
  // Only the flag is cleared; no message is sent and no buffer is touched, yet the next sample has
  // to fall back to the landing picture.
  provider_->hasFrame.exchange(false);  // as the stream does when a producer connects
  EXPECT_EQ(Sample(), landing_);
}

TEST_F(GpuProvider, AHandleValueThatComesBackForAnotherTextureShowsThatTexture) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  const auto first = Nv12Pattern(64, 32, 1);
  const std::uint64_t value = Texture(64, 32, DXGI_FORMAT_NV12, first);
  Deliver({{value, 0}});
  EXPECT_EQ(Sample(), first);
  // The buffer is retired and its handle closed; a new pool's texture gets the same value.
  const HANDLE retired = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  // Removed before closing, because the same value is about to belong to a new texture and will be
  // pushed again. Left in, it would be closed twice in TearDown.
  handles_.erase(std::find(handles_.begin(), handles_.end(), retired));
  ASSERT_TRUE(CloseHandle(retired));
  const auto second = Nv12Pattern(64, 32, 2);
  ASSERT_EQ(Texture(64, 32, DXGI_FORMAT_NV12, second, nullptr, retired), value);
  Deliver({{value, 1}});
  // Reusing the imported texture on the strength of the handle value alone would show `first`
  // here.
  EXPECT_EQ(Sample(), second);
  EXPECT_EQ(Released(2), (std::vector<std::int32_t>{0, 1}));
}

TEST_F(GpuProvider, FramesThatCannotBeImportedAreReleasedAndThePictureStays) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  const auto frame = Nv12Pattern(64, 32, 5);
  Deliver({{Texture(64, 32, DXGI_FORMAT_NV12, frame), 0}});
  EXPECT_EQ(Sample(), frame);
  ASSERT_EQ(Released(1).size(), 1u);

  LogCapture log;
  // No texture was shared under this value, so opening it fails with E_INVALIDARG, the -2147024809
  // in the log line.
  Deliver({{0x4000000abc00, 1}});
  EXPECT_EQ(Sample(), frame);
  EXPECT_EQ(Released(1), std::vector<std::int32_t>{1});
  EXPECT_EQ(log.Count("Failed to open shared handle. HRESULT: -2147024809, handle 0x4000000abc00"), 1);

  // A producer that keeps the keyed mutex: the wait is bounded and the buffer goes back.
  winrt::com_ptr<ID3D11Texture2D> held;
  const auto handle = Texture(64, 32, DXGI_FORMAT_NV12, Nv12Pattern(64, 32, 9), &held);
  auto mutex = held.as<IDXGIKeyedMutex>();
  // Taken before the frame is delivered, so the provider meets a mutex that is already held and
  // has to give up waiting.
  ASSERT_EQ(mutex->AcquireSync(0, 0), S_OK);
  Deliver({{handle, 2}});
  EXPECT_EQ(Sample(), frame);
  EXPECT_EQ(Released(1), std::vector<std::int32_t>{2});
  mutex->ReleaseSync(0);

  // A processor that cannot be configured: released, previous picture.
  orvik::dx::testing::SetVideoProcessorFormatSupport(DXGI_FORMAT_NV12, 0);
  // The size differs from the stream's on purpose: a 64x32 NV12 frame would be copied and never
  // reach the processor whose format support was just removed.
  Deliver({{Texture(32, 16, DXGI_FORMAT_NV12, Nv12Pattern(32, 16, 1)), 3}});
  EXPECT_EQ(Sample(), frame);
  EXPECT_EQ(Released(1), std::vector<std::int32_t>{3});
  EXPECT_GE(log.Count("Failed to configure video processor with HR: -2147467259"), 1);
}

TEST_F(GpuProvider, TwentyFourFramesPerSecondTakesTheNewestAndReleasesTheRest) {
  MakeProvider(64, 32, MFVideoFormat_NV12);
  provider_->SetFrameRate(24);
  const auto newest = Nv12Pattern(64, 32, 11);
  Deliver({{Texture(64, 32, DXGI_FORMAT_NV12, Nv12Pattern(64, 32, 1)), 0},
           {Texture(64, 32, DXGI_FORMAT_NV12, Nv12Pattern(64, 32, 2)), 1},
           {Texture(64, 32, DXGI_FORMAT_NV12, newest), 2}});
  // Read after delivery and before the sample, so the difference counts just the textures opened
  // while the sample is made.
  const auto opens = GetD3D11Counters().shared_opens;
  EXPECT_EQ(Sample(), newest);
  EXPECT_EQ(Released(3), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(GetD3D11Counters().shared_opens, opens + 1);  // only the newest is imported
}

// I420 streams keep NV12 textures and convert when the sample is made: planes, not interleaved.
TEST_F(GpuProvider, I420StreamsGetI420Pictures) {
  for (bool withManager : {true, false}) {
    SCOPED_TRACE(withManager ? "frame server's device" : "own device");
    MakeProvider(64, 32, MFVideoFormat_I420, withManager);
    const auto frame = Nv12Pattern(64, 32, 4);
    Deliver({{Texture(64, 32, DXGI_FORMAT_NV12, frame), 0}});
    const auto sample = Sample();
    ASSERT_EQ(sample.size(), frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 64 * 32, sample.begin()));
    // For 64x32 the planes start at 2048 and 2560, after 2048 luma bytes and 512 bytes of the
    // first chroma plane.
    const size_t u = 64 * 32, v = u + 32 * 16;
    for (int row = 0; row < 16; ++row) {
      // Each chroma row of a plane is 32 bytes of one value: row 3 gives 67 in the first plane and
      // 189 in the second. Interleaved output would mix the two.
      EXPECT_EQ(sample[u + row * 32 + 5], 64 + row);
      EXPECT_EQ(sample[v + row * 32 + 5], 192 - row);
    }
    // Collecting the release here keeps it from being counted in the second pass of the loop.
    ASSERT_EQ(Released(1).size(), 1u);
  }
  // The landing frame given in I420 comes back as I420.
  MakeProvider(64, 32, MFVideoFormat_I420);
  std::vector<BYTE> landing(64 * 32 * 3 / 2);
  // One value per plane, 2048 bytes of 16, then 512 of 90 and 512 of 240, so swapped or
  // interleaved planes would show in the comparison.
  for (size_t i = 0; i < landing.size(); ++i) landing[i] = i < 64 * 32 ? 16 : i < 64 * 32 + 32 * 16 ? 90 : 240;
  ASSERT_EQ(provider_->UploadLandingPage(landing.data()), S_OK);
  EXPECT_EQ(Sample(), landing);
}

TEST_F(GpuProvider, InitializeReportsItsFailures) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    HRESULT result;
    const char* line;
  };
  // Both texture cases inject the same result and differ only in the number passed with it, which
  // moves the failure from the staging texture to the landing page texture.
  const Case cases[] = {
      {"open handle", [] { orvik::mf::testing::SetOpenDeviceHandleResult(E_ACCESSDENIED); }, E_ACCESSDENIED,
       "Failed to get shared handle from dxgi device manager: -2147024891"},
      {"device", [] { orvik::mf::testing::SetGetVideoServiceResult(E_NOINTERFACE); }, E_NOINTERFACE,
       "Failed to query d3d device from dxgi manager: -2147467262"},
      {"staging", [] { orvik::dx::testing::SetCreateTextureResult(E_OUTOFMEMORY, 10); }, E_OUTOFMEMORY,
       "Failed to create staging texture. HRESULT: -2147024882"},
      {"landing", [] { orvik::dx::testing::SetCreateTextureResult(E_OUTOFMEMORY, 12); }, E_OUTOFMEMORY,
       "Failed to create landing page texture. HRESULT: -2147024882"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    c.inject();
    GPUSampleProvider provider(64, 32, MakeVideoType(64, 32, MFVideoFormat_NV12).get(), dispatcher_);
    EXPECT_EQ(provider.Initialize(manager_.get()), c.result);
    EXPECT_EQ(log.Count(c.line), 1);
    // All three injections are undone whichever one was used, so a case does not depend on its
    // place in the table.
    orvik::mf::testing::SetOpenDeviceHandleResult(S_OK);
    orvik::mf::testing::SetGetVideoServiceResult(S_OK);
    orvik::dx::testing::ResetD3D11();
  }
}

}  // namespace
}  // namespace orvikCamera::implementation
