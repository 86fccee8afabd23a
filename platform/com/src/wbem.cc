// WMI's computer-system class from the firmware tables.
#include <wbemidl.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "../testing/wmi_testing.h"
#include "com/object.h"
#include "utf_internal.h"

namespace {

using orvik::com::testing::ComputerSystem;

// Guards g_system, which a test may replace while another thread runs a query.
std::mutex g_mutex;
std::optional<ComputerSystem> g_system;

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// Returns the file's first line. A file that cannot be opened leaves the line empty, so the caller
// sees no error.
std::wstring ReadDmi(const char* name) {
  std::ifstream in(std::string("/sys/class/dmi/id/") + name);
  std::string line;
  std::getline(in, line);
  return orvik_win_internal::Utf8ToWide(line);
}

// Returns a copy made under the lock, so a later SetComputerSystem does not change objects already
// handed out. A system set there wins over the firmware files.
ComputerSystem CurrentSystem() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_system) return *g_system;
  return {ReadDmi("sys_vendor"), ReadDmi("product_name")};
}

class ComputerSystemObject final : public orvik::com::Implements<ComputerSystemObject, IWbemClassObject> {
 public:
  explicit ComputerSystemObject(ComputerSystem system) : system_(std::move(system)) {}
  // Names match in any case: "Model" is lowered to "model" first. An unknown name returns before
  // value is touched. On success the caller owns the string and frees it with VariantClear.
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR name, LONG, VARIANT* value, LONG* type, LONG* flavor) override {
    if (!name || !value) return E_INVALIDARG;
    const std::wstring property = Lower(name);
    const std::wstring* text = property == L"manufacturer" ? &system_.manufacturer
                               : property == L"model"      ? &system_.model
                                                           : nullptr;
    if (!text) return WBEM_E_NOT_FOUND;
    VariantInit(value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text->c_str());
    if (type) *type = VT_BSTR;
    if (flavor) *flavor = 0;
    return S_OK;
  }

 private:
  ComputerSystem system_;
};

class Enumerator final : public orvik::com::Implements<Enumerator, IEnumWbemClassObject> {
 public:
  // Hands out one object in the enumerator's lifetime. Asking for 1 gives S_OK; asking for 5 gives
  // one object, a returned count of 1 and WBEM_S_FALSE. The system is read here, not when the
  // query runs.
  HRESULT STDMETHODCALLTYPE Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return E_INVALIDARG;
    *returned = 0;
    if (count == 0 || done_) return WBEM_S_FALSE;
    done_ = true;
    objects[0] = new ComputerSystemObject(CurrentSystem());
    *returned = 1;
    return count == 1 ? S_OK : WBEM_S_FALSE;
  }

 private:
  bool done_ = false;
};

class Services final : public orvik::com::Implements<Services, IWbemServices> {
 public:
  HRESULT STDMETHODCALLTYPE ExecQuery(BSTR language, BSTR query, LONG, IUnknown*,
                                      IEnumWbemClassObject** result) override {
    if (!language || !query || !result) return E_INVALIDARG;
    *result = nullptr;
    if (Lower(language) != L"wql") return WBEM_E_INVALID_QUERY_TYPE;
    // The whole lowered text must match, so a where clause or an extra space ends here too.
    if (Lower(query) != L"select * from win32_computersystem") return WBEM_E_INVALID_CLASS;
    *result = new Enumerator();
    return S_OK;
  }
};

class Locator final : public orvik::com::Implements<Locator, IWbemLocator> {
 public:
  HRESULT STDMETHODCALLTYPE ConnectServer(BSTR network_resource, BSTR, BSTR, BSTR, LONG, BSTR, IUnknown*,
                                          IWbemServices** services) override {
    if (!network_resource || !services) return E_INVALIDARG;
    *services = nullptr;
    if (Lower(network_resource) != L"root\\cimv2") return WBEM_E_INVALID_NAMESPACE;
    *services = new Services();
    return S_OK;
  }
};

}  // namespace

// Overwrites without freeing, so a variant that holds a string must go through VariantClear
// instead.
void VariantInit(VARIANT* variant) {
  if (!variant) return;
  *variant = VARIANT{};
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (!variant) return E_INVALIDARG;
  if (variant->vt == VT_BSTR) SysFreeString(variant->bstrVal);
  VariantInit(variant);
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Aggregation is refused.
  if (outer) return E_INVALIDARG;
  if (!(clsid == CLSID_WbemLocator)) return REGDB_E_CLASSNOTREG;
  Locator* locator = new Locator();
  const HRESULT hr = locator->QueryInterface(iid, object);
  // Drops the creation reference: after a successful QueryInterface the caller's reference keeps
  // the locator alive, otherwise this destroys it.
  locator->Release();
  return hr;
}

// Applies none of the settings; only a null proxy fails.
HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, wchar_t*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

namespace orvik::com::testing {

// Passing nullopt goes back to the firmware files.
void SetComputerSystem(std::optional<ComputerSystem> system) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_system = std::move(system);
}

}  // namespace orvik::com::testing
