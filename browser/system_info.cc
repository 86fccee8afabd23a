/*
 * Collects facts about the computer from the registry, DXGI, WMI and the Win32 API, and joins most
 * of them into a plain-text report. The getters hold no state and do not throw on a failed query;
 * they fall back to "Unknown", empty text, zeros or a more general name, so BuildSystemReport can
 * print whatever they return. The GPU preference is the one setting that is also written, and its
 * reader depends on the exact text its writer stores. The manufacturer and model queries need COM
 * to be initialised on the calling thread.
 */
#include "browser/system_info.h"

#include <dxgi1_6.h>
#include <objbase.h>
#include <wbemidl.h>
#include <windows.h>

#include <cctype>
#include <cmath>
#include <cwchar>

#include "browser/app_version.h"
#include "browser/release_track.h"

namespace orvik {
namespace {

constexpr wchar_t kUnknown[] = L"Unknown";
constexpr wchar_t kGpuPreferenceKey[] = L"SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences";
constexpr wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr wchar_t kProcessorValue[] = L"ProcessorNameString";
// Counted in bytes, as the registry functions do; the arrays divide by sizeof(wchar_t), so 1024
// bytes hold 512 characters.
constexpr DWORD kProcessorBufferBytes = 1024;
constexpr DWORD kPreferenceBufferBytes = 1024;
constexpr int kRuleLength = 48;

// True when the system is at least major.minor with at least the given service pack.
bool IsWindowsVersionOrGreater(WORD major, WORD minor, WORD service_pack_major) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = service_pack_major;
  // Each field needs its own condition in the mask. The fields are compared in order of weight, so
  // 10.0 passes a test for 6.3 although its minor number is lower. The version that Windows
  // reports here depends on the systems listed in the application's manifest.
  ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
}

// The name from the system's version when Kernel32.dll's version data cannot be read.
std::wstring OsNameFromVersionTests() {
  // The newest version is tested first, because Windows 10 would also pass the 6.3 test.
  if (IsWindowsVersionOrGreater(10, 0, 0)) return L"Windows 10";
  if (IsWindowsVersionOrGreater(6, 3, 0)) return L"Windows 8.1";
  return L"Windows";
}

// Divides by 2^30 and rounds to the nearest whole number: 17,000,000,000 bytes are 15.83 and print
// as 16, while less than half a unit prints as 0.
std::wstring Gigabytes(std::uint64_t bytes) {
  return std::to_wstring(std::llround(static_cast<double>(bytes) / 1073741824.0));
}

// One property of Win32_ComputerSystem: the text of the last object read; empty on any failure.
std::wstring ComputerSystemProperty(const wchar_t* property) {
  std::wstring result;
  IWbemLocator* locator = nullptr;
  // Fails when COM is not initialised on this thread, and the caller then gets empty text.
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void**>(&locator))))
    return result;
  IWbemServices* services = nullptr;
  BSTR resource = SysAllocString(L"ROOT\\CIMV2");
  const HRESULT connected = locator->ConnectServer(resource, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(resource);
  // Lets WMI act under the caller's identity; without this setting on the proxy the query can be
  // refused.
  if (SUCCEEDED(connected) &&
      SUCCEEDED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE))) {
    IEnumWbemClassObject* enumerator = nullptr;
    BSTR language = SysAllocString(L"WQL");
    BSTR query = SysAllocString(L"SELECT * FROM Win32_ComputerSystem");
    // With WBEM_FLAG_RETURN_IMMEDIATELY the call does not wait for the results, so a failure of
    // the query itself may only show up in Next.
    const HRESULT queried = services->ExecQuery(
        language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &enumerator);
    SysFreeString(query);
    SysFreeString(language);
    if (SUCCEEDED(queried) && enumerator) {
      for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
        // Both the end of the results and an error leave the count at 0, so either one ends the
        // loop.
        if (returned == 0) break;
        VARIANT value;
        VariantInit(&value);
        result.clear();
        // A property without a value comes back as VT_NULL, hence the type test. The text is
        // copied before VariantClear frees the BSTR.
        if (SUCCEEDED(object->Get(property, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
          result = value.bstrVal;
        VariantClear(&value);
        object->Release();
      }
      enumerator->Release();
    }
  }
  if (services) services->Release();
  locator->Release();
  return result;
}

}  // namespace

// Returns three names, with positions matching the preference values: entry 0 follows the stored
// preference, entry 1 is the lowest-power adapter and entry 2 the last one before the software
// rasteriser. When IDXGIFactory6 is not available, all three are empty.
std::vector<std::wstring> SystemInfo::GetGpuNamesByPreference(const std::wstring& executable_path) {
  std::vector<std::wstring> names(3);
  IDXGIFactory6* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory6, reinterpret_cast<void**>(&factory))) || !factory) return names;
  DWORD preference = 0;
  if (!ReadGpuPreference(executable_path, preference)) preference = 0;
  std::vector<std::wstring> adapters;
  for (UINT index = 0;; ++index) {
    IDXGIAdapter1* adapter = nullptr;
    const HRESULT found = factory->EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_MINIMUM_POWER,
                                                              IID_IDXGIAdapter1, reinterpret_cast<void**>(&adapter));
    if (found == DXGI_ERROR_NOT_FOUND) break;
    if (FAILED(found) || !adapter) {
      // The placeholder keeps the adapter's position, since the choice of entry 2 below counts
      // back from the end of the list.
      adapters.push_back(kUnknown);
      continue;
    }
    DXGI_ADAPTER_DESC1 desc{};
    const bool described = SUCCEEDED(adapter->GetDesc1(&desc));
    adapter->Release();
    const std::wstring description = described ? std::wstring(desc.Description) : std::wstring();
    adapters.push_back(description.empty() ? L"Unlabeled GPU" : description);
  }
  factory->Release();
  if (adapters.empty()) return names;
  // With adapters A, B and the rasteriser, the result is A, A, B, or B, A, B when the stored
  // preference is 2. With only A and the rasteriser, all three entries are A.
  names.assign(3, adapters.front());
  // The last entry of the minimum-power order is the software rasteriser.
  if (adapters.size() >= 3) {
    names[2] = adapters[adapters.size() - 2];
    if (preference == 2) names[0] = names[2];
  }
  return names;
}

bool SystemInfo::ReadGpuPreference(const std::wstring& executable_path, DWORD& preference) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kGpuPreferenceKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t data[kPreferenceBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = sizeof(data);
  DWORD type = 0;
  const LSTATUS status =
      RegQueryValueExW(key, executable_path.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
  RegCloseKey(key);
  // The digit before the closing ";": the third-last character counted with the terminator.
  const std::size_t count = size / sizeof(wchar_t);
  // A value too long for the buffer fails on the status, so a size larger than the array never
  // becomes an index below. On false, `preference` is left as it was.
  if (status != ERROR_SUCCESS || type != REG_SZ || count < 3) return false;
  // "GpuPreference=2;" has 16 characters, 17 with the terminator, so index 14 is read, the "2". A
  // character that is not a digit counts as preference 0, and the read still succeeds.
  const wchar_t digit = data[count - 3];
  preference = (digit >= L'0' && digit <= L'9') ? static_cast<DWORD>(digit - L'0') : 0;
  return true;
}

bool SystemInfo::WriteGpuPreference(const std::wstring& executable_path, DWORD preference) {
  if (preference > 2) return false;
  HKEY key = nullptr;
  // Opens the key or creates it, so the first write works for a user who has no such key yet.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kGpuPreferenceKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring text = L"GpuPreference=" + std::to_wstring(preference) + L";";
  // The size is in bytes and includes the terminator, here (16 + 1) * 2 = 34; ReadGpuPreference
  // counts back from that terminator to find the digit.
  const LSTATUS status = RegSetValueExW(key, executable_path.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

std::wstring SystemInfo::GetPrimaryDisplayAdapterName() {
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) {
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) return device.DeviceString;
  }
  return kUnknown;
}

std::vector<std::wstring> SystemInfo::GetAdapterNames() {
  std::vector<std::wstring> names;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof(device);
  // Lists display devices, not cards, so a card with several outputs can appear several times.
  for (DWORD i = 0; EnumDisplayDevicesW(nullptr, i, &device, 0); ++i) names.emplace_back(device.DeviceString);
  return names;
}

std::wstring SystemInfo::GetOsName() {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(L"Kernel32.dll", &handle);
  if (size == 0) return OsNameFromVersionTests();
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(L"Kernel32.dll", handle, size, data.data())) return OsNameFromVersionTests();
  // Will point into `data`, which must therefore outlive every use of it.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info || length == 0)
    return L"Windows";
  // The high word is the major and the low word the minor number: 0x000A0000 gives "Windows 10.0".
  // The fallback names are written differently, as in "Windows 10".
  wchar_t text[64];
  std::swprintf(text, 64, L"Windows %d.%d", static_cast<int>(HIWORD(info->dwFileVersionMS)),
                static_cast<int>(LOWORD(info->dwFileVersionMS)));
  return text;
}

std::wstring SystemInfo::GetOsVersion() {
  using RtlGetVersionFunction = LONG (*)(PRTL_OSVERSIONINFOW);
  // ntdll is loaded in every Windows process, so a handle without a reference is enough and
  // nothing has to be freed. RtlGetVersion reports the real version whatever the application's
  // manifest says.
  HMODULE ntdll = GetModuleHandleW(L"ntdll");
  const auto get_version =
      ntdll ? reinterpret_cast<RtlGetVersionFunction>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!get_version) return {};
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (get_version(&info) != 0) return {};
  return std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"." +
         std::to_wstring(info.dwBuildNumber);
}

bool SystemInfo::IsWindowMaximized(HWND window) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  // A minimised window gives false even if it would be restored to maximised, because showCmd
  // describes its present state.
  return window && GetWindowPlacement(window, &placement) && placement.showCmd == SW_SHOWMAXIMIZED;
}

std::wstring SystemInfo::GetCpuName() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProcessorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return kUnknown;
  wchar_t data[kProcessorBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = sizeof(data);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, kProcessorValue, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return kUnknown;
  // Registry text may be stored without a terminator. The zeroed array ends a shorter value, and
  // this line ends one that fills the whole buffer.
  data[kProcessorBufferBytes / sizeof(wchar_t) - 1] = L'\0';
  return data;
}

std::int32_t SystemInfo::GetCpuCoreCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // Counts logical processors of the current processor group, so a processor with 8 cores and two
  // threads per core gives 16.
  return static_cast<std::int32_t>(info.dwNumberOfProcessors);
}

std::pair<std::uint64_t, std::uint64_t> SystemInfo::GetMemoryStatus() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return {0, 0};
  // Available memory comes first and the total second; the report unpacks the pair in this order.
  return {status.ullAvailPhys, status.ullTotalPhys};
}

std::pair<std::uint64_t, std::uint64_t> SystemInfo::GetDiskSpace() {
  ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
  // A null path means the disk of the current directory. The first figure respects the user's
  // quota and can be lower than the free space of the whole disk.
  if (!GetDiskFreeSpaceExW(nullptr, &free_to_caller, &total, &total_free)) return {0, 0};
  return {free_to_caller.QuadPart, total.QuadPart};
}

std::wstring SystemInfo::GetUptimeText(std::uint64_t t) {
  // `t` is in milliseconds. For 93,784,000, m is 1563, which gives 1 day, 26 - 24 = 2 hours, 1563
  // % 60 = 3 minutes and 93,784 - 93,780 = 4 seconds.
  const std::uint64_t m = t / 60000;
  const std::uint64_t days = m / 1440;
  const std::uint64_t hours = m / 60 - days * 24;
  const std::uint64_t minutes = m % 60;
  const std::uint64_t seconds = t / 1000 - m * 60;
  return std::to_wstring(days) + L" Days : " + std::to_wstring(hours) + L" Hours : " + std::to_wstring(minutes) +
         L" Minutes : " + std::to_wstring(seconds) + L" Seconds";
}

// Each call opens its own WMI connection and waits for the answer, so a report pays for two round
// trips.
std::wstring SystemInfo::GetManufacturer() { return ComputerSystemProperty(L"Manufacturer"); }
std::wstring SystemInfo::GetModel() { return ComputerSystemProperty(L"Model"); }

std::wstring SystemInfo::BuildSystemReport(const std::wstring& user_id, const std::wstring& email,
                                           const std::wstring& camera, const std::wstring& microphone) {
  // The text before a rule already ends its line, so the leading break leaves an empty line above
  // the dashes.
  const std::wstring rule = L"\n" + std::wstring(kRuleLength, L'-') + L"\n\n";
  const auto [available, total_memory] = GetMemoryStatus();
  const auto [free_disk, total_disk] = GetDiskSpace();
  std::wstring report;
  report += L"APPLICATION:\n";
  report += L"Version: " + GetExecutableVersion().ToString() + L"\n";
  report += L"Track: " + ReleaseDisplayName + L"\n";
  report += rule;
  report += L"SYSTEM:\n";
  report += L"OS: " + GetOsName() + L" \n";
  report += L"Architecture: x64\n";
  report += L"Processor: " + GetCpuName() + L"\n";
  report += L"Processor Cores: " + std::to_wstring(GetCpuCoreCount()) + L"\n";
  report += L"Model: " + GetManufacturer() + L" " + GetModel() + L"\n";
  report += L"GPU: " + GetPrimaryDisplayAdapterName() + L"\n";
  report += L"Memory: " + Gigabytes(available) + L" GB \\ " + Gigabytes(total_memory) + L" GB\n";
  // Shows used space against the total, unlike the memory line above, which shows what is still
  // available. After a failed query both figures are 0.
  report += L"Storage: " + Gigabytes(total_disk - free_disk) + L" GB \\ " + Gigabytes(total_disk) + L" GB\n";
  // The 64-bit tick count does not wrap after 49.7 days as the 32-bit one does.
  report += L"Up Time: " + GetUptimeText(GetTickCount64()) + L"\n";
  report += rule;
  report += L"DEVICES: \n";
  report += L"Active Camera: " + camera + L"\n";
  report += L"Active Microphone: " + microphone + L"\n";
  report += rule;
  report += L"ACCOUNT:\n";
  report += L"Id: " + user_id + L"\n";
  report += L"Email: " + email + L"\n";
  return report;
}

}  // namespace orvik
