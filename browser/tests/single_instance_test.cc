/*
 * Tests the shared-memory ring and the guard through which a later start of the program hands its
 * command line to the first one. The ring tests write through one SingletonRing, read through
 * another, and use SharedView to plant bad values in the mapped header and descriptors. In the
 * guard tests a listener empties the ring into a RecordingTarget, whose lock and condition
 * variable carry the lines over to the test. The last test repeats this with real helper
 * processes. A read gives only the newest message, so tests that expect two lines wait for the
 * first before they write the second.
 */
#include "browser/single_instance.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/app_constants.h"
#include "browser/util.h"
#include "win/testing/kernel_testing.h"
#include "win/testing/ui_test_control.h"

namespace client {
namespace {

// Initialised ahead of the test bodies, so the call has taken effect before a test creates a named
// object.
const std::string kNamespace = winstub::testing::UseFreshObjectNamespace();

// Builds one record: a four-byte count of the text's bytes, which leaves out the count itself,
// then the UTF-16 units with no terminator. u"abc" gives the count 6 and a record of 10 bytes.
std::vector<std::uint8_t> Message(const std::u16string& text) {
  const std::int32_t n = static_cast<std::int32_t>(text.size() * 2);
  std::vector<std::uint8_t> bytes(4 + static_cast<std::size_t>(n));
  std::memcpy(bytes.data(), &n, 4);
  std::memcpy(bytes.data() + 4, text.data(), static_cast<std::size_t>(n));
  return bytes;
}

int WriteMessage(SingletonRing& ring, const std::u16string& text) {
  std::vector<std::uint8_t> bytes = Message(text);
  return ring.Write(bytes.data(), static_cast<int>(bytes.size()));
}

// A view of one of the ring's sections, as another process of the user could map it.
class SharedView {
 public:
  // Opens a section that must already exist, so the ring has to be created first. If the name is
  // not found, view_ stays null and as() returns null.
  SharedView(const wchar_t* name, std::size_t size) {
    handle_ = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (handle_) view_ = MapViewOfFile(handle_, FILE_MAP_ALL_ACCESS, 0, 0, size);
  }
  // The view goes before the handle; each is released only if it was obtained, so a half-built
  // view is cleaned up too.
  ~SharedView() {
    if (view_) UnmapViewOfFile(view_);
    if (handle_) CloseHandle(handle_);
  }
  // The pointer is good only while this SharedView lives, and T must fit in the size that was
  // mapped.
  template <typename T>
  T* as() const { return static_cast<T*>(view_); }

 private:
  HANDLE handle_ = nullptr;
  void* view_ = nullptr;
};

class SingletonRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Five slots of 5120 bytes, 25600 in all. Create comes first, because Open takes no sizes and
    // reads them from the header.
    ASSERT_TRUE(writer_.Create(5, 5120));
    ASSERT_TRUE(reader_.Open());
  }
  // Trims the buffer to what arrived. A time-out (0) and an error (-1) both give an empty vector,
  // so last_result_ keeps the raw value to tell them apart.
  std::vector<std::uint8_t> ReadAll(int capacity = 5 * 5120, DWORD timeout = 2000) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity));
    int n = reader_.Read(buffer.data(), capacity, timeout);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    last_result_ = n;
    return buffer;
  }
  SingletonRing writer_;
  SingletonRing reader_;
  int last_result_ = 0;
};

TEST_F(SingletonRingTest, OpenerTakesGeometryFromHeader) {
  SingletonRing other;
  // Asks for 9 slots of 100 bytes, but the ring exists already and its own sizes win.
  ASSERT_TRUE(other.OpenOrCreate(9, 100));
  EXPECT_EQ(other.slot_count(), 5);
  EXPECT_EQ(other.slot_size(), 5120);
}

TEST_F(SingletonRingTest, RoundTripsOneMessageOnce) {
  // The text has 27 UTF-16 units, so 54 bytes and the four of the count: 58.
  EXPECT_EQ(WriteMessage(writer_, u"app --x orvik-hybrid:talk/1"), 4 + 2 * 27);
  EXPECT_EQ(ReadAll(), Message(u"app --x orvik-hybrid:talk/1"));
  // The event was reset: nothing more arrives.
  ReadAll(5 * 5120, 50);
  EXPECT_EQ(last_result_, 0);
}

TEST_F(SingletonRingTest, OneFullSlotArrivesWhole) {
  // 2558 units are 5116 bytes; with the count that is 5120, exactly one slot with nothing left
  // over.
  const std::u16string text(2558, u'a');
  EXPECT_EQ(WriteMessage(writer_, text), 5120);
  EXPECT_EQ(ReadAll(5120), Message(text));
}

TEST_F(SingletonRingTest, OnlyTheLatestOfTwoMessagesIsRead) {
  WriteMessage(writer_, u"first");
  WriteMessage(writer_, u"second");
  // Reading starts at the last message written, not at the oldest unread one, so "first" is lost.
  EXPECT_EQ(ReadAll(), Message(u"second"));
}

TEST_F(SingletonRingTest, LongMessageSpansSlotsAndWrapsAround) {
  // Three one-slot messages move the write position to slot 3; the next message of two and a
  // half slots fills slots 3, 4 and 0.
  for (int i = 0; i < 3; ++i) WriteMessage(writer_, u"x");
  const std::u16string text(6000, u'z');
  // 6000 units make 12000 bytes, plus 4 for the count.
  EXPECT_EQ(WriteMessage(writer_, text), 12004);
  SharedView descriptors(L"OrvikSingletonRingDescriptors", 40);
  auto* d = descriptors.as<SingletonSlotDescriptor>();
  EXPECT_EQ(d[3].flags, SingletonRing::kSlotFirst);
  // A slot in the middle carries neither flag; a message that fits one slot would need both.
  EXPECT_EQ(d[4].flags, 0u);
  EXPECT_EQ(d[0].flags, SingletonRing::kSlotLast);
  // The last slot holds the remainder, 12004 - 10240 = 1764 bytes.
  EXPECT_EQ(d[0].length, 12004 - 2 * 5120);
  // With room for one slot only the first slot is received; with room for all, everything.
  std::vector<std::uint8_t> first = ReadAll(5120);
  EXPECT_EQ(first.size(), 5120u);
  std::vector<std::uint8_t> whole = Message(text);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));
  // The cut-off read used up the message, so it is written again. This copy starts at slot 1,
  // after the last slot of the first one, and does not wrap.
  WriteMessage(writer_, text);
  EXPECT_EQ(ReadAll(), whole);
}

TEST_F(SingletonRingTest, TimeOutAndMissingRing) {
  ReadAll(5120, 10);
  EXPECT_EQ(last_result_, 0);
  SingletonRing closed;
  char byte = 0;
  // A ring that was never opened gives -1 at once, unlike the 0 of a wait that ran out.
  EXPECT_EQ(closed.Read(&byte, 1, 10), -1);
  EXPECT_EQ(closed.Write(&byte, 1), -1);
}

TEST_F(SingletonRingTest, MessageLargerThanTheRingIsNotWritten) {
  std::vector<std::uint8_t> big(5 * 5120 + 1, 1);
  // 25601 bytes is one more than all slots hold. The write is refused as a whole and signals
  // nothing, so the read below times out.
  EXPECT_EQ(writer_.Write(big.data(), static_cast<int>(big.size())), -1);
  ReadAll(5 * 5120, 10);
  EXPECT_EQ(last_result_, 0);
}

TEST_F(SingletonRingTest, ForgedHeaderIsNotTrusted) {
  SharedView header_view(L"OrvikSingletonSharedArea", 16);
  auto* header = header_view.as<SingletonRingHeader>();
  struct Geometry {
    std::int32_t count, size;
  };
  // Zero, negative and oversized values. The last pair matters for the arithmetic: 2^20 times 2^20
  // is 2^40, which would wrap to 0 in 32 bits and pass a plain size check.
  for (Geometry g : {Geometry{0, 5120}, Geometry{-1, 5120}, Geometry{5, 0},
                     Geometry{5, 1 << 30}, Geometry{1 << 20, 1 << 20}}) {
    header->slotCount = g.count;
    header->slotSize = g.size;
    SingletonRing opener;
    EXPECT_FALSE(opener.Open()) << g.count << " x " << g.size;
  }
  // The rings opened before keep their own geometry.
  header->slotCount = 1 << 20;
  // The header now claims 2^20 slots of 2^20 bytes, the size being left from the last case, while
  // both ends go on using 5 and 5120.
  WriteMessage(writer_, u"still fine");
  EXPECT_EQ(ReadAll(), Message(u"still fine"));

  // Slot indices out of range are refused by the reader and reset by the writer.
  WriteMessage(writer_, u"m");
  // Valid slots are 0 to 4. The reader must not index with 77, and reports 0 as if nothing had
  // come.
  header->lastMessageSlot = 77;
  ReadAll(5 * 5120, 100);
  EXPECT_EQ(last_result_, 0);
  header->nextWriteSlot = -3;
  WriteMessage(writer_, u"again");
  // With -3 as the next slot the writer starts over at slot 0, which also replaces the bad
  // lastMessageSlot.
  EXPECT_EQ(header->lastMessageSlot, 0);
  EXPECT_EQ(ReadAll(), Message(u"again"));
}

TEST_F(SingletonRingTest, ForgedDescriptorsAreNotTrusted) {
  SharedView descriptors(L"OrvikSingletonRingDescriptors", 40);
  auto* d = descriptors.as<SingletonSlotDescriptor>();
  // A length beyond the slot is clipped to the slot.
  WriteMessage(writer_, u"abc");
  d[0].length = 1 << 30;
  // The record was only 10 bytes long, but the count in the descriptor decides, up to the slot's
  // 5120.
  EXPECT_EQ(ReadAll().size(), 5120u);
  // A message that never ends, or that does not begin in its slot, is dropped.
  WriteMessage(writer_, u"abc");
  // This second message lies in slot 1. With the first flag there and the last flag nowhere, a
  // walk round the ring finds no end and must stop by itself.
  for (int i = 0; i < 5; ++i) d[i].flags = 0;
  d[1].flags = SingletonRing::kSlotFirst;
  ReadAll(5 * 5120, 100);
  EXPECT_EQ(last_result_, 0);
  WriteMessage(writer_, u"abc");
  for (int i = 0; i < 5; ++i) d[i].flags = i == 2 ? SingletonRing::kSlotFirst : 0;
  ReadAll(5 * 5120, 100);
  EXPECT_EQ(last_result_, 0);
}

// Collects what the listener hands on.
class RecordingTarget : public CommandLineTarget {
 public:
  // Called by the listener while the test waits elsewhere, hence the lock around the list.
  void HandleDeepLink(const std::wstring& command_line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(command_line);
    cv_.notify_all();
  }
  bool WaitFor(std::size_t count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before waiting, so lines that came before the call count too.
    // Returns false if the time runs out first.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return received_.size() >= count; });
  }
  // Returns a copy, so the test can look at the lines without holding the lock.
  std::vector<std::wstring> received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::wstring> received_;
};

TEST(SingleInstanceTest, RecordsWhoseCountDisagreesAreRejected) {
  // The emoji takes two UTF-16 units: 7 units, a count of 14 and a record of 18 bytes.
  std::vector<std::uint8_t> bytes = Message(u"line \U0001F600");
  const int size = static_cast<int>(bytes.size());
  EXPECT_EQ(DecodeForwardedCommandLine(bytes.data(), size), L"line \U0001F600");
  // Three bytes cannot even hold the count.
  EXPECT_EQ(DecodeForwardedCommandLine(bytes.data(), 3), std::nullopt);
  // A text cut off by the reader's capacity claims more than arrived.
  EXPECT_EQ(DecodeForwardedCommandLine(bytes.data(), size - 2), std::nullopt);
  // 3 would split a UTF-16 unit, -8 and INT32_MIN are negative, and 5000 is more than the 14 bytes
  // present.
  for (std::int32_t forged : {3, -8, 5000, INT32_MIN}) {
    std::memcpy(bytes.data(), &forged, 4);
    EXPECT_EQ(DecodeForwardedCommandLine(bytes.data(), size), std::nullopt) << forged;
  }
  std::int32_t shorter = 4;
  std::memcpy(bytes.data(), &shorter, 4);
  // A count smaller than the text is accepted: 4 bytes are two units, and the rest is ignored.
  EXPECT_EQ(DecodeForwardedCommandLine(bytes.data(), size), L"li");
  std::int32_t zero = 0;
  std::memcpy(bytes.data(), &zero, 4);
  // An empty line is a valid record and differs from nullopt, which means a malformed one.
  EXPECT_EQ(DecodeForwardedCommandLine(bytes.data(), 4), L"");
}

TEST(SingleInstanceTest, ListenerHandsOnReassembledLines) {
  SingleInstance guard;
  ASSERT_TRUE(guard.TryAcquire());
  RecordingTarget target;
  guard.SetCommandLineTarget(&target);
  RecordingTarget ignored;
  // The first target stays in place; the checks at the end show that this one received nothing.
  guard.SetCommandLineTarget(&ignored);
  guard.StartListening();

  SingletonRing sender;
  ASSERT_TRUE(sender.Open());
  // Longer than one slot: reassembled.
  const std::u16string long_line = u"app " + std::u16string(4000, u'q');
  // 4004 units and the count make 8012 bytes: one full slot and 2892 bytes in a second.
  WriteMessage(sender, long_line);
  ASSERT_TRUE(target.WaitFor(1));
  WriteMessage(sender, u"app orvik-hybrid:token=\u00e9t\u00e9");
  ASSERT_TRUE(target.WaitFor(2));
  // The targets were declared after guard and so are destroyed before it. Listening has to end
  // here, while they still exist.
  guard.Stop();
  EXPECT_FALSE(guard.HoldsMutex());
  std::vector<std::wstring> got = target.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], L"app " + std::wstring(4000, L'q'));
  EXPECT_EQ(got[1], L"app orvik-hybrid:token=\u00e9t\u00e9");
  EXPECT_TRUE(ignored.received().empty());
}

// Waits until the listener has taken the pending message (it resets the event first).
bool WaitUntilTaken() {
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"OrvikSingletonEvent");
  bool taken = false;
  for (int i = 0; i < 1000 && !taken; ++i) {
    // A wait of zero only looks at the event. This needs a manual-reset event, since on an
    // auto-reset one the look itself would take the signal from the listener.
    taken = WaitForSingleObject(event, 0) == WAIT_TIMEOUT;
    if (!taken) Sleep(5);
  }
  CloseHandle(event);
  return taken;
}

TEST(SingleInstanceTest, WithdrawnTargetReceivesNothing) {
  SingleInstance guard;
  ASSERT_TRUE(guard.TryAcquire());
  RecordingTarget target;
  guard.SetCommandLineTarget(&target);
  EXPECT_TRUE(guard.HasCommandLineTarget());
  guard.ClearCommandLineTarget(&target);
  EXPECT_FALSE(guard.HasCommandLineTarget());
  guard.StartListening();
  SingletonRing sender;
  ASSERT_TRUE(sender.Open());
  WriteMessage(sender, u"dropped");
  // Without this wait an empty list could just mean that the listener had not reached the message
  // yet.
  ASSERT_TRUE(WaitUntilTaken());
  guard.Stop();  // the listener's pass with the message has ended
  EXPECT_TRUE(target.received().empty());
}

TEST(SingleInstanceTest, StopWithoutListenerAndDestructionWhileRunning) {
  {
    SingleInstance guard;
    EXPECT_TRUE(guard.TryAcquire());
    SingleInstance second;
    // A thread may take a Win32 mutex it already owns again, so a bare wait would let this second
    // guard in. It must be refused within one process too.
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_TRUE(IsAnotherInstanceRunning());
    guard.StartListening();
  }  // destroyed without Stop
  // The destructor has to end the listener and give up the named object by itself.
  EXPECT_FALSE(IsAnotherInstanceRunning());
}

// --- across processes ---

std::wstring Quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  for (wchar_t c : arg) {
    // Escapes inner quotes, so that x="1 2" reaches the helper as one argument with its space and
    // quotes kept.
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

std::wstring HelperPath() {
  std::string path = ORVIK_SINGLE_INSTANCE_HELPER;
  // Widens byte by byte, which is right for an ASCII path.
  return std::wstring(path.begin(), path.end());
}

// Runs the helper to its end; its exit code, or -1.
int RunHelper(const std::vector<std::wstring>& args, DWORD* pid = nullptr) {
  std::wstring command_line = Quote(HelperPath());
  for (const std::wstring& arg : args) command_line += L" " + Quote(arg);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
  // application name given, the quoted first word names the program.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return -1;
  }
  if (pid) *pid = info.dwProcessId;
  int result = -1;
  DWORD code = 0;
  // After 20 seconds the result stays -1, which none of the helper's own exit codes (0, 2, 3, 4)
  // can be mistaken for.
  if (WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(info.hProcess, &code)) {
    result = static_cast<int>(code);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return result;
}

// Builds the line with the same CefCommandLine calls as the helper, so quoting rules need not be
// repeated here. argv only points into helper and args, which must outlive InitFromArgv.
std::wstring ExpectedLine(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::string helper = ORVIK_SINGLE_INSTANCE_HELPER;
  argv.push_back(helper.c_str());
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return line->GetCommandLineString().ToWString();
}

LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(SingleInstanceCrossProcessTest, LaterInstancesForwardAndTheGuardPassesOnAfterStop) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = PlainWindowProc;
  window_class.lpszClassName = L"SingleInstanceTestWindow";
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  HWND window = CreateWindowExW(0, L"SingleInstanceTestWindow", orvik::kMainWindowTitle,
                                WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  orvik::win::testing::RecordForegroundRequests(true);
  // Drops earlier requests, since the loop below expects every recorded one to name this window.
  orvik::win::testing::ClearForegroundRequests();

  auto guard = std::make_unique<SingleInstance>();
  ASSERT_TRUE(guard->TryAcquire());
  RecordingTarget target;
  guard->SetCommandLineTarget(&target);
  guard->StartListening();

  // Has a space, quotes, a two-byte and a four-byte UTF-8 character, so both the quoting and the
  // conversions to UTF-16 and back are put to the test.
  const std::string link = "orvik-hybrid:talk/abc?x=\"1 2\"&name=\xc3\xa9\xf0\x9f\x98\x80";
  DWORD first_pid = 0;
  // Exit code 0 says the helper was refused the guard and went on to forward; 3 would mean it had
  // got the guard.
  ASSERT_EQ(RunHelper({L"forward", L"--flag", orvik::Utf8ToWide(link)}, &first_pid), 0);
  ASSERT_TRUE(target.WaitFor(1));
  EXPECT_EQ(RunHelper({L"forward", L"second"}), 0);
  ASSERT_TRUE(target.WaitFor(2));
  // While the guard is held, no later start acquires it.
  EXPECT_EQ(RunHelper({L"acquire"}), 4);

  std::vector<std::wstring> got = target.received();
  ASSERT_EQ(got.size(), 2u);
  // The helper forwards its whole argv, so the word "forward" is part of the line.
  EXPECT_EQ(got[0], ExpectedLine({"forward", "--flag", link}));
  EXPECT_EQ(got[1], ExpectedLine({"forward", "second"}));

  // The later instance raised the window, and the listener raised it again.
  bool raised_by_helper = false, raised_here = false;
  for (const auto& request : orvik::win::testing::ForegroundRequests()) {
    EXPECT_EQ(request.hwnd, window);
    raised_by_helper |= request.requester_pid == first_pid;
    raised_here |= request.requester_pid == GetCurrentProcessId();
  }
  EXPECT_TRUE(raised_by_helper);
  EXPECT_TRUE(raised_here);

  guard->Stop();
  // The guard object still exists here; Stop alone must free the mutex for another process.
  EXPECT_EQ(RunHelper({L"acquire"}), 0);
  guard.reset();
  DestroyWindow(window);
}

}  // namespace
}  // namespace client
