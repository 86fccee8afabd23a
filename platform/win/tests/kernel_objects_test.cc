// Kernel objects within one process: handle values, names, mutexes, events, sections.

#include <windows.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "win/handle_object.h"
#include "win/testing/kernel_testing.h"

namespace {

using kernel_test::UniqueName;

// An empty subclass is all the handle table needs, so the test below sees the table's own rules
// without the behaviour of a mutex, event or section.
struct Plain : winstub::HandleObject {};

// Works on the handle table directly. Each round registers an object, finds it, closes the handle
// and then checks that both a lookup and a second close fail.
TEST(HandleTable, ValuesLookLikeWindowsHandlesAndAreNotReusedAtOnce) {
  std::set<HANDLE> seen;
  for (int i = 0; i < 200; ++i) {
    HANDLE handle = winstub::RegisterHandleObject(std::make_shared<Plain>());
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Windows handle values are multiples of four, which leaves the low two bits free.
    ASSERT_EQ(value % 4, 0u);
    ASSERT_LT(value, 0x40000000u);
    // The set keeps values whose handles are already closed, so a number recycled within the 200
    // rounds makes the insert fail. Quick reuse would let a stale handle reach an unrelated
    // object.
    ASSERT_TRUE(seen.insert(handle).second) << "value handed out twice";
    ASSERT_NE(winstub::LookupHandleObject(handle), nullptr);
    ASSERT_TRUE(winstub::CloseHandleObject(handle));
    ASSERT_EQ(winstub::LookupHandleObject(handle), nullptr);
    ASSERT_FALSE(winstub::CloseHandleObject(handle));
  }
  // 0x1234 is 4660, a multiple of four, so it has the shape of a valid handle. The close has to
  // fail because no open handle has that value, not because the number is malformed.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ObjectNames, MapDeterministicallyAndSafely) {
  using winstub::testing::SharedMemoryNameFor;
  const std::string& ns = kernel_test::kNamespace;
  // A bare name and one with the Local prefix must give the same result, since Windows treats both
  // as names of the session. Global names get a different marker, so x and Global\x stay two
  // objects.
  EXPECT_EQ(SharedMemoryNameFor(L"orvik_desktop_mutex"), ns + ".L.orvik_desktop_mutex");
  EXPECT_EQ(SharedMemoryNameFor(L"Local\\orvik_desktop_mutex"), ns + ".L.orvik_desktop_mutex");
  EXPECT_EQ(SharedMemoryNameFor(L"Global\\orvikMappingObject2"), ns + ".G.orvikMappingObject2");
  EXPECT_NE(SharedMemoryNameFor(L"Global\\x"), SharedMemoryNameFor(L"x"));
  // Outside text never reaches the file system as a path.
  std::string tricky = SharedMemoryNameFor(L"../../etc/passwd");
  EXPECT_EQ(tricky.find('/'), std::string::npos);
  // A slash is 0x2F. If it is escaped as +2F, a literal plus has to be escaped too, or these two
  // different names would meet in one object.
  EXPECT_NE(SharedMemoryNameFor(L"a/b"), SharedMemoryNameFor(L"a+2Fb"));
  // The name is within MAX_PATH, but in UTF-8 each of its 250 characters takes two bytes, 500 in
  // all, which is more than the 255 bytes a file name may usually have.
  std::string long_name = SharedMemoryNameFor(std::wstring(250, L'\x00e9'));
  EXPECT_LT(long_name.size(), 255u);
  // The two names differ in their last character alone, so fitting a long name by cutting off its
  // end would make them collide.
  EXPECT_NE(long_name, SharedMemoryNameFor(std::wstring(249, L'\x00e9') + L"e"));
  EXPECT_EQ(SharedMemoryNameFor(std::wstring(MAX_PATH + 1, L'a')), "");
  // MAX_PATH is 260, so 261 characters are one too many. Creation must report that instead of
  // quietly using a shortened name.
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, std::wstring(MAX_PATH + 1, L'a').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(NamedObjects, CreateOpenExistingAndTypeClash) {
  std::wstring name = UniqueName(L"named");
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  // Both a new and an existing object come back as a valid handle, and the last error is what
  // tells them apart. Success therefore has to reset it, or an old ERROR_ALREADY_EXISTS would
  // mislead the caller.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asks for the opposite kind and state, auto-reset and signalled, so that the wait below shows
  // whether these arguments were ignored for an existing event.
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The existing event keeps its kind and state: manual reset, not signalled.
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Events, mutexes and sections share one set of names. A name held by another type gives no
  // handle at all, unlike the same type, which gives a handle and ERROR_ALREADY_EXISTS.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  // Closing the last handle removes the name as well, so opening it now finds nothing.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Mutex, OwnershipRecursionAndOtherThreads) {
  // TRUE makes this thread the owner from the start. With the recursive wait below it holds the
  // mutex twice and has to release it twice.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, UniqueName(L"mutex").c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // recursive
  DWORD other = 0;
  // Ownership belongs to a thread, so the attempt needs a second one. Joining at once makes it
  // safe to read the result and keeps the captured locals alive.
  std::thread([&] { other = WaitForSingleObject(mutex, 20); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread([&] { other = ReleaseMutex(mutex) ? 0 : GetLastError(); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT)) << "still held once";
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Two acquisitions have been matched by two releases, so a third one finds a mutex this thread
  // no longer owns.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // A thread that ends holding the mutex abandons it.
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_OBJECT_0));
  // WAIT_ABANDONED still hands over ownership, which is why the release that follows is needed and
  // succeeds.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, WaiterWakesWhenReleased) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // WAIT_OBJECT_0 is zero, so starting from WAIT_FAILED keeps a result that was never written from
  // passing as success.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, INFINITE);
    // Without this release the thread would end as owner and abandon the mutex.
    ReleaseMutex(mutex);
  });
  // The waiter may reach its wait before or after this release. Both orders end with
  // WAIT_OBJECT_0, so the test needs no sleep.
  EXPECT_TRUE(ReleaseMutex(mutex));
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Event, ManualAndAutoReset) {
  // The second argument selects manual reset and the third the initial state: this event starts
  // unsignalled, the automatic one signalled.
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  ASSERT_NE(automatic, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(manual));
  // Waiting twice shows that a successful wait leaves a manual-reset event set until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // The wait before this one used up the initial signal.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Several waiters on a manual-reset event all wake; an auto-reset set wakes exactly one.
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // The event was reset above, so early threads block until SetEvent. A thread that starts late
  // still gets through, because the event stays set. Each adds 1 on success and 0 on timeout.
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] { woken += WaitForSingleObject(manual, 10000) == WAIT_OBJECT_0; });
  EXPECT_TRUE(SetEvent(manual));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);

  // Each set of an auto-reset event releases one waiter and is used up by it.
  std::atomic<int> auto_woken{0};
  std::thread a([&] { auto_woken += WaitForSingleObject(automatic, 20000) == WAIT_OBJECT_0; });
  std::thread b([&] { auto_woken += WaitForSingleObject(automatic, 20000) == WAIT_OBJECT_0; });
  EXPECT_TRUE(SetEvent(automatic));
  while (auto_woken.load() == 0) std::this_thread::yield();
  // The count has reached 1, so one waiter has taken the signal. A timeout here shows that nothing
  // is left over, and this wait cannot have stolen a signal from the thread still waiting.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(auto_woken.load(), 1);
  // Releases the second thread. Without this set it would sit out its 20 seconds and the count
  // would stay at 1.
  EXPECT_TRUE(SetEvent(automatic));
  a.join();
  b.join();
  EXPECT_EQ(auto_woken.load(), 2);

  HANDLE both[] = {automatic, manual};
  // The manual event is still set from the three waiters and the automatic one is used up, so the
  // answer is index 1, the position of the manual event in the array.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Section, ViewsBoundsAndAccess) {
  std::wstring name = UniqueName(L"Global\\section");
  // INVALID_HANDLE_VALUE asks for memory with no file behind it. The size is passed as high and
  // low halves, here 0 and 10000.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 10000,
                                      name.c_str());
  ASSERT_NE(section, nullptr);
  // A length of 0 maps from the offset to the end of the section.
  auto* whole = static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole[0], 0);
  EXPECT_EQ(whole[9999], 0);  // zero-filled up to the end
  whole[9999] = 42;

  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(reader, nullptr);
  auto* view = static_cast<const unsigned char*>(MapViewOfFile(reader, FILE_MAP_READ, 0, 0, 10000));
  ASSERT_NE(view, nullptr);
  // The byte was written through the other handle's view, so reading 42 here proves that both
  // views show the same memory.
  EXPECT_EQ(view[9999], 42);
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // handle is read-only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The limit is the 10000 bytes asked for, not the 12288 bytes of the three pages that hold them.
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 10001), nullptr);  // past the end
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // 4096 is a page boundary, but view offsets must be multiples of the 64 KiB allocation
  // granularity.
  EXPECT_EQ(MapViewOfFile(section, FILE_MAP_READ, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  // With no file to take a size from, a size of 0 is invalid.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  MEMORY_BASIC_INFORMATION info{};
  // Byte 5000 lies in the second page, so the base is rounded down to 4096. The view covers three
  // pages, 12288 bytes, which leaves 8192 from that base to its end.
  ASSERT_EQ(VirtualQuery(view + 5000, &info, sizeof(info)), sizeof(info));
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(static_cast<const unsigned char*>(info.BaseAddress), view + 4096);
  EXPECT_EQ(info.RegionSize, 12288u - 4096u);  // whole pages to the end of the view
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
  // A local variable lies in no mapped view, and the answer for such an address is 0.
  EXPECT_EQ(VirtualQuery(&info, &info, sizeof(info)), 0u);

  // The section lives on while a view is mapped.
  EXPECT_TRUE(CloseHandle(reader));
  EXPECT_TRUE(CloseHandle(section));
  // Both handles are closed, yet the name can still be opened because two views hold the section.
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(CloseHandle(again));
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_FALSE(UnmapViewOfFile(whole));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  // The last view is gone and no handle is open, so now the name has disappeared too.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  HANDLE read_only = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 100, nullptr);
  ASSERT_NE(read_only, nullptr);
  // Here the section's own page protection forbids writing. Earlier the section was writable and
  // the handle's access was the limit.
  EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_TRUE(CloseHandle(read_only));
}

TEST(SameProcessDuplicate, SharesTheObjectWithOwnLifetime) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, event);
  EXPECT_TRUE(CloseHandle(event));
  // The first handle is closed by now, so this shows that the copy keeps the event alive by
  // itself.
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  HANDLE moved = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  // DUPLICATE_CLOSE_SOURCE already closed this handle during the duplication, leaving the moved
  // one as the last.
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_TRUE(CloseHandle(moved));
}

TEST(NamedObjects, ThreadsCreatingAndClosingOneNameMeetTheSameObject) {
  std::size_t objects = winstub::testing::LiveSharedObjectCount();
  std::wstring name = UniqueName(L"shared-by-threads");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads with 200 rounds each keep creating the event while another may be closing its
  // last handle. Each creation must yield a usable event, whether new or existing.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (!event || !SetEvent(event) || !CloseHandle(event)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The count is compared with the one taken before the threads began, so objects held elsewhere
  // in the process do not matter.
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
}

TEST(Leaks, RepeatedCreateAndCloseLeavesNothing) {
  std::size_t objects = winstub::testing::LiveSharedObjectCount();
  // Objects and handles are counted separately, since a closed handle could still leave its shared
  // object behind.
  std::size_t handles = winstub::testing::OpenHandleCount();
  for (int i = 0; i < 50; ++i) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, L"orvik_desktop_mutex_leak");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"OrvikSingletonEvent_leak");
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                        L"OrvikSingletonSharedArea_leak");
    HANDLE unnamed = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_TRUE(mutex && event && section && unnamed);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "round " << i;
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 16);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(UnmapViewOfFile(view));
    // The mutex is closed while this thread still owns it, and ownership must not keep the object
    // alive.
    for (HANDLE h : {mutex, event, section, unnamed}) ASSERT_TRUE(CloseHandle(h));
  }
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
  EXPECT_EQ(winstub::testing::OpenHandleCount(), handles);
  // Views are compared with zero and not with an earlier count, so tests that ran before in this
  // process must have unmapped theirs too.
  EXPECT_EQ(winstub::testing::MappedViewCount(), 0u);
}

}  // namespace
