/*
 * Drives DXManager through the dx testing helpers, which supply the adapters, force results of
 * calls and count copies. The tests follow a manager from choosing an adapter and creating a
 * device to creating, filling and copying textures, and check the exact HRESULT where a step is
 * refused. A fresh DXManager has no device, so a test that needs textures calls Initialize first.
 * Forced results are set through free functions and outlive a manager, so they are reset between
 * uses.
 */
#include "dx_manager.h"

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dx/testing/d3d11_testing.h"
#include "dx/testing/dxgi_testing.h"

namespace {

using orvik::dx::testing::AdapterSpec;
using orvikCamera::implementation::DirectX::DXManager;

// The literal is too large for a signed 32-bit HRESULT and is therefore unsigned; the cast makes
// it the negative value that FAILED recognizes.
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139F);

class DXManagerTest : public ::testing::Test {
 protected:
  // The order matters: the first adapter, 0x46a6, is the one the tests expect as the default.
  orvik::dx::testing::ScopedAdapters adapters_{
      {AdapterSpec{L"Integrated", 0x8086, 0x46a6}, AdapterSpec{L"Discrete", 0x10de, 0x2520}}};
  // Runs before adapters_ is destroyed, since gtest calls TearDown ahead of the fixture's
  // destructor.
  void TearDown() override { orvik::dx::testing::ResetD3D11(); }

  // Asks the device itself for its adapter, so the answer does not depend on what the manager
  // reports. A missing device or a failed query gives 0, which matches no adapter listed here.
  static UINT DeviceIdOf(const DXManager& manager) {
    winrt::com_ptr<IDXGIAdapter> adapter;
    if (!manager.device || FAILED(manager.device.as<IDXGIDevice>()->GetAdapter(adapter.put()))) return 0;
    DXGI_ADAPTER_DESC desc{};
    adapter->GetDesc(&desc);
    return desc.DeviceId;
  }
};

TEST_F(DXManagerTest, DeviceOnTheAdapterAskedForOrTheDefault) {
  struct Case {
    std::uint32_t asked;
    UINT got;
  };
  // 0x2520 is second in the list, so finding it takes a search past the first adapter. 0x9999
  // matches nothing and 0 names nothing; both still succeed, on the first adapter.
  for (const Case& c : {Case{0x2520, 0x2520}, Case{0x46a6, 0x46a6}, Case{0x9999, 0x46a6}, Case{0, 0x46a6}}) {
    DXManager manager;
    ASSERT_EQ(manager.InitializeOnAdapter(c.asked), S_OK) << c.asked;
    EXPECT_EQ(DeviceIdOf(manager), c.got) << c.asked;
    ASSERT_TRUE(manager.context);
    EXPECT_TRUE(manager.device.as<ID3D10Multithread>()->GetMultithreadProtected());
  }
  {
    // A position that fails to enumerate ends the search: the adapter behind it is not reached.
    orvik::dx::testing::ScopedAdapters broken({AdapterSpec{L"Integrated", 0x8086, 0x46a6},
                                               AdapterSpec{L"Broken", 0x1002, 0x7777, 0, 0, 0, 0, 0,
                                                           DXGI_ADAPTER_FLAG_NONE, 0, S_OK, E_FAIL},
                                               AdapterSpec{L"Discrete", 0x10de, 0x2520}});
    DXManager manager;
    // The enumeration failure is not returned: the search falls back to the first adapter and
    // reports S_OK.
    ASSERT_EQ(manager.InitializeOnAdapter(0x2520), S_OK);
    EXPECT_EQ(DeviceIdOf(manager), 0x46a6u);
  }
  // An unmatched ID falls back, but a factory failure is passed on unchanged and leaves no device.
  orvik::dx::testing::SetFactoryResult(E_ACCESSDENIED);
  DXManager manager;
  EXPECT_EQ(manager.InitializeOnAdapter(0x2520), E_ACCESSDENIED);
  EXPECT_FALSE(manager.device);
}

TEST_F(DXManagerTest, TextureCallsWithoutDeviceOrWithBadArguments) {
  DXManager manager;
  winrt::com_ptr<ID3D11Texture2D> texture;
  EXPECT_EQ(manager.CreateTexture(16, 16, 0, DXGI_FORMAT_NV12, 0, D3D11_USAGE_DEFAULT, nullptr, texture.put()),
            kInvalidState);
  EXPECT_EQ(manager.CreateSharedTexture(16, 16, DXGI_FORMAT_NV12, nullptr, texture.put()), kInvalidState);
  // Both textures are null here too, yet the missing device is reported: state is checked before
  // arguments. The same nulls give E_INVALIDARG once Initialize has run.
  EXPECT_EQ(manager.CopyTexture(nullptr, nullptr, false), kInvalidState);
  ASSERT_EQ(manager.Initialize(), S_OK);
  // The device would take a shared RGBA texture: the refusal comes before it is asked.
  orvik::dx::testing::SetCreateTextureResult(E_OUTOFMEMORY);
  // Had the device been called, the forced E_OUTOFMEMORY would come back instead.
  EXPECT_EQ(manager.CreateSharedTexture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, manager.device.get(), texture.put()),
            E_INVALIDARG);
  // Without this reset the forced failure would also hit the CreateTexture call below.
  orvik::dx::testing::ResetD3D11();
  EXPECT_EQ(manager.CopyTexture(nullptr, texture.get(), false), E_INVALIDARG);
  ASSERT_EQ(manager.CreateTexture(16, 16, 0, DXGI_FORMAT_NV12, D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT,
                                  manager.device.get(), texture.put()),
            S_OK);
  // NV12 at 16x16 takes 16 rows of luma and 8 of interleaved chroma, so 24 rows of 16 bytes.
  const std::vector<BYTE> pixels(16 * 24, 1);
  EXPECT_EQ(manager.UploadTexture(pixels.data(), 16, texture.get()), E_FAIL);  // default usage: not mapped
  EXPECT_EQ(manager.UploadTexture(nullptr, 16, texture.get()), E_FAIL);
}

TEST_F(DXManagerTest, Nv12UploadPutsChromaAfterLuma) {
  DXManager manager;
  ASSERT_EQ(manager.Initialize(), S_OK);
  winrt::com_ptr<ID3D11Texture2D> texture;
  // UploadTexture needs CPU write access, and the test's own Map below needs read access.
  ASSERT_EQ(manager.CreateTexture(8, 4, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, DXGI_FORMAT_NV12, 0,
                                  D3D11_USAGE_STAGING, manager.device.get(), texture.put()),
            S_OK);
  // Source rows of pitch 10: 4 luma rows of value 10 + row, then 2 chroma rows of 100 + row.
  std::vector<BYTE> source(10 * 6, 0xEE);
  // Chroma rows 4 and 5 get 96 + 4 = 100 and 96 + 5 = 101. Only 8 of each 10 bytes are set; the
  // 0xEE padding would show up if the source pitch were ignored, as row 1 would then start at byte
  // 8.
  for (int row = 0; row < 6; ++row) std::memset(source.data() + row * 10, row < 4 ? 10 + row : 96 + row, 8);
  ASSERT_EQ(manager.UploadTexture(source.data(), 10, texture.get()), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(manager.context->Map(texture.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  const auto* bytes = static_cast<const BYTE*>(mapped.pData);
  // Rows are found through the mapped RowPitch, which may exceed the width of 8; chroma starts at
  // 4 * RowPitch.
  for (int row = 0; row < 6; ++row) {
    for (int x = 0; x < 8; ++x) ASSERT_EQ(bytes[row * mapped.RowPitch + x], row < 4 ? 10 + row : 96 + row) << row;
  }
}

TEST_F(DXManagerTest, KeyedCopyNeedsTheMutexAndWaitsABoundedTime) {
  DXManager manager;
  ASSERT_EQ(manager.Initialize(), S_OK);
  winrt::com_ptr<ID3D11Texture2D> plain, shared, target;
  ASSERT_EQ(manager.CreateTexture(16, 16, 0, DXGI_FORMAT_NV12, D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT,
                                  manager.device.get(), plain.put()),
            S_OK);
  ASSERT_EQ(manager.CreateSharedTexture(16, 16, DXGI_FORMAT_NV12, manager.device.get(), shared.put()), S_OK);
  ASSERT_EQ(manager.CreateTexture(16, 16, 0, DXGI_FORMAT_NV12, D3D11_BIND_RENDER_TARGET, D3D11_USAGE_DEFAULT,
                                  manager.device.get(), target.put()),
            S_OK);
  const auto copies = orvik::dx::testing::GetD3D11Counters().copies;
  // The plain texture has no keyed mutex, so a keyed copy fails instead of going ahead
  // unsynchronized.
  EXPECT_EQ(manager.CopyTexture(plain.get(), target.get(), true), E_FAIL);
  EXPECT_EQ(orvik::dx::testing::GetD3D11Counters().copies, copies);  // nothing copied

  auto mutex = shared.as<IDXGIKeyedMutex>();
  HRESULT held = E_FAIL;
  // Key 0 is taken on another thread and stays held after it ends. The join ensures that this has
  // happened before the copy is tried.
  std::thread producer([&] { held = mutex->AcquireSync(0, 0); });
  producer.join();
  ASSERT_EQ(held, S_OK);
  // AcquireSync reports a timeout as plain WAIT_TIMEOUT (0x102), which SUCCEEDED accepts; the copy
  // must turn it into a failing HRESULT.
  EXPECT_EQ(manager.CopyTexture(shared.get(), target.get(), true, 20), HRESULT_FROM_WIN32(WAIT_TIMEOUT));
  EXPECT_EQ(orvik::dx::testing::GetD3D11Counters().copies, copies);
  std::thread release([&] { mutex->ReleaseSync(0); });
  release.join();
  EXPECT_EQ(manager.CopyTexture(shared.get(), target.get(), true, 20), S_OK);
  EXPECT_EQ(orvik::dx::testing::GetD3D11Counters().copies, copies + 1);
  EXPECT_EQ(mutex->AcquireSync(0, 0), S_OK);  // released again with key 0
}

}  // namespace
