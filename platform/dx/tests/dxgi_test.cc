/*
 * Checks how DXGI factories present the adapter list that a test sets: order by GPU preference,
 * description fields, injected failures, and the list carried in an environment variable. Most
 * tests put the same three adapters in place for their own duration, make a factory, and enumerate
 * by position. A factory keeps the list it was made with, so the list has to be set before the
 * factory is created. The list and the factory controls are process-wide and are restored when the
 * scoped object goes.
 */
#include <dxgi1_6.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <winrt/base.h>

#include "dx/testing/dxgi_testing.h"

namespace {

using orvik::dx::testing::AdapterSpec;
using orvik::dx::testing::ScopedAdapters;

// Works only while IDXGIFactory6 is available and no factory failure is injected; otherwise the
// expectation fails and the pointer returned is null.
winrt::com_ptr<IDXGIFactory6> MakeFactory6() {
  winrt::com_ptr<IDXGIFactory6> factory;
  EXPECT_EQ(CreateDXGIFactory(IID_PPV_ARGS(factory.put())), S_OK);
  return factory;
}

// Collects the adapter names in the order the factory gives for a preference. Meant for lists
// without injected failures, since any other error than the end of the list fails the test.
std::vector<std::wstring> Descriptions(IDXGIFactory6* factory, DXGI_GPU_PREFERENCE preference) {
  std::vector<std::wstring> names;
  for (UINT i = 0;; ++i) {
    winrt::com_ptr<IDXGIAdapter1> adapter;
    const HRESULT hr = factory->EnumAdapterByGpuPreference(i, preference, IID_PPV_ARGS(adapter.put()));
    // The list's length is not asked for: the first position past the end answers
    // DXGI_ERROR_NOT_FOUND and ends the loop.
    if (hr == DXGI_ERROR_NOT_FOUND) break;
    EXPECT_EQ(hr, S_OK);
    DXGI_ADAPTER_DESC1 desc{};
    EXPECT_EQ(adapter->GetDesc1(&desc), S_OK);
    names.emplace_back(desc.Description);
  }
  return names;
}

// The software adapter comes first and the faster GPU last, an order that neither preference
// produces, so a factory that ignored the preference would be noticed. Tests refer to the
// positions: 0 software, 1 integrated, 2 discrete.
std::vector<AdapterSpec> TwoGpusAndSoftware() {
  AdapterSpec integrated{L"Integrated", 0x8086, 0x46a6};
  integrated.performance = 1;
  integrated.shared_system_memory = 1u << 30;
  AdapterSpec discrete{L"Discrete", 0x10de, 0x2520};
  discrete.performance = 5;
  // Widened before the shift, because 6 GiB does not fit in 32 bits.
  discrete.dedicated_video_memory = size_t{6} << 30;
  AdapterSpec software{L"Basic Render Driver", 0x1414, 0x8c};
  software.flags = DXGI_ADAPTER_FLAG_SOFTWARE;
  return {software, integrated, discrete};
}

TEST(Dxgi, NoAdapterByDefault) {
  // A variable inherited from the shell would supply adapters, so the test stops here instead of
  // failing confusingly below.
  ASSERT_EQ(std::getenv("ORVIK_DXGI_ADAPTERS"), nullptr);
  winrt::com_ptr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);
  winrt::com_ptr<IDXGIAdapter1> adapter;
  EXPECT_EQ(factory->EnumAdapters1(0, adapter.put()), DXGI_ERROR_NOT_FOUND);
  EXPECT_EQ(adapter, nullptr);
}

TEST(Dxgi, PreferencesOrderTheListWithSoftwareLast) {
  ScopedAdapters adapters(TwoGpusAndSoftware());
  auto factory = MakeFactory6();
  using Names = std::vector<std::wstring>;
  EXPECT_EQ(Descriptions(factory.get(), DXGI_GPU_PREFERENCE_UNSPECIFIED),
            (Names{L"Basic Render Driver", L"Integrated", L"Discrete"}));
  EXPECT_EQ(Descriptions(factory.get(), DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE),
            (Names{L"Discrete", L"Integrated", L"Basic Render Driver"}));
  // The software adapter's performance is 0, lower than the integrated GPU's 1, so sorting by
  // value alone would put it first; being software keeps it last.
  EXPECT_EQ(Descriptions(factory.get(), DXGI_GPU_PREFERENCE_MINIMUM_POWER),
            (Names{L"Integrated", L"Discrete", L"Basic Render Driver"}));
  winrt::com_ptr<IDXGIAdapter1> adapter;
  // The defined preferences are 0 to 2, so 3 is the first invalid one. The position is valid,
  // which leaves the preference as the sole reason for the refusal.
  EXPECT_EQ(factory->EnumAdapterByGpuPreference(0, static_cast<DXGI_GPU_PREFERENCE>(3), IID_PPV_ARGS(adapter.put())),
            E_INVALIDARG);
}

TEST(Dxgi, DescriptionsCarryTheListsFields) {
  auto specs = TwoGpusAndSoftware();
  // Longer than the record's 128 characters, which leave room for 127 and the terminating null.
  specs[2].description = std::wstring(200, L'x');
  ScopedAdapters adapters(specs);
  winrt::com_ptr<IDXGIFactory1> factory;
  ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory.put())), S_OK);

  winrt::com_ptr<IDXGIAdapter1> software;
  ASSERT_EQ(factory->EnumAdapters1(0, software.put()), S_OK);
  DXGI_ADAPTER_DESC1 desc1{};
  ASSERT_EQ(software->GetDesc1(&desc1), S_OK);
  EXPECT_EQ(desc1.Flags, DXGI_ADAPTER_FLAG_SOFTWARE);
  EXPECT_EQ(desc1.VendorId, 0x1414u);
  EXPECT_EQ(desc1.DeviceId, 0x8cu);

  winrt::com_ptr<IDXGIAdapter> discrete;
  ASSERT_EQ(factory->EnumAdapters(2, discrete.put()), S_OK);
  DXGI_ADAPTER_DESC desc{};
  ASSERT_EQ(discrete->GetDesc(&desc), S_OK);
  EXPECT_EQ(std::wstring(desc.Description), std::wstring(127, L'x'));
  EXPECT_EQ(desc.DeviceId, 0x2520u);
  EXPECT_EQ(desc.DedicatedVideoMemory, size_t{6} << 30);
  // Each adapter has its own identifier; the same adapter keeps it in a later factory.
  EXPECT_NE(desc.AdapterLuid.LowPart, desc1.AdapterLuid.LowPart);
  // Comes from a different factory over the same list, so the identifier must belong to the
  // adapter and not to the factory that enumerated it.
  winrt::com_ptr<IDXGIAdapter> again;
  ASSERT_EQ(MakeFactory6()->EnumAdapters(2, again.put()), S_OK);
  DXGI_ADAPTER_DESC desc_again{};
  ASSERT_EQ(again->GetDesc(&desc_again), S_OK);
  EXPECT_EQ(desc_again.AdapterLuid.LowPart, desc.AdapterLuid.LowPart);

  // The parent is the very factory object the adapter came from, not an equal one.
  winrt::com_ptr<IDXGIFactory1> parent;
  ASSERT_EQ(discrete->GetParent(IID_PPV_ARGS(parent.put())), S_OK);
  EXPECT_EQ(parent.get(), factory.get());
}

TEST(Dxgi, FactoriesKeepTheirListAndStopBeingCurrent) {
  ScopedAdapters adapters(TwoGpusAndSoftware());
  auto factory = MakeFactory6();
  EXPECT_TRUE(factory->IsCurrent());
  // Replaces the list while the factory is alive: the old factory still shows its three adapters
  // but reports that it is out of date, and a new one sees none.
  orvik::dx::testing::SetAdapters({});
  EXPECT_FALSE(factory->IsCurrent());
  EXPECT_EQ(Descriptions(factory.get(), DXGI_GPU_PREFERENCE_UNSPECIFIED).size(), 3u);
  EXPECT_TRUE(Descriptions(MakeFactory6().get(), DXGI_GPU_PREFERENCE_UNSPECIFIED).empty());
}

TEST(Dxgi, InjectedFailures) {
  auto specs = TwoGpusAndSoftware();
  // Two separate failures: position 1 enumerates but cannot be described, while position 2 cannot
  // be enumerated at all.
  specs[1].desc_result = E_FAIL;
  specs[2].enum_result = DXGI_ERROR_INVALID_CALL;
  specs.push_back(AdapterSpec{L"Last", 1, 2});
  ScopedAdapters adapters(specs);
  auto factory = MakeFactory6();

  winrt::com_ptr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapters1(1, adapter.put()), S_OK);
  DXGI_ADAPTER_DESC1 desc{};
  EXPECT_EQ(adapter->GetDesc1(&desc), E_FAIL);
  adapter = nullptr;
  EXPECT_EQ(factory->EnumAdapters1(2, adapter.put()), DXGI_ERROR_INVALID_CALL);
  EXPECT_EQ(factory->EnumAdapters1(3, adapter.put()), S_OK);  // later positions still answer

  orvik::dx::testing::SetFactory6Available(false);
  winrt::com_ptr<IDXGIFactory6> factory6;
  // Asking for the missing interface directly fails, whereas an IDXGIFactory1 can still be made
  // and merely lacks the newer interface.
  EXPECT_EQ(CreateDXGIFactory(IID_PPV_ARGS(factory6.put())), E_NOINTERFACE);
  winrt::com_ptr<IDXGIFactory1> factory1;
  EXPECT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(factory1.put())), S_OK);
  EXPECT_EQ(factory1.try_as<IDXGIFactory6>(), nullptr);

  orvik::dx::testing::SetFactoryResult(DXGI_ERROR_UNSUPPORTED);
  // Emptied first, so that the null check below shows that the failed call stored nothing.
  factory1 = nullptr;
  EXPECT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(factory1.put())), DXGI_ERROR_UNSUPPORTED);
  EXPECT_EQ(factory1, nullptr);
}

TEST(Dxgi, EnvironmentListReachesOtherProcesses) {
  auto specs = TwoGpusAndSoftware();
  const std::string text = orvik::dx::testing::AdaptersEnvironmentText(specs);
  // Adds two malformed entries, one without separators and one with an unreadable number and too
  // few fields. The count of 3 below shows that they are skipped without losing the good ones.
  ASSERT_EQ(setenv("ORVIK_DXGI_ADAPTERS", (text + ";broken entry;x,0xzz,1").c_str(), 1), 0);
  // A list set by a test takes precedence over the variable, so any such list must be dropped
  // first.
  orvik::dx::testing::ResetAdapters();
  const auto parsed = orvik::dx::testing::CurrentAdapters();
  // Cleared before the assertion, which may leave the test early; a variable left behind would
  // give later tests adapters they do not expect.
  unsetenv("ORVIK_DXGI_ADAPTERS");
  ASSERT_EQ(parsed.size(), 3u);
  // Compares the five fields that the text carries; the memory sizes set in the specs do not
  // cross.
  for (size_t i = 0; i < parsed.size(); ++i) {
    EXPECT_EQ(parsed[i].description, specs[i].description);
    EXPECT_EQ(parsed[i].vendor_id, specs[i].vendor_id);
    EXPECT_EQ(parsed[i].device_id, specs[i].device_id);
    EXPECT_EQ(parsed[i].flags, specs[i].flags);
    EXPECT_EQ(parsed[i].performance, specs[i].performance);
  }
  // No reset comes between, so the list must follow the variable's removal and not be kept from
  // the earlier read.
  EXPECT_TRUE(orvik::dx::testing::CurrentAdapters().empty());
}

}  // namespace
