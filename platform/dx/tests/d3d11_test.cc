#include <d3d11_1.h>
// Both Direct3D versions in one unit: they share their driver types and feature levels.
#include <d3d12.h>

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <winrt/base.h>

#include "dx/testing/d3d11_testing.h"
#include "dx/testing/dxgi_testing.h"
#include "win/testing/kernel_testing.h"

namespace {

using orvik::dx::testing::AdapterSpec;
using orvik::dx::testing::ScopedAdapters;

// Runs as static initialisation, ahead of the test bodies here, so the namespace is in place
// before any of them creates a shared object.
const std::string kNamespace = winstub::testing::UseFreshObjectNamespace();

// Holds a device together with its immediate context; both references drop when the struct leaves
// scope, which the leak counts in the sharing test depend on.
struct Gpu {
  winrt::com_ptr<ID3D11Device> device;
  winrt::com_ptr<ID3D11DeviceContext> context;
};

// Passes no adapter, so the device lands on the first listed one and the caller needs a non-empty
// list. EXPECT is used because ASSERT cannot return from a function with a result; after a failure
// the test goes on with null pointers.
Gpu MakeDevice() {
  Gpu gpu;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              gpu.device.put(), nullptr, gpu.context.put()),
            S_OK);
  return gpu;
}

// Describes a texture with one mip level, one array slice and no multisampling. The last three
// arguments are bind, CPU access and misc flags, all UINT, so swapping them compiles without
// complaint.
D3D11_TEXTURE2D_DESC Desc(UINT w, UINT h, DXGI_FORMAT format, D3D11_USAGE usage, UINT bind, UINT cpu, UINT misc) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = w;
  desc.Height = h;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc = {1, 0};
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu;
  desc.MiscFlags = misc;
  return desc;
}

// For descriptions that must be accepted: a refusal marks the test failed and yields a null
// pointer. Tests that expect a refusal call CreateTexture2D themselves.
winrt::com_ptr<ID3D11Texture2D> Make(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc) {
  winrt::com_ptr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, texture.put()), S_OK);
  return texture;
}

// The two flags do separate jobs: the NT handle flag lets CreateSharedHandle succeed, and the
// keyed mutex flag gives the texture its IDXGIKeyedMutex. A texture with neither is refused both
// further down.
constexpr UINT kShared = D3D11_RESOURCE_MISC_SHARED_NTHANDLE | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX;
constexpr UINT kBind = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;

// The adapter list is a member, so it is set before the test body and restored after TearDown has
// run.
class D3D11 : public ::testing::Test {
 protected:
  // The device ids differ so that a test can tell from a description which adapter a device sits
  // on.
  ScopedAdapters adapters_{{AdapterSpec{L"First", 0x8086, 0x1111}, AdapterSpec{L"Second", 0x10de, 0x2222}}};
  // Without this reset an injected failure, such as the E_OUTOFMEMORY left set at the end of two
  // tests, would break device or texture creation in the next one.
  void TearDown() override { orvik::dx::testing::ResetD3D11(); }
};

// Uses TEST rather than the fixture so that no adapters are listed; it also needs
// ORVIK_DXGI_ADAPTERS to be unset.
TEST(D3D11Devices, NoAdapterMeansNoHardwareDevice) {
  winrt::com_ptr<ID3D11Device> device;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              device.put(), nullptr, nullptr),
            DXGI_ERROR_UNSUPPORTED);
  EXPECT_EQ(device, nullptr);
}

TEST_F(D3D11, DevicesSitOnTheirAdapter) {
  auto gpu = MakeDevice();
  winrt::com_ptr<IDXGIAdapter> adapter;
  ASSERT_EQ(gpu.device.as<IDXGIDevice>()->GetAdapter(adapter.put()), S_OK);
  DXGI_ADAPTER_DESC desc{};
  adapter->GetDesc(&desc);
  EXPECT_EQ(desc.DeviceId, 0x1111u);  // the default adapter is the first

  winrt::com_ptr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
  winrt::com_ptr<IDXGIAdapter1> second;
  ASSERT_EQ(factory->EnumAdapters1(1, second.put()), S_OK);
  winrt::com_ptr<ID3D11Device> device;
  // An explicit adapter goes with D3D_DRIVER_TYPE_UNKNOWN; naming a hardware driver type as well
  // is refused, even though the adapter itself is valid.
  EXPECT_EQ(D3D11CreateDevice(second.get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              device.put(), nullptr, nullptr),
            E_INVALIDARG);
  ASSERT_EQ(D3D11CreateDevice(second.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              device.put(), nullptr, nullptr),
            S_OK);
  // The pointer still holds the first adapter, and put() expects an empty one.
  adapter = nullptr;
  ASSERT_EQ(device.as<IDXGIDevice>()->GetAdapter(adapter.put()), S_OK);
  adapter->GetDesc(&desc);
  EXPECT_EQ(desc.DeviceId, 0x2222u);

  // A device has a single immediate context, so asking again must give the very same object;
  // pointer equality checks this.
  winrt::com_ptr<ID3D11DeviceContext> again;
  gpu.device->GetImmediateContext(again.put());
  EXPECT_EQ(again.get(), gpu.context.get());
  EXPECT_TRUE(gpu.device.try_as<ID3D10Multithread>());
  EXPECT_TRUE(gpu.context.try_as<ID3D11VideoContext>());

  // Stays in force until TearDown, so nothing after this line in the test can create a device.
  orvik::dx::testing::SetCreateDeviceResult(E_OUTOFMEMORY);
  device = nullptr;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              device.put(), nullptr, nullptr),
            E_OUTOFMEMORY);
}

TEST_F(D3D11, TextureRulesForCreationAndMaps) {
  auto gpu = MakeDevice();
  // One row gives a description, the expected creation result, and the map to try with its
  // expected result. The map fields are not looked at when creation is expected to fail.
  struct Case {
    D3D11_TEXTURE2D_DESC desc;
    HRESULT created;
    D3D11_MAP map;
    HRESULT mapped;
  };
  // In order: a staging texture maps for the access it was made with and no other; a dynamic one
  // maps with discard; a default one does not map. The last three are refused at creation: NV12
  // with an odd width, since its chroma is halved in both directions, P010 with these bind flags,
  // and a staging texture with sharing flags.
  const Case cases[] = {
      {Desc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0), S_OK,
       D3D11_MAP_READ, S_OK},
      {Desc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0), S_OK,
       D3D11_MAP_WRITE, E_INVALIDARG},
      {Desc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE, 0),
       S_OK, D3D11_MAP_WRITE_DISCARD, S_OK},
      {Desc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0), S_OK, D3D11_MAP_READ, E_INVALIDARG},
      {Desc(63, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0), E_INVALIDARG, D3D11_MAP_READ, S_OK},
      {Desc(64, 32, DXGI_FORMAT_P010, D3D11_USAGE_DEFAULT, kBind, 0, 0), E_INVALIDARG, D3D11_MAP_READ, S_OK},
      {Desc(64, 32, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, kShared),
       E_INVALIDARG, D3D11_MAP_READ, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.desc.Width << "x" << c.desc.Height << " format " << c.desc.Format
                                    << " usage " << c.desc.Usage);
    winrt::com_ptr<ID3D11Texture2D> texture;
    ASSERT_EQ(gpu.device->CreateTexture2D(&c.desc, nullptr, texture.put()), c.created);
    // There is no texture to map after an expected refusal.
    if (FAILED(c.created)) continue;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(gpu.context->Map(texture.get(), 0, c.map, 0, &mapped), c.mapped);
    if (SUCCEEDED(c.mapped)) {
      // Rows are tightly packed: 64 pixels take 64 bytes in NV12, whose luma is one byte a pixel,
      // and 256 in BGRA. The byte offsets computed in the other tests rely on this lack of
      // padding.
      EXPECT_EQ(mapped.RowPitch, c.desc.Format == DXGI_FORMAT_NV12 ? c.desc.Width : c.desc.Width * 4);
      gpu.context->Unmap(texture.get(), 0);
    }
  }
  // The count of successes starts here, not at the textures made in the loop: the next creation
  // passes and the one after it fails.
  orvik::dx::testing::SetCreateTextureResult(E_OUTOFMEMORY, 1);
  Make(gpu.device.get(), Desc(8, 8, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0));
  winrt::com_ptr<ID3D11Texture2D> texture;
  const auto desc = Desc(8, 8, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0);
  EXPECT_EQ(gpu.device->CreateTexture2D(&desc, nullptr, texture.put()), E_OUTOFMEMORY);
}

// CopyResource returns nothing, so a refused copy can be seen only by looking at the target's
// bytes afterwards.
TEST_F(D3D11, CopiesNeedTheSameSizeAndFormat) {
  auto gpu = MakeDevice();
  const auto staging = Desc(16, 8, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0,
                            D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0);
  auto a = Make(gpu.device.get(), staging);
  auto b = Make(gpu.device.get(), staging);
  auto wide = Make(gpu.device.get(), Desc(32, 8, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0,
                                          D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, 0));
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(gpu.context->Map(a.get(), 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
  // NV12 takes one and a half bytes a pixel: 16 x 8 luma bytes plus 16 x 4 chroma bytes make 16 *
  // 12 = 192.
  std::memset(mapped.pData, 0x5a, 16 * 12);
  gpu.context->CopyResource(b.get(), a.get());
  gpu.context->CopyResource(wide.get(), a.get());
  ASSERT_EQ(gpu.context->Map(b.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // Byte 191 is the last one of the chroma plane, so finding the pattern there shows that the copy
  // did not stop after the luma.
  EXPECT_EQ(static_cast<std::uint8_t*>(mapped.pData)[16 * 12 - 1], 0x5a);
  ASSERT_EQ(gpu.context->Map(wide.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // The width differs (32 against 16), so nothing may be copied. The check counts on a new texture
  // starting out as zeros.
  EXPECT_EQ(static_cast<std::uint8_t*>(mapped.pData)[0], 0);
}

TEST_F(D3D11, SharedTextureOpensThroughItsHandleWithTheKeyedMutex) {
  // Taken before the inner scope, so that the comparison after it covers each handle and shared
  // object made inside.
  const size_t handles_before = winstub::testing::OpenHandleCount();
  const size_t objects_before = winstub::testing::LiveSharedObjectCount();
  {
    // Two devices play the two sides of a shared texture, both within this process.
    auto producer = MakeDevice();
    auto consumer = MakeDevice();
    auto texture = Make(producer.device.get(), Desc(32, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, kBind, 0, kShared));
    HANDLE handle = nullptr;
    ASSERT_EQ(texture.as<IDXGIResource1>()->CreateSharedHandle(
                  nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &handle),
              S_OK);
    winrt::com_ptr<ID3D11Texture2D> opened;
    ASSERT_EQ(consumer.device.as<ID3D11Device1>()->OpenSharedResource1(handle, IID_PPV_ARGS(opened.put())), S_OK);
    CloseHandle(handle);  // the opened texture does not need it
    D3D11_TEXTURE2D_DESC desc{};
    opened->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 32u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);

    // Two interfaces from two devices, yet one lock: what one side acquires, the other has to wait
    // for.
    auto mine = texture.as<IDXGIKeyedMutex>();
    auto theirs = opened.as<IDXGIKeyedMutex>();
    // A new keyed mutex starts out released with key 0, so the first acquire must ask for 0.
    ASSERT_EQ(mine->AcquireSync(0, 0), S_OK);
    HRESULT waited = S_OK;
    // Tries from a second thread while this one holds the mutex, giving up after 20 ms. The join
    // comes before the result is read, so the two threads never touch it at once.
    std::thread other([&] { waited = theirs->AcquireSync(0, 20); });
    other.join();
    // WAIT_TIMEOUT is 0x102, a positive value that SUCCEEDED() accepts, so a timeout has to be
    // compared by value and not tested with FAILED().
    EXPECT_EQ(waited, static_cast<HRESULT>(WAIT_TIMEOUT));
    // What one side writes under the mutex the other reads.
    auto staging = Make(producer.device.get(), Desc(32, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                                    D3D11_CPU_ACCESS_WRITE | D3D11_CPU_ACCESS_READ, 0));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(producer.context->Map(staging.get(), 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    // Fills the whole image, 32 * 16 * 4 = 2048 bytes, in one go, which works because the rows
    // have no padding.
    std::memset(mapped.pData, 0x7f, 32 * 16 * 4);
    producer.context->CopyResource(texture.get(), staging.get());
    // The key given here is the one the next owner must ask for, so releasing with 1 passes the
    // texture to the side waiting for 1.
    EXPECT_EQ(mine->ReleaseSync(1), S_OK);
    EXPECT_EQ(mine->ReleaseSync(1), DXGI_ERROR_INVALID_CALL);  // not held any more
    EXPECT_EQ(theirs->AcquireSync(0, 10), static_cast<HRESULT>(WAIT_TIMEOUT));  // released with key 1
    // The matching key succeeds, and only now may the consumer read the shared pixels.
    ASSERT_EQ(theirs->AcquireSync(1, 1000), S_OK);
    auto readback = Make(consumer.device.get(), Desc(32, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                                     D3D11_CPU_ACCESS_READ, 0));
    consumer.context->CopyResource(readback.get(), opened.get());
    ASSERT_EQ(consumer.context->Map(readback.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // Index 2047 is the last byte, so the producer's write arrived in full through the other
    // device's texture.
    EXPECT_EQ(static_cast<std::uint8_t*>(mapped.pData)[32 * 16 * 4 - 1], 0x7f);
    // Hands the texture back under key 0, the key the producer started with.
    EXPECT_EQ(theirs->ReleaseSync(0), S_OK);
  }
  EXPECT_EQ(winstub::testing::OpenHandleCount(), handles_before);
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects_before);
  // The count covers the whole process, so a texture leaked by an earlier test would fail here
  // too.
  EXPECT_EQ(orvik::dx::testing::GetD3D11Counters().live_textures, 0);
}

TEST_F(D3D11, OnlySharedTextureHandlesOpen) {
  auto gpu = MakeDevice();
  auto device1 = gpu.device.as<ID3D11Device1>();
  winrt::com_ptr<ID3D11Texture2D> opened;
  // A real, open handle to a different kind of object: the refusal must come from checking the
  // type, not just from checking that the handle exists.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(device1->OpenSharedResource1(section, IID_PPV_ARGS(opened.put())), E_INVALIDARG);
  CloseHandle(section);
  // A number that names no open handle must give the same error and not crash.
  EXPECT_EQ(device1->OpenSharedResource1(reinterpret_cast<HANDLE>(std::uintptr_t{0x4000000000a0}),
                                         IID_PPV_ARGS(opened.put())),
            E_INVALIDARG);
  // A texture made without the keyed mutex has none; without an NT handle it gives no handle.
  auto plain = Make(gpu.device.get(), Desc(16, 16, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0));
  EXPECT_EQ(plain.try_as<IDXGIKeyedMutex>(), nullptr);
  HANDLE handle = nullptr;
  EXPECT_EQ(plain.as<IDXGIResource1>()->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ, nullptr, &handle),
            E_INVALIDARG);
}

// Solid colours through the processor: NV12 ↔ BGRA with scaling.
TEST_F(D3D11, VideoProcessorConvertsAndScales) {
  auto gpu = MakeDevice();
  auto video = gpu.device.as<ID3D11VideoDevice>();
  auto context = gpu.context.as<ID3D11VideoContext>();
  // Describes progressive 64 x 32 input scaled to 128 x 64 output, both at 30 frames a second.
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {30, 1}, 64, 32, {30, 1}, 128, 64,
                                             D3D11_VIDEO_USAGE_OPTIMAL_QUALITY};
  winrt::com_ptr<ID3D11VideoProcessorEnumerator> enumerator;
  ASSERT_EQ(video->CreateVideoProcessorEnumerator(&content, enumerator.put()), S_OK);
  UINT flags = 0;
  ASSERT_EQ(enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &flags), S_OK);
  // 3 is the input flag (1) together with the output flag (2), so NV12 can stand on either side of
  // a conversion, as this test needs.
  EXPECT_EQ(flags, 3u);
  winrt::com_ptr<ID3D11VideoProcessor> processor;
  ASSERT_EQ(video->CreateVideoProcessor(enumerator.get(), 0, processor.put()), S_OK);

  // The source pixels are written here first, because the default-usage texture that the processor
  // reads cannot be mapped.
  const auto writable = Desc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, 0);
  auto source_staging = Make(gpu.device.get(), writable);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(gpu.context->Map(source_staging.get(), 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
  std::memset(mapped.pData, 81, 64 * 32);                                      // luma of pure red
  // The chroma plane follows the 64 * 32 = 2048 luma bytes and has 16 rows of 64 bytes, with U in
  // the even bytes and V in the odd ones. Each pair covers a 2 x 2 block of pixels.
  for (int i = 0; i < 64 * 16; i += 2) {
    static_cast<std::uint8_t*>(mapped.pData)[64 * 32 + i] = 90;                // U
    static_cast<std::uint8_t*>(mapped.pData)[64 * 32 + i + 1] = 240;           // V
  }
  auto source = Make(gpu.device.get(), Desc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0));
  gpu.context->CopyResource(source.get(), source_staging.get());
  auto target = Make(gpu.device.get(), Desc(128, 64, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, kBind, 0, 0));

  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC in_desc{0, D3D11_VPIV_DIMENSION_TEXTURE2D, {0, 0}};
  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC out_desc{D3D11_VPOV_DIMENSION_TEXTURE2D, {0}};
  winrt::com_ptr<ID3D11VideoProcessorInputView> in_view;
  winrt::com_ptr<ID3D11VideoProcessorOutputView> out_view;
  ASSERT_EQ(video->CreateVideoProcessorInputView(source.get(), enumerator.get(), &in_desc, in_view.put()), S_OK);
  ASSERT_EQ(video->CreateVideoProcessorOutputView(target.get(), enumerator.get(), &out_desc, out_view.put()), S_OK);
  // Source and destination differ by a factor of two each way, and that difference is what makes
  // the blit scale.
  RECT src{0, 0, 64, 32}, dst{0, 0, 128, 64};
  context->VideoProcessorSetStreamSourceRect(processor.get(), 0, TRUE, &src);
  context->VideoProcessorSetStreamDestRect(processor.get(), 0, TRUE, &dst);
  context->VideoProcessorSetOutputTargetRect(processor.get(), TRUE, &dst);
  D3D11_VIDEO_PROCESSOR_STREAM stream{};
  stream.Enable = TRUE;
  stream.pInputSurface = in_view.get();
  ASSERT_EQ(context->VideoProcessorBlt(processor.get(), out_view.get(), 0, 1, &stream), S_OK);

  auto readback = Make(gpu.device.get(), Desc(128, 64, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, 0,
                                              D3D11_CPU_ACCESS_READ, 0));
  gpu.context->CopyResource(readback.get(), target.get());
  ASSERT_EQ(gpu.context->Map(readback.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // Pixel (100, 40) is at byte (40 * 128 + 100) * 4 = 20880. Its position lies outside 64 x 32, so
  // it turns red only if the image was scaled up and not merely copied. The bytes are in B, G, R
  // order.
  const auto* pixel = static_cast<const std::uint8_t*>(mapped.pData) + (40 * 128 + 100) * 4;
  EXPECT_LT(pixel[0], 40);   // blue
  EXPECT_LT(pixel[1], 40);   // green
  EXPECT_GT(pixel[2], 200);  // red

  // And back into NV12 of the first size: the luma of red again.
  auto nv12 = Make(gpu.device.get(), Desc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, kBind, 0, 0));
  winrt::com_ptr<ID3D11VideoProcessorInputView> rgb_in;
  winrt::com_ptr<ID3D11VideoProcessorOutputView> nv12_out;
  // The first blit's output becomes the second one's input, through new views made from the same
  // enumerator.
  ASSERT_EQ(video->CreateVideoProcessorInputView(target.get(), enumerator.get(), &in_desc, rgb_in.put()), S_OK);
  ASSERT_EQ(video->CreateVideoProcessorOutputView(nv12.get(), enumerator.get(), &out_desc, nv12_out.put()), S_OK);
  RECT big{0, 0, 128, 64}, small{0, 0, 64, 32};
  // Rectangles belong to the processor and persist between blits, so those of the first conversion
  // must be replaced before going the other way.
  context->VideoProcessorSetStreamSourceRect(processor.get(), 0, TRUE, &big);
  context->VideoProcessorSetStreamDestRect(processor.get(), 0, TRUE, &small);
  stream.pInputSurface = rgb_in.get();
  ASSERT_EQ(context->VideoProcessorBlt(processor.get(), nv12_out.get(), 0, 1, &stream), S_OK);
  auto nv12_readback = Make(gpu.device.get(), Desc(64, 32, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0,
                                                   D3D11_CPU_ACCESS_READ, 0));
  gpu.context->CopyResource(nv12_readback.get(), nv12.get());
  ASSERT_EQ(gpu.context->Map(nv12_readback.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // Luma of pixel (30, 20), at byte 20 * 64 + 30 = 1310. The tolerance leaves room for rounding
  // over two conversions.
  EXPECT_NEAR(static_cast<const std::uint8_t*>(mapped.pData)[20 * 64 + 30], 81, 4);
  // Chroma row 10 covers pixel rows 20 and 21, and the odd byte 31 is the V of columns 30 and 31,
  // so this checks the same spot as the luma above.
  EXPECT_NEAR(static_cast<const std::uint8_t*>(mapped.pData)[64 * 32 + 10 * 64 + 31], 240, 6);  // V

  // A rectangle outside the surface is refused.
  RECT outside{0, 0, 200, 64};
  // The right edge of 200 is past the 128 pixel wide input. The setter returns nothing, so the
  // refusal shows up in the blit.
  context->VideoProcessorSetStreamSourceRect(processor.get(), 0, TRUE, &outside);
  EXPECT_EQ(context->VideoProcessorBlt(processor.get(), nv12_out.get(), 0, 1, &stream), E_INVALIDARG);
}

}  // namespace
