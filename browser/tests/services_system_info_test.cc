/*
 * Checks the machine facts behind SystemInfo and the text report assembled from them. The fixture
 * describes one imaginary machine through process-wide overrides (registry folder, display
 * devices, memory, disk, tick count, environment), and its tests replace single parts of it before
 * asking SystemInfo again. Because those overrides outlive a test object, whatever a test sets is
 * set back afterwards, mostly in TearDown. The window, uptime and GPU tests need no such machine
 * and arrange what they use themselves.
 */
#include "browser/system_info.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/com/testing/wmi_testing.h"
#include "platform/dx/testing/dxgi_testing.h"
#include "testing/temp_dir.h"
#include "win/testing/display_devices_testing.h"
#include "win/testing/kernel_testing.h"
#include "win/testing/machine_testing.h"
#include "win/testing/module_testing.h"
#include "win/testing/registry_testing.h"
#include "win/testing/ui_test_control.h"

namespace orvik {
namespace {

// Two steps are needed because # does not expand its operand: STR expands the version macro to its
// number first, and STR2 then quotes that number. With STR2 alone the report would be compared
// with the macro's name.
#define STR2(x) #x
#define STR(x) STR2(x)

constexpr std::uint64_t kGiB = 1ull << 30;

// A machine described through the stand-ins.
class SystemInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The overrides point into dir_, which is a member and so still exists when TearDown withdraws
    // them.
    winstub::testing::SetRegistryFolder(dir_ / "registry");
    orvik::testing::WriteFile(dir_ / "system" / "Kernel32.dll", winstub::MakeVersionResource(10, 0, 19041, 1));
    setenv("ORVIK_SYSTEM_FOLDER", (dir_ / "system").c_str(), 1);
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, nullptr,
                    REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    // The size passed with the value is in bytes and includes the terminator: 17 characters plus
    // 1, times sizeof(wchar_t).
    const std::wstring cpu = L"Test CPU @ 3.0GHz";
    RegSetValueExW(key, L"ProcessorNameString", 0, REG_SZ, reinterpret_cast<const BYTE*>(cpu.c_str()),
                   static_cast<DWORD>((cpu.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    winstub::testing::SetProcessorCount(8);
    orvik::com::testing::SetComputerSystem(orvik::com::testing::ComputerSystem{L"Maker", L"Model X"});
    // The adapter the report must name stands second, so code that simply takes the first entry
    // fails the test.
    winstub::testing::SetDisplayDevices(std::vector<winstub::testing::DisplayDevice>{
        {L"\\\\.\\DISPLAY1", L"Secondary GPU", 1}, {L"\\\\.\\DISPLAY2", L"Primary GPU", 5}});
    // The second figure is one byte short of 8 GiB. The report must still say 8 GB, which cutting
    // off the fraction would turn into 7.
    orvik::win::testing::SetMemoryFigures(orvik::win::testing::MemoryFigures{16 * kGiB, 8589934591ull, 0, 0});
    // The report shows used space, so 512 minus 100.5 gives the 411.5 that must appear as 412.
    winstub::testing::SetDiskFigures(winstub::testing::DiskFigures{100 * kGiB + kGiB / 2, 512 * kGiB});
    // In milliseconds: 86400000 + 3600000 + 60000 + 1000, so each unit of the uptime line comes
    // out as 1 and a dropped or swapped unit size shows.
    winstub::testing::SetTickCount64(90061000);
  }
  void TearDown() override {
    // An empty optional withdraws an override. Leaving one out would let this machine's figures
    // leak into later tests of the same process.
    winstub::testing::SetRegistryFolder(std::nullopt);
    unsetenv("ORVIK_SYSTEM_FOLDER");
    winstub::testing::SetProcessorCount(std::nullopt);
    orvik::com::testing::SetComputerSystem(std::nullopt);
    winstub::testing::SetDisplayDevices(std::nullopt);
    orvik::win::testing::SetMemoryFigures(std::nullopt);
    winstub::testing::SetDiskFigures(std::nullopt);
    winstub::testing::SetTickCount64(std::nullopt);
  }
  orvik::testing::TempDir dir_;
};

TEST_F(SystemInfoTest, ReportTextForAKnownMachine) {
  // The leading newline produces the blank line before the dashes, since the text in front of each
  // rule already ends its own line.
  const std::wstring rule = L"\n------------------------------------------------\n\n";
  // The first three parts come from the build's version macros, so the expectation follows a
  // version change; the fourth is fixed at 0.
  const std::string version =
      STR(ORVIK_TEST_VERSION_MAJOR) "." STR(ORVIK_TEST_VERSION_MINOR) "." STR(ORVIK_TEST_VERSION_PATCH) ".0";
  // Widening the version character by character is enough because it holds only digits and dots.
  const std::wstring expected = L"APPLICATION:\nVersion: " + std::wstring(version.begin(), version.end()) +
                                L"\nTrack: \n" + rule +
                                L"SYSTEM:\n"
                                L"OS: Windows 10.0 \n"
                                L"Architecture: x64\n"
                                L"Processor: Test CPU @ 3.0GHz\n"
                                L"Processor Cores: 8\n"
                                L"Model: Maker Model X\n"
                                L"GPU: Primary GPU\n"
                                L"Memory: 8 GB \\ 16 GB\n"
                                L"Storage: 412 GB \\ 512 GB\n"  // 411.5 rounds away from zero
                                L"Up Time: 1 Days : 1 Hours : 1 Minutes : 1 Seconds\n" +
                                rule +
                                L"DEVICES: \n"
                                L"Active Camera: Cam \u00e9\n"
                                L"Active Microphone: Mic\n" +
                                rule +
                                L"ACCOUNT:\n"
                                L"Id: u-1\n"
                                L"Email: a@b.c\n";
  // The account values are passed first but printed last, so swapped arguments would show up in
  // the wrong section.
  EXPECT_EQ(expected, SystemInfo::BuildSystemReport(L"u-1", L"a@b.c", L"Cam \u00e9", L"Mic"));
}

TEST_F(SystemInfoTest, FallbacksWhenTheMachineSaysNothing) {
  // This undoes part of what SetUp arranged. Without the folder variable the version record of the
  // prepared Kernel32.dll is not found, and the name has to come from elsewhere.
  unsetenv("ORVIK_SYSTEM_FOLDER");
  // A lone adapter with flags 0 is not taken as primary: the primary name falls back to Unknown,
  // while the full list still contains it.
  winstub::testing::SetDisplayDevices(std::vector<winstub::testing::DisplayDevice>{{L"D", L"Plain", 0}});
  winstub::testing::SetRegistryFolder(dir_ / "empty-registry");
  EXPECT_EQ(L"Windows 10", SystemInfo::GetOsName());
  EXPECT_EQ(L"Unknown", SystemInfo::GetPrimaryDisplayAdapterName());
  EXPECT_EQ(std::vector<std::wstring>{L"Plain"}, SystemInfo::GetAdapterNames());
  // The processor comes from the machine when the registry does not hold it.
  EXPECT_FALSE(SystemInfo::GetCpuName().empty());
}

// Without Kernel32.dll's version data the name comes from the system's version tests; the
// version text always comes from the kernel's version query.
TEST_F(SystemInfoTest, OsNameAndVersionFromTheSystemsVersion) {
  // The last row tells the two sources apart: the system says 6.3.9600 while the file says 10.0,
  // so the name becomes Windows 10.0 and the version text stays 6.3.9600. The 22631 row pins that
  // such a build is still named Windows 10.
  const struct {
    winstub::testing::SystemVersion version;
    bool kernel32;
    const wchar_t* name;
    const wchar_t* text;
  } cases[] = {
      {{10, 0, 19045, 0}, false, L"Windows 10", L"10.0.19045"},
      {{10, 0, 22631, 0}, false, L"Windows 10", L"10.0.22631"},
      {{6, 3, 9600, 0}, false, L"Windows 8.1", L"6.3.9600"},
      {{6, 2, 9200, 0}, false, L"Windows", L"6.2.9200"},
      {{6, 1, 7601, 1}, false, L"Windows", L"6.1.7601"},
      {{6, 3, 9600, 0}, true, L"Windows 10.0", L"6.3.9600"},
  };
  // The variable is set or removed in each round, because the environment keeps the choice of the
  // round before.
  for (const auto& c : cases) {
    winstub::testing::SetSystemVersion(c.version);
    if (c.kernel32) {
      setenv("ORVIK_SYSTEM_FOLDER", (dir_ / "system").c_str(), 1);
    } else {
      unsetenv("ORVIK_SYSTEM_FOLDER");
    }
    EXPECT_EQ(c.name, SystemInfo::GetOsName()) << c.text;
    EXPECT_EQ(c.text, SystemInfo::GetOsVersion());
  }
  winstub::testing::SetSystemVersion(std::nullopt);
  EXPECT_EQ(L"10.0.19045", SystemInfo::GetOsVersion());
  // A Kernel32.dll without a version record cannot be read either.
  orvik::testing::WriteFile(dir_ / "system" / "Kernel32.dll", "no version here");
  setenv("ORVIK_SYSTEM_FOLDER", (dir_ / "system").c_str(), 1);
  EXPECT_EQ(L"Windows 10", SystemInfo::GetOsName());
}

TEST(SystemInfoWindow, MaximizedFromThePlacement) {
  WNDCLASSEXW wc{};
  // RegisterClassExW rejects a structure whose size field is not filled in.
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = L"OrvikMaximizedTest";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, L"OrvikMaximizedTest", L"Test", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  // One window passes through these states in order, so each row also tests the change from the
  // row before: minimizing a maximized window must give false, and so must restoring it after the
  // second maximize.
  const struct {
    int show;
    bool maximized;
  } cases[] = {{SW_SHOWNORMAL, false}, {SW_MAXIMIZE, true}, {SW_MINIMIZE, false}, {SW_SHOWMAXIMIZED, true},
               {SW_RESTORE, false}};
  for (const auto& c : cases) {
    ShowWindow(window, c.show);
    EXPECT_EQ(c.maximized, SystemInfo::IsWindowMaximized(window)) << c.show;
  }
  DestroyWindow(window);
  // The handle is stale here, and both it and a null handle must read as not maximized.
  EXPECT_FALSE(SystemInfo::IsWindowMaximized(window));
  EXPECT_FALSE(SystemInfo::IsWindowMaximized(nullptr));
}

TEST(SystemInfoUptime, WholeUnits) {
  EXPECT_EQ(L"0 Days : 0 Hours : 0 Minutes : 0 Seconds", SystemInfo::GetUptimeText(0));
  EXPECT_EQ(L"1 Days : 1 Hours : 1 Minutes : 1 Seconds", SystemInfo::GetUptimeText(90061000));
  // One millisecond short of a full day: the remaining 999 ms are dropped, not rounded up to 1
  // Days.
  EXPECT_EQ(L"0 Days : 23 Hours : 59 Minutes : 59 Seconds", SystemInfo::GetUptimeText(86399999));
}

TEST(SystemInfoGpuPreference, StoredTextsReadBack) {
  orvik::testing::TempDir dir;
  winstub::testing::SetRegistryFolder(dir / "registry");
  // 7 is a marker: a failed read must leave the caller's variable untouched.
  DWORD n = 7;
  EXPECT_FALSE(SystemInfo::ReadGpuPreference(L"C:\\app.exe", n));
  EXPECT_EQ(7u, n);
  // A preference of 3 is refused on writing, whereas 1 is stored and read back.
  EXPECT_FALSE(SystemInfo::WriteGpuPreference(L"C:\\app.exe", 3));
  ASSERT_TRUE(SystemInfo::WriteGpuPreference(L"C:\\app.exe", 1));
  ASSERT_TRUE(SystemInfo::ReadGpuPreference(L"C:\\app.exe", n));
  EXPECT_EQ(1u, n);
  // As Windows stores them: text with its terminator; a non-digit reads as 0; a too short text fails.
  HKEY key = nullptr;
  // RegOpenKeyExW opens a key but does not create one, so this relies on the successful write
  // above having created it.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\DirectX\\UserGpuPreferences", 0,
                                         KEY_WRITE, &key));
  const struct {
    std::wstring text;
    bool ok;
    DWORD n;
  } cases[] = {{L"GpuPreference=2;", true, 2}, {L"GpuPreference=x;", true, 0}, {L";", false, 9}};
  for (const auto& c : cases) {
    RegSetValueExW(key, L"D:\\other.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.text.c_str()),
                   static_cast<DWORD>((c.text.size() + 1) * sizeof(wchar_t)));
    // The marker 9 returns in the row for the too short text, which shows that the failing read
    // wrote nothing.
    DWORD got = 9;
    // The path differs from the stored one in letter case only, because registry value names are
    // compared without regard to case.
    EXPECT_EQ(c.ok, SystemInfo::ReadGpuPreference(L"d:\\OTHER.exe", got)) << c.text.size();
    EXPECT_EQ(c.n, got);
  }
  RegCloseKey(key);
  winstub::testing::SetRegistryFolder(std::nullopt);
}

// Adapters in minimum-power order, the software rasteriser last; the stored preference 2 puts the
// high-performance adapter first.
TEST(SystemInfoGpuNames, ChosenFromTheMinimumPowerOrder) {
  using orvik::dx::testing::AdapterSpec;
  orvik::testing::TempDir dir;
  winstub::testing::SetRegistryFolder(dir / "registry");
  const std::wstring exe = L"C:\\app.exe";
  const AdapterSpec integrated{L"Integrated", 0x8086, 1, 0, 0, 0, 0, 0, DXGI_ADAPTER_FLAG_NONE, 1};
  const AdapterSpec discrete{L"Discrete", 0x10de, 2, 0, 0, 0, 0, 0, DXGI_ADAPTER_FLAG_NONE, 9};
  const AdapterSpec software{L"Basic Render Driver", 0x1414, 0x8c, 0, 0, 0, 0, 0, DXGI_ADAPTER_FLAG_SOFTWARE, 0};
  AdapterSpec unlabeled = integrated;
  unlabeled.description.clear();
  AdapterSpec unreadable = discrete;
  unreadable.enum_result = E_FAIL;
  // The names are, in order, the one chosen for the stored preference, the minimum-power one and
  // the high-performance one. The expectations fit a pick by position in power order, with the
  // high-performance adapter just before the last entry: {integrated, discrete} has no software
  // adapter at the end, so Integrated fills all three places.
  const struct {
    std::vector<AdapterSpec> adapters;
    int preference;  // -1: none stored
    std::vector<std::wstring> names;
  } cases[] = {
      {{discrete, software, integrated}, -1, {L"Integrated", L"Integrated", L"Discrete"}},
      {{discrete, software, integrated}, 2, {L"Discrete", L"Integrated", L"Discrete"}},
      {{discrete, software, integrated}, 1, {L"Integrated", L"Integrated", L"Discrete"}},
      {{integrated, discrete}, 2, {L"Integrated", L"Integrated", L"Integrated"}},
      {{unlabeled, unreadable, software}, -1, {L"Unlabeled GPU", L"Unlabeled GPU", L"Unknown"}},
      {{}, -1, {L"", L"", L""}},
  };
  for (const auto& c : cases) {
    orvik::dx::testing::ScopedAdapters adapters(c.adapters);
    // A folder per preference keeps the -1 rows free of a value that another row has stored.
    winstub::testing::SetRegistryFolder(dir / ("registry" + std::to_string(c.preference)));
    if (c.preference >= 0) {
      ASSERT_TRUE(SystemInfo::WriteGpuPreference(exe, static_cast<DWORD>(c.preference)));
    }
    EXPECT_EQ(c.names, SystemInfo::GetGpuNamesByPreference(exe)) << c.adapters.size() << " " << c.preference;
  }
  {
    orvik::dx::testing::ScopedAdapters adapters({integrated});
    // An adapter is present, yet without the sixth factory interface there is no ordering by
    // power, and all three names come back empty.
    orvik::dx::testing::SetFactory6Available(false);
    EXPECT_EQ((std::vector<std::wstring>{L"", L"", L""}), SystemInfo::GetGpuNamesByPreference(exe));
  }
  winstub::testing::SetRegistryFolder(std::nullopt);
}

}  // namespace
}  // namespace orvik
