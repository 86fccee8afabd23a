/*
 * Checks how injected keyboard input becomes key messages and key state. The fixture creates a
 * focused window whose procedure records key messages, with the Ctrl and Shift state seen at that
 * moment, in a vector reached through a global pointer. Tests inject keys, look at the
 * asynchronous state at once, then pump the queue and compare what was recorded. The order
 * matters: while a window has the focus, nothing is recorded and GetKeyState keeps its old answer
 * until the messages are read.
 */
#include <gtest/gtest.h>

#include <vector>

#include <windows.h>

namespace {

// The defaulted comparison lets a test check a whole recorded sequence at once. The expected
// values are written as plain lists, so the order of the fields must not change.
struct KeyMessage {
  UINT message;
  WPARAM key;
  DWORD flags;  // lParam's bits 24 (extended), 29 (Alt), 30 (was down) and 31 (released)
  bool ctrl_held;
  bool shift_held;
  bool operator==(const KeyMessage&) const = default;
};
// Leads the window procedure, a free function, to the current fixture's vector. It is null outside
// a test body, and then nothing is recorded.
std::vector<KeyMessage>* g_keys = nullptr;

LRESULT CALLBACK KeyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The range runs from 0x100 to 0x105 and has WM_CHAR, 0x102, inside it, hence the extra
  // condition. The mask keeps bits 24, 29, 30 and 31 and drops the repeat count and scan code, so
  // expected flags can be compared exactly.
  if (g_keys && msg >= WM_KEYDOWN && msg <= WM_SYSKEYUP && msg != WM_CHAR)
    g_keys->push_back({msg, wp, static_cast<DWORD>(lp) & 0xE1000000u, GetKeyState(VK_CONTROL) < 0,
                       GetKeyState(VK_SHIFT) < 0});
  return DefWindowProcW(hwnd, msg, wp, lp);
}

INPUT Key(WORD vk, bool up, DWORD flags = 0, WORD scan = 0) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags | (up ? KEYEVENTF_KEYUP : 0);
  return in;
}

constexpr DWORD kExtended = 1u << 24, kAlt = 1u << 29, kWasDown = 1u << 30, kReleased = 1u << 31;
// A release always reports the key as previously down, so both bits are set together.
constexpr DWORD kUp = kWasDown | kReleased;

// The top bit of the returned SHORT means the key is down, which makes the value negative.
bool AsyncDown(int vk) { return GetAsyncKeyState(vk) < 0; }

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = KeyProc;
    wc.lpszClassName = L"OrvikKeyboardTest";
    ATOM atom = RegisterClassExW(&wc);
    // TearDown does not unregister the class, so each later test in the process finds it already
    // there.
    ASSERT_TRUE(atom != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
    hwnd_ = CreateWindowExW(0, L"OrvikKeyboardTest", L"keys", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                            nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    SetFocus(hwnd_);
    ASSERT_EQ(GetFocus(), hwnd_);
    // Drains what creating and focusing the window has queued before recording is switched on.
    Pump();
    g_keys = &keys_;
  }
  void TearDown() override {
    // Cleared first, so that messages during the window's destruction are not recorded and no
    // pointer to the dying fixture remains.
    g_keys = nullptr;
    DestroyWindow(hwnd_);
    Pump();
  }
  void Send(std::vector<INPUT> inputs) {
    // SendInput returns how many inputs it accepted. A failed ASSERT leaves this helper but not
    // the test that called it.
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size());
  }
  // Runs until the queue is empty. It does not call TranslateMessage, so key presses are not
  // turned into character messages here.
  static void Pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  }
  HWND hwnd_ = nullptr;
  std::vector<KeyMessage> keys_;
};

TEST_F(KeyboardTest, AKeyMessageSeesTheModifiersHeldWhenItsKeyWasPressed) {
  // The low bit flips with each press and may be left at either value by earlier tests, so the
  // check at the end compares it with this starting value.
  const bool toggled = GetKeyState(VK_CONTROL) & 1;
  Send({Key(VK_CONTROL, false)});
  // The injected state changes at once, the one of read messages only once they are read.
  EXPECT_TRUE(AsyncDown(VK_CONTROL));
  // The generic Ctrl code without the extended flag counts as the left key.
  EXPECT_TRUE(AsyncDown(VK_LCONTROL));
  EXPECT_FALSE(AsyncDown(VK_RCONTROL));
  EXPECT_FALSE(GetKeyState(VK_CONTROL) < 0);
  Send({Key('K', false), Key('K', true), Key(VK_CONTROL, true), Key('K', false), Key('K', true)});
  EXPECT_FALSE(AsyncDown(VK_CONTROL));
  EXPECT_EQ(keys_.size(), 0u);  // posted, not sent
  Pump();
  // Ctrl is already up when these messages are read, yet the first K still sees it held: the state
  // follows the messages one by one. It changes before a message is delivered, so Ctrl's own press
  // sees it down and its own release sees it up.
  EXPECT_EQ(keys_, (std::vector<KeyMessage>{{WM_KEYDOWN, VK_CONTROL, 0, true, false},
                                            {WM_KEYDOWN, 'K', 0, true, false},
                                            {WM_KEYUP, 'K', kUp, true, false},
                                            {WM_KEYUP, VK_CONTROL, kUp, false, false},
                                            {WM_KEYDOWN, 'K', 0, false, false},
                                            {WM_KEYUP, 'K', kUp, false, false}}));
  EXPECT_FALSE(GetKeyState(VK_CONTROL) < 0);
  EXPECT_NE(GetKeyState(VK_CONTROL) & 1, toggled ? 1 : 0);  // one press toggles

  // A held key repeats with its "was down" bit.
  Send({Key(VK_SHIFT, false), Key(VK_SHIFT, false), Key(VK_SHIFT, true)});
  Pump();
  // Six messages were recorded before, so index 6 is the first Shift press and index 7 the repeat.
  EXPECT_EQ(keys_[7], (KeyMessage{WM_KEYDOWN, VK_SHIFT, kWasDown, false, true}));
  EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0);
}

TEST_F(KeyboardTest, LeftAndRightKeysHoldTheirSharedKeyWhileEitherIsDown) {
  struct Case {
    INPUT left_down, right_down, left_up, right_up;
    int shared, left, right;
    DWORD right_flags;  // of the right key's messages
  };
  // The rows reach the same left and right keys by specific and by generic codes. The right Ctrl
  // carries the extended bit in its messages; the right Shift does not, so its flags are 0.
  const Case cases[] = {
      {Key(VK_LCONTROL, false), Key(VK_RCONTROL, false), Key(VK_LCONTROL, true), Key(VK_RCONTROL, true), VK_CONTROL,
       VK_LCONTROL, VK_RCONTROL, kExtended},
      // The generic key: left, or right when extended (Ctrl) or by its scan code (Shift).
      {Key(VK_CONTROL, false), Key(VK_CONTROL, false, KEYEVENTF_EXTENDEDKEY), Key(VK_CONTROL, true),
       Key(VK_CONTROL, true, KEYEVENTF_EXTENDEDKEY), VK_CONTROL, VK_LCONTROL, VK_RCONTROL, kExtended},
      {Key(VK_SHIFT, false), Key(VK_SHIFT, false, 0, 0x36), Key(VK_SHIFT, true), Key(VK_SHIFT, true, 0, 0x36),
       VK_SHIFT, VK_LSHIFT, VK_RSHIFT, 0},
      {Key(VK_LSHIFT, false), Key(VK_RSHIFT, false), Key(VK_LSHIFT, true), Key(VK_RSHIFT, true), VK_SHIFT, VK_LSHIFT,
       VK_RSHIFT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    keys_.clear();
    Send({c.left_down, c.right_down});
    EXPECT_TRUE(AsyncDown(c.left) && AsyncDown(c.right) && AsyncDown(c.shared));
    // With the left key up and the right one still held, the shared key must stay down until the
    // right one is released as well.
    Send({c.left_up});
    EXPECT_TRUE(AsyncDown(c.shared));
    EXPECT_FALSE(AsyncDown(c.left));
    Pump();
    EXPECT_TRUE(GetKeyState(c.shared) < 0);
    EXPECT_TRUE(GetKeyState(c.right) < 0);
    EXPECT_FALSE(GetKeyState(c.left) < 0);
    Send({c.right_up});
    EXPECT_FALSE(AsyncDown(c.shared));
    Pump();
    EXPECT_FALSE(GetKeyState(c.shared) < 0);
    EXPECT_FALSE(GetKeyState(c.right) < 0);
    // Every message names the shared key; the right one's carry its flags.
    ASSERT_EQ(keys_.size(), 4u);
    for (const KeyMessage& m : keys_) EXPECT_EQ(m.key, static_cast<WPARAM>(c.shared));
    EXPECT_EQ(keys_[0].flags, 0u);
    // The messages arrive as left down, right down, left up, right up, so indices 1 and 3 belong
    // to the right key.
    EXPECT_EQ(keys_[1].flags, c.right_flags);
    EXPECT_EQ(keys_[3].flags, c.right_flags | kUp);
  }
}

TEST_F(KeyboardTest, AltWithoutCtrlMakesSystemKeys) {
  keybd_event(VK_MENU, 0, 0, 0);
  keybd_event('1', 0, 0, 0);
  keybd_event('1', 0, KEYEVENTF_KEYUP, 0);
  Send({Key(VK_CONTROL, false), Key('2', false), Key('2', true), Key(VK_CONTROL, true)});
  keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);
  Send({Key(VK_F10, false), Key(VK_F10, true)});
  Pump();
  // While Ctrl is down, the 2 gives ordinary messages without the Alt bit although Alt is held.
  // Ctrl's release is a system message again, because Ctrl is already up by then. F10 is a system
  // key even without Alt, so its Alt bit is clear.
  EXPECT_EQ(keys_, (std::vector<KeyMessage>{{WM_SYSKEYDOWN, VK_MENU, kAlt, false, false},
                                            {WM_SYSKEYDOWN, '1', kAlt, false, false},
                                            {WM_SYSKEYUP, '1', kAlt | kUp, false, false},
                                            {WM_KEYDOWN, VK_CONTROL, 0, true, false},
                                            {WM_KEYDOWN, '2', 0, true, false},
                                            {WM_KEYUP, '2', kUp, true, false},
                                            {WM_SYSKEYUP, VK_CONTROL, kAlt | kUp, false, false},
                                            {WM_SYSKEYUP, VK_MENU, kAlt | kUp, false, false},
                                            {WM_SYSKEYDOWN, VK_F10, 0, false, false},
                                            {WM_SYSKEYUP, VK_F10, kUp, false, false}}));
  EXPECT_FALSE(GetKeyState(VK_MENU) < 0);
}

TEST_F(KeyboardTest, InputThatCannotBeInjectedStopsSendInput) {
  INPUT ctrl = Key(VK_CONTROL, false);
  SetLastError(0);
  // A wrong structure size rejects the whole call, so not even the valid Ctrl press takes effect.
  EXPECT_EQ(SendInput(1, &ctrl, sizeof(INPUT) - 1), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(AsyncDown(VK_CONTROL));
  INPUT mouse{};
  mouse.type = INPUT_MOUSE;
  INPUT text = Key(0, false, KEYEVENTF_UNICODE, L'x');
  for (INPUT refused : {mouse, text}) {
    std::vector<INPUT> inputs{Key(VK_CONTROL, false), refused, Key(VK_CONTROL, true)};
    // The count stops at the refused input: the Ctrl press before it was injected and the release
    // after it was not. Ctrl therefore stays down and has to be released separately before the
    // next round.
    EXPECT_EQ(SendInput(3, inputs.data(), sizeof(INPUT)), 1u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(AsyncDown(VK_CONTROL));
    Send({Key(VK_CONTROL, true)});
  }
  // Input with no window to take it still changes the key state.
  DestroyWindow(hwnd_);
  ASSERT_EQ(GetFocus(), nullptr);
  ASSERT_EQ(GetActiveWindow(), nullptr);
  Send({Key(VK_SHIFT, false)});
  // No message will be read for this key, so GetKeyState has to change without a Pump, unlike in
  // the first test.
  EXPECT_TRUE(GetKeyState(VK_SHIFT) < 0);
  Send({Key(VK_SHIFT, true)});
  EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0);
}

}  // namespace
