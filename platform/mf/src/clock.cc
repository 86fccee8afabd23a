// The system time source, the presentation clock and its timer.
#include <mfapi.h>

#include <mutex>

#include "com/object.h"
#include "winrt/base.h"
#include "work_queue.h"

namespace orvik::mf {
namespace {

// Provides a time source that reports the system time and a presentation clock whose position is
// computed on demand. Start records a system time and a clock offset, and TimeAt derives the
// position from them, so nothing has to tick. A time source must be set before the clock can be
// started, paused, stopped or read, while the time itself comes from MFGetSystemTime. Timers turn
// a clock time into a system due time and are handed to the shared work queue.
class SystemTimeSource final : public orvik::com::Implements<SystemTimeSource, IMFPresentationTimeSource> {
 public:
  HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ | MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK;
    return S_OK;
  }
  // Both outputs come from a single reading, so they are equal.
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* clock_time, MFTIME* system_time) override {
    if (!clock_time || !system_time) return E_POINTER;
    *system_time = MFGetSystemTime();
    *clock_time = *system_time;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* key) override {
    if (!key) return E_POINTER;
    *key = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* state) override {
    if (!state) return E_POINTER;
    *state = MFCLOCK_STATE_RUNNING;
    return S_OK;
  }
  // MFTIME counts units of 100 ns, hence 10'000'000 per second.
  HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    *props = MFCLOCK_PROPERTIES{10'000'000, GUID_NULL, 0, 10'000'000, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** clock) override {
    if (!clock) return E_POINTER;
    *clock = this;
    // The caller receives a reference of its own to release.
    AddRef();
    return S_OK;
  }
};

// The key of one armed timer.
class TimerKey final : public orvik::com::Implements<TimerKey, IUnknown> {
 public:
  // The id is the one PostAt returned; CancelTimer reads it back from the key.
  explicit TimerKey(std::uint64_t id) : id(id) {}
  const std::uint64_t id;
};

class PresentationClock final : public orvik::com::Implements<PresentationClock, IMFPresentationClock, IMFTimer> {
 public:
  HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ;
    return S_OK;
  }
  // One reading feeds both outputs, so the pair describes the same instant even if the thread is
  // delayed.
  HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG* clock_time, MFTIME* system_time) override {
    if (!clock_time || !system_time) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!time_source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    *system_time = MFGetSystemTime();
    *clock_time = TimeAt(*system_time);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* key) override {
    if (!key) return E_POINTER;
    *key = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE* state) override {
    if (!state) return E_POINTER;
    std::lock_guard lock(mutex_);
    *state = state_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetProperties(MFCLOCK_PROPERTIES* props) override {
    if (!props) return E_POINTER;
    *props = MFCLOCK_PROPERTIES{10'000'000, GUID_NULL, 0, 10'000'000, 0, 0};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource* source) override {
    if (!source) return E_POINTER;
    std::lock_guard lock(mutex_);
    time_source_.copy_from(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource** source) override {
    if (!source) return E_POINTER;
    std::lock_guard lock(mutex_);
    *source = nullptr;
    if (!time_source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    time_source_.copy_to(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTime(MFTIME* time) override {
    if (!time) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!time_source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    *time = TimeAt(MFGetSystemTime());
    return S_OK;
  }
  // State sinks are not notified by this clock, so it does not pretend to take them.
  HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink*) override { return E_NOTIMPL; }
  // Example: Start(0) at system time 1000 and Pause at 1500 store a paused position of 500. Start
  // with PRESENTATION_CURRENT_POSITION at 2000 then sets the offset to 500, so at 2100 the clock
  // reads 600. A clock that is stopped or was never started begins at 0.
  HRESULT STDMETHODCALLTYPE Start(LONGLONG offset) override {
    std::lock_guard lock(mutex_);
    if (!time_source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    const MFTIME now = MFGetSystemTime();
    if (offset == PRESENTATION_CURRENT_POSITION) {
      // Resumes from the paused position (or from the current time when running).
      const MFTIME position = state_ == MFCLOCK_STATE_PAUSED ? paused_time_ : TimeAt(now);
      // The position above must be computed before this line, because TimeAt reads the old
      // start_system_.
      start_system_ = now;
      start_offset_ = state_ == MFCLOCK_STATE_STOPPED || state_ == MFCLOCK_STATE_INVALID ? 0 : position;
    } else {
      start_system_ = now;
      start_offset_ = offset;
    }
    state_ = MFCLOCK_STATE_RUNNING;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    std::lock_guard lock(mutex_);
    if (!time_source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    state_ = MFCLOCK_STATE_STOPPED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    std::lock_guard lock(mutex_);
    if (!time_source_) return MF_E_CLOCK_NO_TIME_SOURCE;
    if (state_ != MFCLOCK_STATE_RUNNING) return MF_E_INVALIDREQUEST;
    // This must come before the state changes: once paused, TimeAt would return the old
    // paused_time_.
    paused_time_ = TimeAt(MFGetSystemTime());
    state_ = MFCLOCK_STATE_PAUSED;
    return S_OK;
  }

  // Example: if the clock reads 500 at system time 2000, an absolute time of 800 is due at 2000 +
  // (800 - 500) = 2300, as is a relative time of 300. The due time is fixed here, so a later Pause
  // or Start does not move it.
  HRESULT STDMETHODCALLTYPE SetTimer(DWORD flags, LONGLONG clock_time, IMFAsyncCallback* callback, IUnknown* state,
                                     IUnknown** key) override {
    if (!callback) return E_POINTER;
    if (key) *key = nullptr;
    std::int64_t due;
    {
      std::lock_guard lock(mutex_);
      const MFTIME now = MFGetSystemTime();
      if (flags & MFTIMER_RELATIVE)
        due = now + clock_time;
      else
        due = now + (clock_time - TimeAt(now));
    }
    winrt::com_ptr<IMFAsyncResult> result;
    const HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, result.put());
    if (FAILED(hr)) return hr;
    winrt::com_ptr<IMFAsyncCallback> cb;
    cb.copy_from(callback);
    // The lambda holds its own references, so the callback and the result outlive the caller's.
    const std::uint64_t id = WorkQueue::Instance().PostAt(due, [cb, result] { cb->Invoke(result.get()); });
    if (key) {
      *key = orvik::com::MakeObject<TimerKey>(id);
      // Without a key the caller could not cancel the timer, so the posted item is withdrawn
      // before the failure is returned.
      if (!*key) {
        WorkQueue::Instance().Cancel(id);
        return E_OUTOFMEMORY;
      }
    }
    return S_OK;
  }
  // The key must come from SetTimer, since the cast is unchecked. The caller still owns the key
  // and releases it.
  HRESULT STDMETHODCALLTYPE CancelTimer(IUnknown* key) override {
    if (!key) return E_POINTER;
    // Keys are made by this module's timers only.
    WorkQueue::Instance().Cancel(static_cast<TimerKey*>(key)->id);
    return S_OK;
  }

 private:
  // Callers hold mutex_, which is not recursive, so this method must not lock it again. Stopped
  // and not yet started clocks read 0.
  MFTIME TimeAt(MFTIME system) const {
    switch (state_) {
      case MFCLOCK_STATE_RUNNING:
        return start_offset_ + (system - start_system_);
      case MFCLOCK_STATE_PAUSED:
        return paused_time_;
      default:
        return 0;
    }
  }

  std::mutex mutex_;
  winrt::com_ptr<IMFPresentationTimeSource> time_source_;
  MFCLOCK_STATE state_ = MFCLOCK_STATE_INVALID;
  // Start sets this together with start_offset_: at system time start_system_ the clock reads
  // start_offset_.
  MFTIME start_system_ = 0;
  MFTIME start_offset_ = 0;
  // Has meaning only while the state is paused.
  MFTIME paused_time_ = 0;
};

}  // namespace
}  // namespace orvik::mf

HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<orvik::mf::SystemTimeSource>();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreatePresentationClock(IMFPresentationClock** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<orvik::mf::PresentationClock>();
  return *out ? S_OK : E_OUTOFMEMORY;
}
