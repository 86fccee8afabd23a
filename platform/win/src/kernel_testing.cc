/*
 * Gives tests control over state that the kernel sources keep to themselves: object namespace,
 * clock, injected failures, handle values and the record of process opens. Setters write straight
 * into the statics behind the testing_detail accessors, so a setting lasts until it is changed
 * back. Counts are read from the live tables and the namespace.
 */
#include "../testing/kernel_testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "handle_internal.h"

namespace winstub::testing_detail {
std::optional<ULONGLONG>& TickCountOverride();
std::atomic<bool>& ProcessTimesFail();
std::atomic<int>& FailingWaits();
std::atomic<bool>& RecordOpenProcessCalls();
std::mutex& OpenProcessCallsMutex();
std::vector<std::pair<DWORD, DWORD>>& OpenProcessCalls();
}  // namespace winstub::testing_detail

namespace winstub::testing {

// The pid and counter keep names apart across processes and calls: process 4321 gets
// "orvik-test-4321-1" first.
std::string UseFreshObjectNamespace() {
  static std::atomic<int> counter{0};
  std::string ns = "orvik-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  setenv("ORVIK_OBJECT_NAMESPACE", ns.c_str(), 1);
  return ns;
}

// Objects whose every holder has ended are removed first: they are gone on Windows too.
std::size_t LiveSharedObjectCount() { return LiveSharedObjectNames().size(); }

std::vector<std::string> LiveSharedObjectNames() {
  kernel_detail::SweepNamespace();
  return kernel_detail::NamespaceObjectNames();
}

std::size_t PendingDuplicatedHandleCount() { return winstub::PendingDuplicatedHandleCount(); }

std::size_t OpenHandleCount() { return HandleCountForTesting(); }

std::size_t MappedViewCount() { return kernel_detail::LiveViewCount(); }

// Ignored unless the value is a multiple of 4 from 0x100 to 0x3ffffffc; an occupied value is
// skipped.
void UseHandleValueNext(HANDLE value) { SetNextHandleValueForTesting(reinterpret_cast<std::uintptr_t>(value)); }

std::string SharedMemoryNameFor(const std::wstring& windows_name) {
  DWORD error = 0;
  return kernel_detail::SharedNameFor(windows_name.c_str(), &error);
}

// Passing nullopt brings back the real clock.
void SetTickCount64(std::optional<ULONGLONG> value) { testing_detail::TickCountOverride() = value; }

void SetGetProcessTimesFails(bool fail) { testing_detail::ProcessTimesFail().store(fail); }

void FailNextWaits(int count) { testing_detail::FailingWaits().store(count); }

void RecordOpenProcessCalls(bool record) {
  testing_detail::RecordOpenProcessCalls().store(record);
  if (!record) ClearOpenProcessCalls();
}

// Returns a copy made under the lock, so callers can read it while recording continues.
std::vector<std::pair<DWORD, DWORD>> OpenProcessCalls() {
  std::lock_guard lock(testing_detail::OpenProcessCallsMutex());
  return testing_detail::OpenProcessCalls();
}

void ClearOpenProcessCalls() {
  std::lock_guard lock(testing_detail::OpenProcessCallsMutex());
  testing_detail::OpenProcessCalls().clear();
}

}  // namespace winstub::testing
