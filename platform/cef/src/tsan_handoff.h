// Hand-offs through GLib (main contexts, thread pools) and libstdc++'s futex waits, which
// ThreadSanitizer does not see in those uninstrumented libraries: told to it by hand (no-ops in
// other builds).
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace cef_page::webkit {

inline void HandedOver([[maybe_unused]] void* address) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(address);
#endif
}

inline void TakenOver([[maybe_unused]] void* address) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(address);
#endif
}

}  // namespace cef_page::webkit
