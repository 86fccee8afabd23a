#include "../testing/kernel_testing.h"

#include <atomic>

#include "handle_internal.h"

namespace winstub::testing_detail {
std::optional<ULONGLONG>& TickCountOverride();
std::atomic<bool>& ProcessTimesFail();
}  // namespace winstub::testing_detail

namespace winstub::testing {

// Objects whose every holder has ended are removed first: they are gone on Windows too.
std::size_t LiveSharedObjectCount() { return LiveSharedObjectNames().size(); }

std::vector<std::string> LiveSharedObjectNames() {
  kernel_detail::SweepNamespace();
  return kernel_detail::NamespaceObjectNames();
}

std::size_t PendingDuplicatedHandleCount() { return winstub::PendingDuplicatedHandleCount(); }

std::size_t OpenHandleCount() { return HandleCountForTesting(); }

std::size_t MappedViewCount() { return kernel_detail::LiveViewCount(); }

std::string SharedMemoryNameFor(const std::wstring& windows_name) {
  DWORD error = 0;
  return kernel_detail::SharedNameFor(windows_name.c_str(), &error);
}

void SetTickCount64(std::optional<ULONGLONG> value) { testing_detail::TickCountOverride() = value; }

void SetGetProcessTimesFails(bool fail) { testing_detail::ProcessTimesFail().store(fail); }

}  // namespace winstub::testing
