// Kernel objects shared with other processes (the helper process platform_win_test_child).

#include <windows.h>

#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "win/testing/kernel_testing.h"

namespace {

using kernel_test::Child;
using kernel_test::RunChild;
using kernel_test::UniqueName;

// Follows one named mutex through its states: held here, free, abandoned by a helper that exits
// while holding it, then closed everywhere.
TEST(CrossProcessMutex, ExcludesOtherProcessAndReportsAbandonment) {
  std::wstring name = UniqueName(L"orvik_desktop_mutex");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(RunChild({L"try-mutex", name}), kChildTimeout);
  // The helper asks for initial ownership, but that counts only for a new object; for an existing
  // one it just gets a handle and ERROR_ALREADY_EXISTS.
  EXPECT_EQ(RunChild({L"create-mutex", name}), kChildExisted);
  ASSERT_TRUE(ReleaseMutex(mutex));
  // The helper takes the mutex and ends without releasing it.
  EXPECT_EQ(RunChild({L"try-mutex", name}), kChildObject);
  // WAIT_ABANDONED also grants ownership and is reported once. The next wait is therefore a
  // repeated take by the owner, which returns WAIT_OBJECT_0 and raises the count to 2.
  EXPECT_EQ(WaitForSingleObject(mutex, 5000), static_cast<DWORD>(WAIT_ABANDONED));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // Two successful waits need two releases before the mutex is free.
  ASSERT_TRUE(ReleaseMutex(mutex));
  ASSERT_TRUE(ReleaseMutex(mutex));
  ASSERT_TRUE(CloseHandle(mutex));
  // Closed in every process: a new start is the first instance again.
  EXPECT_EQ(RunChild({L"create-mutex", name}), kChildObject);
}

TEST(CrossProcessMutex, ClosingTheLastHandleKeepsOwnershipUntilTheThreadEnds) {
  std::wstring name = UniqueName(L"orvik_desktop_mutex");
  std::wstring ready = UniqueName(L"ready");
  HANDLE ready_event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  ASSERT_NE(ready_event, nullptr);
  // These pace the owner thread: it creates the mutex, closes its handle when told, then stays
  // alive until told to end, so closing and thread exit are separate events.
  std::binary_semaphore created{0}, close{0}, end{0};
  bool closed = false;
  std::thread owner([&] {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    created.release();
    close.acquire();
    // Stays false if the mutex was never created; it is read only after the join, so the two
    // threads do not race on it.
    closed = mutex && CloseHandle(mutex);
    end.acquire();
  });
  created.acquire();
  // The helper holds a handle of its own and waits for the mutex.
  Child waiter({L"wait-mutex", name, ready, L"30000"});
  ASSERT_TRUE(waiter.started());
  // The helper signals only after opening the mutex, so its handle keeps the object alive when the
  // owner closes the last handle on this side.
  EXPECT_EQ(WaitForSingleObject(ready_event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  close.release();
  // Closed but still owned: the waiter gets it only when the owning thread ends, as abandoned.
  end.release();
  owner.join();
  EXPECT_TRUE(closed);
  // WAIT_ABANDONED rather than WAIT_OBJECT_0 shows that closing the handle did not release the
  // mutex; the end of the thread did.
  EXPECT_EQ(waiter.Wait(), kChildAbandoned);
  CloseHandle(ready_event);
}

// Starts a helper that creates `name` as `kind` ("mutex" or "section"), and kills it.
void CreateAndGetKilled(const std::wstring& kind, const std::wstring& name) {
  // The helper signals this event once the object exists and then sleeps forever, so the kill
  // always lands while it still holds the object. An ASSERT in here leaves only this function, not
  // the calling test.
  std::wstring ready = UniqueName(L"ready");
  HANDLE ready_event = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  ASSERT_NE(ready_event, nullptr);
  Child holder({L"hold", kind, name, ready});
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(WaitForSingleObject(ready_event, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(TerminateProcess(holder.process(), 9));
  // Waits until the process is really gone, so the caller can look at the name right afterwards; 9
  // is the exit code passed to TerminateProcess.
  EXPECT_EQ(holder.Wait(), 9);
  CloseHandle(ready_event);
}

// Checks that a mutex and a section left by a killed process do not live on under their names.
TEST(CrashRecovery, NameLeftByKilledProcessIsCreatedAfresh) {
  std::wstring mutex_name = UniqueName(L"orvik_desktop_mutex");
  CreateAndGetKilled(L"mutex", mutex_name);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, mutex_name.c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "stale object was reused";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // owned, not abandoned
  // The wait above succeeds for the owner in any case; a second process timing out proves that the
  // new mutex is really owned.
  EXPECT_EQ(RunChild({L"try-mutex", mutex_name}), kChildTimeout);
  ASSERT_TRUE(CloseHandle(mutex));

  // A later first instance must not find the old ring.
  std::wstring section_name = UniqueName(L"OrvikSingletonSharedArea");
  CreateAndGetKilled(L"section", section_name);
  // Opening must fail before the section is created again, or the old one would have been found.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, section_name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16,
                                      section_name.c_str());
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* view = static_cast<const char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The killed helper had written "old" at the start, so a zero byte here means fresh memory.
  EXPECT_EQ(view[0], 0);
  UnmapViewOfFile(view);
  CloseHandle(section);
}

TEST(CrossProcessMutex, ExcludesUnderChurnOfHandlesAndObjects) {
  // Several processes create, take, release and close the same name over and over, so the object
  // itself comes and goes while they meet; mutual exclusion and the count must hold throughout.
  std::size_t objects = winstub::testing::LiveSharedObjectCount();
  std::wstring mutex = UniqueName(L"churn");
  std::wstring counter = UniqueName(L"counter");
  // Room for two 32-bit values: the first is set to 1 while a helper is inside the mutex, the
  // second counts the rounds.
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, counter.c_str());
  ASSERT_NE(section, nullptr);
  auto* shared = static_cast<volatile std::uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(shared, nullptr);
  constexpr int kRounds = 300;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < 3; ++i)
    children.push_back(std::make_unique<Child>(
        std::initializer_list<std::wstring>{L"churn", mutex, counter, std::to_wstring(kRounds)}));
  // All three are started before the first wait, so their rounds can overlap. A helper that finds
  // the first value already set reports a mismatch.
  for (auto& child : children) EXPECT_EQ(child->Wait(), kChildObject);
  // The helpers increment with a plain read and write, so two of them inside at once could lose a
  // count; 3 helpers of 300 rounds must give exactly 900.
  EXPECT_EQ(shared[1], 3u * kRounds);
  // A pointer to volatile does not convert to the plain pointer the call takes, hence the cast.
  UnmapViewOfFile(const_cast<std::uint32_t*>(shared));
  CloseHandle(section);
  // Every round closes its mutex handle, so neither the mutex nor the section may remain.
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
}

TEST(CrossProcessEvent, SignalsInBothDirections) {
  std::wstring manual = UniqueName(L"OrvikSingletonEvent");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, manual.c_str());
  ASSERT_NE(event, nullptr);
  // A timeout of 0 only polls, which shows that the event starts unsignalled.
  EXPECT_EQ(RunChild({L"wait-event", manual, L"0"}), kChildTimeout);
  Child waiter({L"wait-event", manual, L"20000"});
  // The helper may not be waiting yet, but a manual-reset event stays signalled, so the order does
  // not matter.
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(waiter.Wait(), kChildObject);

  std::wstring automatic = UniqueName(L"auto");
  HANDLE auto_event = CreateEventW(nullptr, FALSE, FALSE, automatic.c_str());
  ASSERT_NE(auto_event, nullptr);
  Child setter({L"set-event", automatic});
  EXPECT_EQ(WaitForSingleObject(auto_event, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(setter.Wait(), kChildObject);
  // An auto-reset event is cleared by the wait it satisfies, so a second wait finds nothing.
  EXPECT_EQ(WaitForSingleObject(auto_event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(CloseHandle(event));
  ASSERT_TRUE(CloseHandle(auto_event));
}

TEST(CrossProcessSection, NamedMappingIsSharedAndGoesWithItsLastHandle) {
  // Later counts are compared with this starting value, so objects that already exist do not
  // disturb the test.
  std::size_t objects = winstub::testing::LiveSharedObjectCount();
  std::wstring name = UniqueName(L"OrvikSingletonRing");
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 25600,
                                      name.c_str());
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "from parent");
  EXPECT_EQ(RunChild({L"exchange", name, L"from parent", L"from child"}), kChildObject);
  // Read through the view mapped before the helper ran: both processes see the same memory, with
  // no need to map again.
  EXPECT_STREQ(view + kReplyOffset, "from child");
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects + 1);
  // The view and the handle are both dropped before the object count must return to its start.
  ASSERT_TRUE(UnmapViewOfFile(view));
  ASSERT_TRUE(CloseHandle(section));
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
  EXPECT_EQ(RunChild({L"exchange", name, L"", L""}), kChildFailed);  // gone
}

// Hands a helper, through a named control section, a handle value duplicated into it.
class DuplicatedHandle : public ::testing::Test {
 protected:
  // Creates the two named objects a helper opens at its start: the section that carries the handle
  // value and the event that says it is ready. The event is manual-reset, so a signal sent before
  // the helper waits is not lost, but a test that starts another helper must reset it first.
  void SetUp() override {
    control_name_ = UniqueName(L"control");
    go_name_ = UniqueName(L"go");
    control_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  sizeof(ControlBlock), control_name_.c_str());
    go_ = CreateEventW(nullptr, TRUE, FALSE, go_name_.c_str());
    ASSERT_TRUE(control_ && go_);
    block_ = static_cast<ControlBlock*>(MapViewOfFile(control_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(block_, nullptr);
  }
  void TearDown() override {
    UnmapViewOfFile(block_);
    CloseHandle(control_);
    CloseHandle(go_);
  }
  // The command must be one that takes the control name and the go name as its two arguments. The
  // helper opens both by name, so they must exist before it starts.
  std::unique_ptr<Child> StartMapper(const wchar_t* command = L"map-duplicated") {
    return std::make_unique<Child>(std::initializer_list<std::wstring>{command, control_name_, go_name_});
  }
  // Returns a value that has meaning only in the child, so it must not be used or closed here. The
  // caller's own handle stays open.
  HANDLE DuplicateInto(const Child& child, HANDLE handle) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, child.pid());
    HANDLE remote = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), handle, process, &remote, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(process);
    return remote;
  }
  // Fills the block first and signals last, because the helper reads the block as soon as the
  // event lets it through. At most all but the last byte of the text field is written; that byte
  // stays zero from the new section and ends the string.
  void Send(HANDLE value, std::uint64_t size, const char* expected) {
    block_->handle = reinterpret_cast<std::uintptr_t>(value);
    block_->size = size;
    std::strncpy(block_->expected, expected, sizeof(block_->expected) - 1);
    SetEvent(go_);
  }

  std::wstring control_name_, go_name_;
  HANDLE control_ = nullptr, go_ = nullptr;
  ControlBlock* block_ = nullptr;
};

// Runs the whole hand-over twice, for a named and an unnamed section: fill it, start the helper,
// duplicate, close the local handle, send the value.
TEST_F(DuplicatedHandle, TargetMapsTheValueItReceives) {
  std::size_t objects = winstub::testing::LiveSharedObjectCount();
  // The cast gives both list items one type, without which the list's type could not be deduced.
  for (const wchar_t* name : {L"Global\\orvikMappingObject0", static_cast<const wchar_t*>(nullptr)}) {
    std::wstring unique = name ? UniqueName(name) : L"";
    // 1280 * 720 * 3 / 2 is 1,382,400 bytes; the size sent below, 921,600, maps only the first
    // part, where the text lies.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1280 * 720 * 3 / 2,
                                        name ? unique.c_str() : nullptr);
    ASSERT_NE(section, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "NV12 frame");
    ASSERT_TRUE(UnmapViewOfFile(view));

    // Must come before the new helper starts; with the event still set from the first pass, the
    // helper would read the previous handle value.
    ResetEvent(go_);
    auto camera = StartMapper();
    ASSERT_TRUE(camera->started());
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, camera->pid());
    ASSERT_NE(process, nullptr);
    HANDLE remote = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, process, &remote, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // Like real Windows handles, the duplicated value is a multiple of 4.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(remote) % 4, 0u);
    // The service closes its own handle at once; the duplicate keeps the section.
    ASSERT_TRUE(CloseHandle(section));
    ASSERT_TRUE(CloseHandle(process));
    // The value means nothing here.
    EXPECT_EQ(MapViewOfFile(remote, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    Send(remote, 1280 * 720, "NV12 frame");
    // Success covers more than the text: the helper also closes the duplicate and checks that the
    // closed value no longer maps.
    EXPECT_EQ(camera->Wait(), kChildObject) << (name ? "named" : "unnamed");
  }
  // Each helper took up its duplicate, so none is left waiting for its target.
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), 0u);
  EXPECT_EQ(winstub::testing::LiveSharedObjectCount(), objects);
}

// Uses unnamed objects, so the duplicated value is the helper's only way to reach them.
TEST_F(DuplicatedHandle, EventsAndMutexesWorkInTheTarget) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto signaller = StartMapper(L"use-duplicated");
  Send(DuplicateInto(*signaller, event), 0, "event");
  EXPECT_EQ(WaitForSingleObject(event, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(signaller->Wait(), kChildObject);

  // Owned by this thread from the start, so the first locker, which waits 0 ms, must time out.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ResetEvent(go_);
  auto locker = StartMapper(L"use-duplicated");
  Send(DuplicateInto(*locker, mutex), 0, "mutex");
  EXPECT_EQ(locker->Wait(), kChildTimeout);  // held here
  ReleaseMutex(mutex);
  ResetEvent(go_);
  locker = StartMapper(L"use-duplicated");
  Send(DuplicateInto(*locker, mutex), 0, "mutex");
  // The helper reports success only if it both took and released the mutex through the duplicate.
  EXPECT_EQ(locker->Wait(), kChildObject);
  CloseHandle(event);
  CloseHandle(mutex);
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), 0u);
}

// Sends helpers values that were not made for them. They answer kChildInvalidHandle only when
// mapping fails with ERROR_INVALID_HANDLE, so another kind of failure does not pass.
TEST_F(DuplicatedHandle, ForgedOrMisaddressedValuesFail) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
  ASSERT_NE(section, nullptr);
  // This helper only sleeps and never touches the handle duplicated into it, which keeps that
  // duplicate pending for the counts below.
  auto other = std::make_unique<Child>(std::initializer_list<std::wstring>{L"sleep", L"20000"});
  auto camera = StartMapper();
  ASSERT_TRUE(other->started() && camera->started());
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, other->pid());
  HANDLE remote = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, process, &remote, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  // A value made for another process is refused by the camera helper.
  Send(remote, 0, "");
  EXPECT_EQ(camera->Wait(), kChildInvalidHandle);

  // Made-up values, and a local handle value of this process, are refused too.
  for (std::uintptr_t forged : {reinterpret_cast<std::uintptr_t>(remote) ^ 4u,
                                std::uintptr_t{1} << 46, reinterpret_cast<std::uintptr_t>(section),
                                std::uintptr_t{0x1234}}) {
    // Each value gets a new helper, since a helper handles one value and exits; the reset makes it
    // wait for this round's value.
    ResetEvent(go_);
    auto mapper = StartMapper();
    Send(reinterpret_cast<HANDLE>(forged), 0, "");
    EXPECT_EQ(mapper->Wait(), kChildInvalidHandle) << std::hex << forged;
  }
  // A pending duplicate ends with its target process.
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), 1u);
  ASSERT_TRUE(TerminateProcess(other->process(), 1));
  // The count is read only after the process has ended, as its end is what drops the duplicate.
  other->Wait();
  EXPECT_EQ(winstub::testing::PendingDuplicatedHandleCount(), 0u);

  // Without PROCESS_DUP_HANDLE nothing is duplicated.
  HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), section, limited, &remote, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(limited);
  CloseHandle(process);
  CloseHandle(section);
}

}  // namespace
