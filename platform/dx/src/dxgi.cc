// DXGI factories and adapters over the configurable adapter list.

#include <dxgi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/object.h"
#include "dxgi_internal.h"

namespace orvik::dx {
namespace {

using testing::AdapterSpec;

// Serves DXGI factories and adapters from a list that tests set or, failing that, from the
// environment. MakeFactory takes a Snapshot under g_mutex, and the factory keeps that list
// unchanged for its whole life. The generation stored with it lets IsCurrent notice a later
// SetAdapters or ResetAdapters. Enumeration sorts list positions by preference and wraps the
// chosen spec in an Adapter, which holds a reference to its factory. The list position, not the
// sorted index, decides the LUID.
struct AdapterList {
  std::vector<AdapterSpec> adapters;
  unsigned generation = 0;
};

// Guards g_set_by_test, g_test_adapters and g_generation, which must change together; the two
// atomics below are read without it.
std::mutex g_mutex;
bool g_set_by_test = false;
std::vector<AdapterSpec> g_test_adapters;
// Starts at 1, apart from the 0 of a default AdapterList.
unsigned g_generation = 1;
std::atomic<HRESULT> g_factory_result{S_OK};
std::atomic<bool> g_factory6_available{true};

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, and "010" gives 8. The
// whole text must be used up, so "12x" fails, though *value has been written by then.
bool ParseNumber(const std::string& text, unsigned long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoull(text.c_str(), &end, 0);
  return end && *end == '\0';
}

// Empty parts are kept, so "a,,b" gives three parts and empty text gives one empty part. Field
// positions therefore stay fixed.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// The lead byte tells how many continuation bytes follow, each adding six bits: C3 A9 gives (0x03
// << 6) | 0x29 = 0xE9. Continuation bytes are not checked, and a sequence cut off by the end of
// the text yields the bits read so far. One wchar_t is written per code point.
std::wstring Widen(const std::string& utf8) {
  std::wstring out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    unsigned cp = c;
    int extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (utf8[i] & 0x3F);
    out.push_back(static_cast<wchar_t>(cp));
  }
  return out;
}

// The reverse of Widen, with the length chosen by the size of the code point: 0x20AC takes three
// bytes, E2 82 AC.
std::string Narrow(const std::wstring& wide) {
  std::string out;
  for (wchar_t wc : wide) {
    const unsigned cp = static_cast<unsigned>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Entries that do not parse are left out.
std::vector<AdapterSpec> ParseEnvironment(const char* text) {
  std::vector<AdapterSpec> adapters;
  if (!text || !*text) return adapters;
  // An entry reads description,vendor,device[,flags[,performance]]. "Card,0x10,2" gives vendor 16
  // and device 2, with flags and performance 0. Empty entries are skipped, so a closing ';' does
  // no harm, and fields after the fifth are ignored.
  for (const std::string& entry : Split(text, ';')) {
    if (entry.empty()) continue;
    const std::vector<std::string> fields = Split(entry, ',');
    if (fields.size() < 3) continue;
    unsigned long long numbers[4] = {0, 0, 0, 0};
    bool ok = true;
    for (size_t i = 1; i < fields.size() && i < 5; ++i) {
      if (i == 4) {
        // Performance may be negative, so it is parsed as signed, carried in the unsigned array
        // and cast back when the spec is filled.
        char* end = nullptr;
        const long long performance = std::strtoll(fields[i].c_str(), &end, 0);
        ok = ok && !fields[i].empty() && end && *end == '\0';
        numbers[3] = static_cast<unsigned long long>(performance);
      } else {
        ok = ok && ParseNumber(fields[i], &numbers[i - 1]);
      }
    }
    if (!ok) continue;
    AdapterSpec spec;
    spec.description = Widen(fields[0]);
    spec.vendor_id = static_cast<UINT>(numbers[0]);
    spec.device_id = static_cast<UINT>(numbers[1]);
    spec.flags = static_cast<UINT>(numbers[2]);
    spec.performance = static_cast<int>(static_cast<long long>(numbers[3]));
    adapters.push_back(std::move(spec));
  }
  return adapters;
}

AdapterList Snapshot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  AdapterList list;
  // A list set by a test wins even when it is empty. Otherwise the environment is parsed again for
  // each snapshot.
  list.adapters = g_set_by_test ? g_test_adapters : ParseEnvironment(std::getenv("ORVIK_DXGI_ADAPTERS"));
  list.generation = g_generation;
  return list;
}

unsigned CurrentGeneration() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_generation;
}

bool IsSoftware(const AdapterSpec& spec) { return (spec.flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0; }

// Positions of the list in the order of a preference.
std::vector<size_t> OrderFor(const std::vector<AdapterSpec>& adapters, DXGI_GPU_PREFERENCE preference) {
  std::vector<size_t> order(adapters.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Without a preference the list order stands, software adapters included.
  if (preference == DXGI_GPU_PREFERENCE_UNSPECIFIED) return order;
  // Hardware comes before software under either preference, and equal entries keep their list
  // order. For hardware 5, software 9 and hardware 2, high performance gives positions 0, 2, 1 and
  // minimum power gives 2, 0, 1.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const AdapterSpec& x = adapters[a];
    const AdapterSpec& y = adapters[b];
    if (IsSoftware(x) != IsSoftware(y)) return !IsSoftware(x);
    return preference == DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE ? x.performance > y.performance
                                                              : x.performance < y.performance;
  });
  return order;
}

// The process-unique identifier of a list position: stable while the process runs.
LUID LuidOf(size_t position) { return LUID{static_cast<DWORD>(0x1000 + position), 0}; }

// Works for both descriptor versions by setting just the fields they share; GetDesc1 adds Flags
// itself.
template <class Desc>
void FillDesc(const AdapterSpec& spec, size_t position, Desc* desc) {
  *desc = Desc{};
  // Description holds 128 characters, so a longer name is cut to 127 to leave room for the
  // terminator.
  const size_t length = std::min<size_t>(spec.description.size(), 127);
  std::wmemcpy(desc->Description, spec.description.data(), length);
  desc->Description[length] = L'\0';
  desc->VendorId = spec.vendor_id;
  desc->DeviceId = spec.device_id;
  desc->SubSysId = spec.sub_sys_id;
  desc->Revision = spec.revision;
  desc->DedicatedVideoMemory = spec.dedicated_video_memory;
  desc->DedicatedSystemMemory = spec.dedicated_system_memory;
  desc->SharedSystemMemory = spec.shared_system_memory;
  // Position 2 gives 0x1002 under each preference, so callers can match an adapter across
  // enumerations.
  desc->AdapterLuid = LuidOf(position);
}

// Private interface that lets the stand-in recognise its own adapters.
struct IOrvikAdapterInfo : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x6a0f1d52, 0x3c1e, 0x4f7b, 0x9d, 0x21, 0x5e, 0x44, 0x0b, 0x7a, 0x91, 0x3c)
  virtual const AdapterSpec* Spec() = 0;

 protected:
  // Protected, so nobody can delete an adapter through this interface; lifetime goes through
  // Release.
  ~IOrvikAdapterInfo() = default;
};

// Holds its own copy of the spec and a reference to the factory, which therefore outlives its
// adapters. The parent is null for the software adapter, and GetParent then returns E_NOINTERFACE.
class Adapter final : public com::Implements<Adapter, IDXGIAdapter1, IOrvikAdapterInfo> {
 public:
  Adapter(AdapterSpec spec, size_t position, IDXGIFactory1* parent)
      : spec_(std::move(spec)), position_(position), parent_(parent) {
    if (parent_) parent_->AddRef();
  }
  ~Adapter() {
    if (parent_) parent_->Release();
  }

  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override {
    if (!ppParent) return E_INVALIDARG;
    *ppParent = nullptr;
    if (!parent_) return E_NOINTERFACE;
    return parent_->QueryInterface(riid, ppParent);
  }
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    // A failing desc_result is handed back before the caller's structure is touched.
    if (FAILED(spec_.desc_result)) return spec_.desc_result;
    FillDesc(spec_, position_, pDesc);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    if (FAILED(spec_.desc_result)) return spec_.desc_result;
    FillDesc(spec_, position_, pDesc);
    pDesc->Flags = spec_.flags;
    return S_OK;
  }
  const AdapterSpec* Spec() override { return &spec_; }

 private:
  const AdapterSpec spec_;
  const size_t position_;
  IDXGIFactory1* const parent_;
};

class Factory final : public com::Implements<Factory, IDXGIFactory6> {
 public:
  explicit Factory(AdapterList list) : list_(std::move(list)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // The switch is read on each query, so it also affects factories that already exist.
    // MakeFactory queries through here too, so asking for IDXGIFactory6 directly fails while it is
    // off.
    if (riid == IID_IDXGIFactory6 && !g_factory6_available) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Implements::QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** ppParent) override {
    if (ppParent) *ppParent = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters(UINT index, IDXGIAdapter** ppAdapter) override {
    IDXGIAdapter1* adapter = nullptr;
    // The callee clears the local pointer first, so the caller gets null whenever the call fails.
    const HRESULT hr = EnumAdapters1(index, &adapter);
    if (ppAdapter) *ppAdapter = adapter;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** ppAdapter) override {
    return EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_UNSPECIFIED, IID_IDXGIAdapter1,
                                      reinterpret_cast<void**>(ppAdapter));
  }
  // The factory never refreshes its list; once this turns false, the caller needs a new factory to
  // see the new adapters.
  BOOL STDMETHODCALLTYPE IsCurrent() override { return list_.generation == CurrentGeneration(); }
  HRESULT STDMETHODCALLTYPE CreateSwapChainForHwnd(IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen,
                                                   IDXGIOutput* output, IDXGISwapChain1** swap_chain) override {
    if (swap_chain) *swap_chain = nullptr;
    if (fullscreen || output) return DXGI_ERROR_UNSUPPORTED;  // no full-screen or output control here
    return CreateSwapChainForWindow(this, device, hwnd, desc, swap_chain);
  }
  HRESULT STDMETHODCALLTYPE EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                                       void** ppvAdapter) override {
    if (!ppvAdapter) return E_INVALIDARG;
    *ppvAdapter = nullptr;
    if (preference != DXGI_GPU_PREFERENCE_UNSPECIFIED && preference != DXGI_GPU_PREFERENCE_MINIMUM_POWER &&
        preference != DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE)
      return E_INVALIDARG;
    const std::vector<size_t> order = OrderFor(list_.adapters, preference);
    // This result is what ends a caller's loop over rising indexes.
    if (index >= order.size()) return DXGI_ERROR_NOT_FOUND;
    const size_t position = order[index];
    const AdapterSpec& spec = list_.adapters[position];
    // A spec can carry its own failure, which hits its index alone; later indexes still work.
    if (FAILED(spec.enum_result)) return spec.enum_result;
    Adapter* adapter = com::MakeObject<Adapter>(spec, position, this);
    if (!adapter) return E_OUTOFMEMORY;
    const HRESULT hr = adapter->QueryInterface(riid, ppvAdapter);
    // Gives back the reference from MakeObject. After a successful query the caller's reference
    // remains; after a failed one this destroys the adapter.
    adapter->Release();
    return hr;
  }

 private:
  const AdapterList list_;
};

HRESULT MakeFactory(REFIID riid, void** ppFactory) {
  if (!ppFactory) return E_INVALIDARG;
  *ppFactory = nullptr;
  // Only a failure code has an effect; a success code lets creation go on as usual.
  const HRESULT failure = g_factory_result.load();
  if (FAILED(failure)) return failure;
  Factory* factory = com::MakeObject<Factory>(Snapshot());
  if (!factory) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(riid, ppFactory);
  factory->Release();
  return hr;
}

}  // namespace

const testing::AdapterSpec* AdapterSpecOf(IDXGIAdapter* adapter) {
  if (!adapter) return nullptr;
  IOrvikAdapterInfo* info = nullptr;
  // Asking for the private interface recognises our own adapters without casting a foreign object;
  // those that do not know the id end up as null.
  if (FAILED(adapter->QueryInterface(IOrvikAdapterInfo::kIid, reinterpret_cast<void**>(&info)))) return nullptr;
  const AdapterSpec* spec = info->Spec();  // lives as long as the adapter the caller holds
  info->Release();
  return spec;
}

IDXGIAdapter* MakeSoftwareAdapter() {
  AdapterSpec spec;
  spec.description = L"Software Render Driver";
  spec.flags = DXGI_ADAPTER_FLAG_SOFTWARE;
  constexpr size_t kSoftwarePosition = 0xefff;  // beyond any list: its own LUID
  // With the base used by LuidOf, this position gives 0x1000 + 0xefff = 0xffff.
  return com::MakeObject<Adapter>(std::move(spec), kSoftwarePosition, nullptr);
}

namespace testing {

// Factories made earlier keep their old list but stop being current, because the generation rises
// under the same lock.
void SetAdapters(std::vector<AdapterSpec> adapters) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_test_adapters = std::move(adapters);
  g_set_by_test = true;
  ++g_generation;
}

// Hands control back to the environment and likewise makes existing factories stale.
void ResetAdapters() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_test_adapters.clear();
  g_set_by_test = false;
  ++g_generation;
}

std::vector<AdapterSpec> CurrentAdapters() { return Snapshot().adapters; }

// Writes the format that ParseEnvironment reads, so a list can be passed on through the
// environment. Just the five parsed fields are carried. Nothing is escaped, so a description must
// not contain ',' or ';'.
std::string AdaptersEnvironmentText(const std::vector<AdapterSpec>& adapters) {
  std::string text;
  for (const AdapterSpec& spec : adapters) {
    if (!text.empty()) text += ';';
    text += Narrow(spec.description) + "," + std::to_string(spec.vendor_id) + "," + std::to_string(spec.device_id) +
            "," + std::to_string(spec.flags) + "," + std::to_string(spec.performance);
  }
  return text;
}

void SetFactoryResult(HRESULT result) { g_factory_result = result; }
void SetFactory6Available(bool available) { g_factory6_available = available; }

}  // namespace testing
}  // namespace orvik::dx

STDAPI CreateDXGIFactory(REFIID riid, void** ppFactory) { return orvik::dx::MakeFactory(riid, ppFactory); }
STDAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) { return orvik::dx::MakeFactory(riid, ppFactory); }
// The flags argument is ignored, so the three entry points behave alike.
STDAPI CreateDXGIFactory2(UINT, REFIID riid, void** ppFactory) { return orvik::dx::MakeFactory(riid, ppFactory); }
