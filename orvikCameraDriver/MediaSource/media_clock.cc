/*
 * Builds a presentation clock on the system time source, starts it and hands out its timer
 * interface. Initialize must come before Start and RetreiveTimer, which otherwise give E_POINTER
 * and a null timer.
 */
#include "media_clock.h"

#include <string>

#include "camera_log.h"
#include "failure_report.h"

namespace orvikCamera::implementation {

MediaClock::~MediaClock() {
  m_spTimeSource = nullptr;
  m_spClock = nullptr;
}

void MediaClock::SetFrameStep(UINT32 rate) {
  if (rate == 0 || rate > 60) {
    CameraLog::GetLogger()->warn("Desired frame rate is out of bounds. Clamping...");
    rate = rate == 0 ? 1 : 60;
  }
  // The fraction is dropped: 30 gives 333333 units, 60 gives 166666, and a rate of 0, clamped to
  // 1, gives 10000000.
  frameStep = static_cast<LONGLONG>(10'000'000.0 / static_cast<double>(rate));
}

HRESULT MediaClock::Initialize(UINT32 rate) {
  SetFrameStep(rate);
  CameraLog::GetLogger()->info("MediaClock set frame step to: {}", frameStep);
  m_spTimeSource = nullptr;
  HRESULT hr = MFCreateSystemTimeSource(m_spTimeSource.put());
  if (FAILED(hr)) return hr;
  m_spClock = nullptr;
  hr = MFCreatePresentationClock(m_spClock.put());
  if (FAILED(hr)) return hr;
  return m_spClock->SetTimeSource(m_spTimeSource.get());
}

HRESULT MediaClock::Start() {
  if (!m_spClock) return E_POINTER;
  MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
  ORVIK_RETURN_IF_FAILED(m_spClock->GetState(0, &state), "m_spClock->GetState");
  // A paused clock resumes where it stood; from other states it starts again at 0.
  ORVIK_RETURN_IF_FAILED(m_spClock->Start(state == MFCLOCK_STATE_PAUSED ? PRESENTATION_CURRENT_POSITION : 0),
                         "m_spClock->Start");
  // Pacing counts from the clock's time at this start, not from a value left by an earlier run.
  ORVIK_RETURN_IF_FAILED(m_spClock->GetTime(&lastSampleTime), "m_spClock->GetTime");
  return S_OK;
}

winrt::com_ptr<IMFTimer> MediaClock::RetreiveTimer() {
  winrt::com_ptr<IMFTimer> timer;
  if (!m_spClock) return timer;
  HRESULT hr = m_spClock->QueryInterface(IID_PPV_ARGS(timer.put()));
  if (!timer) {
    // Keeps the log from showing a success code next to a missing timer.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    ORVIK_REPORT(E_FAIL);
    CameraLog::GetLogger()->error("Failed to query timer from media clock! Err: {0}", hr);
    return nullptr;
  }
  return timer;
}

}  // namespace orvikCamera::implementation
