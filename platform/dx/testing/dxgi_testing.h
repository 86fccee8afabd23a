// Test control of the DXGI stand-in: the adapter list that factories enumerate.
//
// With no list set by a test, the list comes from the environment variable ORVIK_DXGI_ADAPTERS
// (so that child processes see the same adapters), and is empty when that is unset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <dxgi.h>

namespace orvik::dx::testing {

struct AdapterSpec {
  std::wstring description;  // cut to 127 characters in the description records
  UINT vendor_id = 0;
  UINT device_id = 0;
  UINT sub_sys_id = 0;
  UINT revision = 0;
  SIZE_T dedicated_video_memory = 0;
  SIZE_T dedicated_system_memory = 0;
  SIZE_T shared_system_memory = 0;
  UINT flags = DXGI_ADAPTER_FLAG_NONE;
  // Orders the adapters by GPU preference: high performance lists higher values first, minimum
  // power lower values first (stable); software adapters come last in both.
  int performance = 0;
  // GetDesc and GetDesc1 of this adapter fail with this when it is a failure.
  HRESULT desc_result = S_OK;
  // Enumerating this adapter's position fails with this when it is a failure (the later positions
  // still answer).
  HRESULT enum_result = S_OK;
};

// Replaces the list for this process; factories made earlier keep theirs and stop being current.
void SetAdapters(std::vector<AdapterSpec> adapters);
// Back to the environment's list.
void ResetAdapters();
std::vector<AdapterSpec> CurrentAdapters();

// The text of ORVIK_DXGI_ADAPTERS for this list: entries separated by ";", each
// "description,vendor,device,flags,performance" with the numbers in hexadecimal (0x...) or decimal.
// Descriptions may not hold "," or ";". Only these fields cross.
std::string AdaptersEnvironmentText(const std::vector<AdapterSpec>& adapters);

// CreateDXGIFactory* fail with `result` while it is a failure.
void SetFactoryResult(HRESULT result);
// Factories answer IDXGIFactory6 unless this is turned off (a system without DXGI 1.6).
void SetFactory6Available(bool available);

struct SwapChainCounters {
  std::uint64_t swap_chains = 0;      // swap chains made
  std::uint64_t presents = 0;         // presents that put a buffer into a window
  std::uint64_t resizes = 0;          // ResizeBuffers calls that made new buffers
  std::int64_t live_swap_chains = 0;  // not yet released
};
SwapChainCounters GetSwapChainCounters();

// Sets a list for its lifetime and restores the environment's list and the factory controls.
class ScopedAdapters {
 public:
  explicit ScopedAdapters(std::vector<AdapterSpec> adapters) { SetAdapters(std::move(adapters)); }
  ~ScopedAdapters() {
    ResetAdapters();
    SetFactoryResult(S_OK);
    SetFactory6Available(true);
  }
  ScopedAdapters(const ScopedAdapters&) = delete;
  ScopedAdapters& operator=(const ScopedAdapters&) = delete;
};

}  // namespace orvik::dx::testing
