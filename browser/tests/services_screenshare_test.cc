/*
 * Checks which windows and monitors are offered for screen sharing, how the answer message is laid
 * out and what the preview bitmaps contain. Windows of the test's own process do not count as
 * sources, so a helper program is started to own the others and reports their handles over a pipe.
 * One helper serves the whole suite, while each test makes its own local window and afterwards
 * resets the monitor, device and name overrides. The expected pixels depend on the positions and
 * colours of those windows.
 */
#include "browser/screenshare_media.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "services_test_support.h"
#include "win/testing/display_devices_testing.h"
#include "win/testing/window_testing.h"

// POSIX leaves this declaration to the program; posix_spawn below uses it to hand the environment
// on to the helper.
extern char** environ;

namespace orvik {
namespace {

using orvik::win::testing::MonitorSpec;
using winstub::testing::DisplayDevice;

// The helper program with its windows; they live until it is destroyed.
class OtherProgram {
 public:
  // Starts the helper with pipes as its standard input and output, then reads lines until "ready".
  // A failure on the way leaves ready_ false, which SetUp turns into a test failure.
  OtherProgram() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The helper must not keep the write end of its own input, or it would not see end of file
    // when the destructor closes this side.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    char* argv[] = {const_cast<char*>(ORVIK_SCREENSHARE_HELPER), nullptr};
    // posix_spawn returns an error number and may leave the pid unspecified, so it is set back to
    // -1 and the destructor does not wait for it.
    if (posix_spawn(&pid_, ORVIK_SCREENSHARE_HELPER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    // With this copy still open, fgets would block forever if the helper exited before writing
    // "ready".
    close(from_child[1]);
    input_ = to_child[1];
    // The stream takes over the descriptor, so the fclose below closes the pipe end as well.
    FILE* out = fdopen(from_child[0], "r");
    char line[256];
    while (out && std::fgets(line, sizeof line, out)) {
      char name[64];
      long long handle = 0;
      if (std::strcmp(line, "ready\n") == 0) {
        ready_ = true;
        break;
      }
      // A line such as "red 4660" stores 4660 as the handle of "red". The width 63 leaves room for
      // the terminator in name, and a line without both parts is skipped.
      if (std::sscanf(line, "%63s %lld", name, &handle) == 2) handles_[name] = reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
    }
    if (out) std::fclose(out);
  }
  ~OtherProgram() {
    // Closing the pipe has to come before waitpid, since end of input is the only sign to finish
    // that the helper gets from here.
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  // A name the helper did not report makes at() throw instead of yielding a null window.
  HWND operator[](const std::string& name) const { return handles_.at(name); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ready_ = false;
  std::map<std::string, HWND> handles_;
};

// The expected source id: handle 4660 gives "window:4660:0".
std::wstring Id(HWND hwnd) { return L"window:" + std::to_wstring(reinterpret_cast<intptr_t>(hwnd)) + L":0"; }

// Reads four bytes, least significant first: B6 38 01 00 gives 80054. The top byte is widened to
// unsigned before the shift because a value of 0x80 or more would overflow int. The caller must
// make sure that at + 3 lies inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// 0xRRGGBB of the pixel at (x, y), counted from the picture's top row, in a bottom-up BMP file.
uint32_t Pixel(const std::vector<uint8_t>& bmp, int x, int y) {
  // Width and height stand at offsets 18 and 22 of the file. Rows are stored from the bottom, so y
  // is flipped: in a 200 by 100 picture, (10, 0) lies at 54 + (99 * 200 + 10) * 4 = 79294. Four
  // bytes a pixel need no row padding.
  const int width = static_cast<int>(Le32(bmp, 18)), height = static_cast<int>(Le32(bmp, 22));
  const uint8_t* p = &bmp[54 + (static_cast<std::size_t>(height - 1 - y) * width + x) * 4];
  // The bytes are stored as blue, green, red.
  return (p[2] << 16) | (p[1] << 8) | p[0];
}

class ScreenshareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { program_ = new OtherProgram(); }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure here skips the test body, so no test looks up handles that were not
    // reported.
    ASSERT_TRUE(program_->ready());
    // A window of this program, which is never a source.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"OrvikShareOwn";
    // This green is the 0x008000 that the display preview test expects at (650, 650), inside the
    // window's square from 600 to 700.
    wc.hbrBackground = CreateSolidBrush(RGB(0, 128, 0));
    RegisterClassExW(&wc);
    own_ = CreateWindowExW(0, L"OrvikShareOwn", L"Own window", WS_POPUP | WS_VISIBLE, 600, 600, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(own_);
    // The overrides outlive a test, so they are lifted here for the tests that rely on the default
    // single display.
    orvik::win::testing::SetMonitors({});
    winstub::testing::SetDisplayDevices(std::nullopt);
    winstub::testing::SetMonitorNames(std::nullopt);
  }
  static OtherProgram* program_;
  HWND own_ = nullptr;
};
OtherProgram* ScreenshareTest::program_ = nullptr;

TEST_F(ScreenshareTest, WindowsOfOtherProgramsFrontToBack) {
  // The first flag asks for screens, the second for windows.
  const auto sources = ScreenshareMedia::ListSources(false, true);
  std::vector<std::wstring> titles;
  for (const auto& s : sources) titles.push_back(s.title);
  // Minimized, tool, owned, captionless, hidden, cloaked, "Button" and "Progman" windows and this
  // program's own window are left out.
  ASSERT_EQ((std::vector<std::wstring>{L"Blue window", L"Owned app window", L"Red window"}), titles);
  const ScreenshareMediaSource& blue = sources[0];
  EXPECT_EQ(L"desktop", blue.type);
  EXPECT_EQ(Id((*program_)["blue"]), blue.id);
  EXPECT_EQ(L"http://orvik-client-media/" + blue.id, blue.preview);
  EXPECT_EQ(L"screenshare_windows_helper", blue.processName);
  EXPECT_EQ(reinterpret_cast<HANDLE>((*program_)["blue"]), blue.handle);
}

TEST_F(ScreenshareTest, MonitorTitlesAndIds) {
  orvik::win::testing::SetMonitors({MonitorSpec{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96},
                                    MonitorSpec{{1920, 0, 3200, 720}, {1920, 0, 3200, 720}, 96}});
  const std::vector<DisplayDevice> both{{L"\\\\.\\DISPLAY1", L"Adapter A", 5}, {L"\\\\.\\DISPLAY2", L"Adapter B", 1}};
  const struct Case {
    std::vector<DisplayDevice> devices;
    std::optional<std::vector<std::wstring>> names;
    std::vector<std::wstring> ids, titles;
  } cases[] = {
      {both, std::vector<std::wstring>{L"Studio", L"Side"}, {L"screen:0:0", L"screen:1:0"},
       {L"Primary monitor - Studio", L"Side"}},
      {both, std::nullopt, {L"screen:0:0", L"screen:1:0"}, {L"Primary monitor - Adapter A", L"Adapter B"}},
      // A name the monitor reports empty is its name; a monitor with none falls back.
      {both, std::vector<std::wstring>{L""}, {L"screen:0:0", L"screen:1:0"}, {L"Primary monitor - ", L"Adapter B"}},
      // The id is the display device's index; a monitor without its device is left out.
      {{both[1], both[0]}, std::nullopt, {L"screen:1:0", L"screen:0:0"}, {L"Primary monitor - Adapter A", L"Adapter B"}},
      {{both[0]}, std::nullopt, {L"screen:0:0"}, {L"Primary monitor - Adapter A"}},
  };
  // In the fourth case the devices are swapped: the monitor at the origin finds its device at
  // index 1 and becomes "screen:1:0", yet it is still listed first and titled as primary. The
  // title follows the monitor, the id follows the device list.
  for (const Case& c : cases) {
    winstub::testing::SetDisplayDevices(c.devices);
    winstub::testing::SetMonitorNames(c.names);
    std::vector<std::wstring> ids, titles;
    for (const auto& s : ScreenshareMedia::ListSources(true, false)) {
      EXPECT_EQ(L"screen", s.type);
      EXPECT_EQ(L"screen", s.processName);
      EXPECT_EQ(L"http://orvik-client-media/" + s.id, s.preview);
      ids.push_back(s.id);
      titles.push_back(s.title);
    }
    EXPECT_EQ(c.ids, ids) << c.devices.size();
    EXPECT_EQ(c.titles, titles) << c.devices.size();
  }
}

TEST_F(ScreenshareTest, AnswerCarriesTheAskedKinds) {
  CefRefPtr<orvik::testing::RecordingBrowser> browser(new orvik::testing::RecordingBrowser());
  browser->frame()->keep_messages = true;
  ScreenshareMedia::EnumerateSources(browser, true, true, 41);
  ScreenshareMedia::EnumerateSources(browser, false, true, 42);
  ScreenshareMedia::EnumerateSources(browser, false, false, 43);
  const auto messages = browser->frame()->messages();
  ASSERT_EQ(3u, messages.size());
  auto types = [](CefRefPtr<CefProcessMessage> m) {
    std::vector<std::string> out;
    CefRefPtr<CefListValue> args = m->GetArgumentList();
    // Arguments 0 and 1 hold the success flag and the request id, so the sources start at 2.
    for (size_t i = 2; i < args->GetSize(); ++i) out.push_back(args->GetDictionary(i)->GetString("type").ToString());
    return out;
  };
  for (const auto& m : messages) {
    EXPECT_EQ("enumerateScreenshareMedia_success", m->GetName().ToString());
    EXPECT_TRUE(m->GetArgumentList()->GetBool(0));
  }
  EXPECT_EQ(41, messages[0]->GetArgumentList()->GetInt(1));
  EXPECT_EQ((std::vector<std::string>{"screen", "desktop", "desktop", "desktop"}), types(messages[0]));
  EXPECT_EQ((std::vector<std::string>{"desktop", "desktop", "desktop"}), types(messages[1]));
  // Asking for neither kind still brings a successful answer, with just the flag and the id.
  EXPECT_EQ(2u, messages[2]->GetArgumentList()->GetSize());
  // This request asked for windows only, so its first source is the frontmost window, the blue
  // one.
  CefRefPtr<CefDictionaryValue> first = messages[1]->GetArgumentList()->GetDictionary(2);
  CefDictionaryValue::KeyList keys;
  first->GetKeys(keys);
  EXPECT_EQ(5u, keys.size());
  EXPECT_EQ("Blue window", first->GetString("title").ToString());
  EXPECT_EQ("http://orvik-client-media/" + first->GetString("id").ToString(), first->GetString("preview").ToString());
}

TEST_F(ScreenshareTest, WindowPreviewIsABottomUpBmp) {
  std::vector<uint8_t> bmp;
  ASSERT_TRUE(ScreenshareMedia::CapturePreview("window", static_cast<int>(reinterpret_cast<intptr_t>((*program_)["red"])), bmp));
  // 14 bytes of file header and 40 of info header, then 200 * 100 pixels of 4 bytes: 80054 in all.
  ASSERT_EQ(54u + 200 * 100 * 4, bmp.size());
  // B6 38 01 is the file size 80054, least significant byte first. Then come the pixel offset 54,
  // the info header size 40, the width 200, the height 100, one plane and 32 bits a pixel. The
  // positive height is what marks the rows as bottom-up.
  const uint8_t header[] = {'B', 'M', 0xB6, 0x38, 0x01, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                            200, 0, 0, 0, 100, 0, 0, 0, 1, 0, 32, 0};
  EXPECT_EQ(std::vector<uint8_t>(header, header + sizeof header), std::vector<uint8_t>(bmp.begin(), bmp.begin() + 30));
  // The rest of the info header is zero, which stands for uncompressed pixels; for those the image
  // size field may stay zero.
  EXPECT_EQ(std::vector<uint8_t>(24, 0), std::vector<uint8_t>(bmp.begin() + 30, bmp.begin() + 54));
  // The file's first row is the window's bottom row (green), its last the top row (red).
  EXPECT_EQ(0x00FF00u, Pixel(bmp, 10, 99));
  EXPECT_EQ(0xFF0000u, Pixel(bmp, 10, 0));
}

TEST_F(ScreenshareTest, DisplayPreviewShowsTheWindowsInZOrder) {
  std::vector<uint8_t> bmp;
  ASSERT_TRUE(ScreenshareMedia::CapturePreview("screen", 0, bmp));
  // 1920 * 1080 * 4 + 54.
  ASSERT_EQ(8294454u, bmp.size());
  EXPECT_EQ(1920u, Le32(bmp, 18));
  EXPECT_EQ(1080u, Le32(bmp, 22));
  EXPECT_EQ(0xFF0000u, Pixel(bmp, 110, 110));  // red alone
  EXPECT_EQ(0x0000FFu, Pixel(bmp, 250, 170));  // blue in front of red
  EXPECT_EQ(0x00FF00u, Pixel(bmp, 110, 190));  // red's green half
  EXPECT_EQ(0x008000u, Pixel(bmp, 650, 650));  // this program's window is on the screen too
  EXPECT_EQ(0x000000u, Pixel(bmp, 1350, 150));  // the cloaked window is not
  EXPECT_EQ(0x000000u, Pixel(bmp, 950, 150));   // nor the minimized one
  // Any type but "window" names a display device.
  std::vector<uint8_t> again;
  ASSERT_TRUE(ScreenshareMedia::CapturePreview("desktop", 0, again));
  EXPECT_EQ(bmp.size(), again.size());
}

TEST_F(ScreenshareTest, PreviewsOfWhatIsNoSourceFail) {
  const auto handle = [](HWND h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); };
  const struct {
    const char* type;
    int id;
  } cases[] = {
      {"screen", 7},                                   // no such display device
      {"screen", -1},
      {"window", 0x7FFFFFF0},                          // no such window
      {"window", handle((*program_)["minimized"])},    // not listed
      {"window", handle((*program_)["cloaked"])},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a failed capture leaves the caller's buffer as it was.
    std::vector<uint8_t> picture{1, 2, 3};
    EXPECT_FALSE(ScreenshareMedia::CapturePreview(c.type, c.id, picture)) << c.type << " " << c.id;
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), picture);
  }
  std::vector<uint8_t> picture;
  // The window is visible, but it belongs to this process, so it is refused like the unlisted
  // ones.
  EXPECT_FALSE(ScreenshareMedia::CapturePreview("window", handle(own_), picture));
  EXPECT_TRUE(picture.empty());
}

}  // namespace
}  // namespace orvik
