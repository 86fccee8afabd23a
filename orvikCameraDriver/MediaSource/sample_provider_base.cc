/*
 * Holds what frame providers share: checked dimensions and rate, a sample allocator, a clock and
 * the measuring of work time. A derived provider takes an empty sample with AllocateSample and
 * gives it time and duration with StampSample. MarkFrameStart and AdjustPacing bracket the work on
 * a frame, and their result may change the rate, which also resets the clock's step.
 * TimeToNextFrame reads that same clock to tell how long to wait.
 */
#include "sample_provider_base.h"

#include <chrono>
#include <numeric>

#include "camera_log.h"

namespace orvikCamera::implementation {
namespace {

std::int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Failures are logged, not thrown, and end the setup early. The object then exists with later
// members unset, which is why other methods test the clock and allocator before use.
SampleProviderBase::SampleProviderBase(UINT32 rate, UINT32 width, UINT32 height, IMFMediaType* mediaType)
    : m_frameRate(rate), m_width(width), m_height(height) {
  m_spMediaType.copy_from(mediaType);
  auto logger = CameraLog::GetLogger();
  if (m_width == 0) {
    logger->warn("SampleProviderBase width too small, adjusted.");
    m_width = 1;
  }
  if (m_height == 0) {
    logger->warn("SampleProviderBase height too small, adjusted.");
    m_height = 1;
  }
  if (m_frameRate == 0 || m_frameRate > 60) {
    logger->warn("Desired frame rate is out of bounds. Clamping...");
    m_frameRate = m_frameRate == 0 ? 1 : 60;
  }
  HRESULT hr = MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(m_spSampleAllocator.put()));
  if (FAILED(hr)) {
    logger->error("Failed to create sample allocator! Err: {0}", hr);
    return;
  }
  hr = mediaType ? mediaType->GetGUID(MF_MT_SUBTYPE, &m_subtype) : E_POINTER;
  if (FAILED(hr)) {
    logger->error("Failed to query for sub type! Err: {0}", hr);
    return;
  }
  hr = m_spSampleAllocator->InitializeSampleAllocator(10, mediaType);
  if (FAILED(hr)) {
    logger->error("Failed to initialize sample allocator! Err: {0}", hr);
    return;
  }
  m_clock = std::make_unique<MediaClock>();
  hr = m_clock->Initialize(m_frameRate);
  if (FAILED(hr)) {
    logger->error("Failed to initialize media clock! Err: {0}", hr);
    return;
  }
  hr = m_clock->Start();
  if (FAILED(hr)) logger->error("Unable to start media clock! Err: {0}", hr);
}

SampleProviderBase::~SampleProviderBase() {
  m_frameDurations.clear();
  m_clock.reset();
  m_spSampleAllocator = nullptr;
  m_spMediaType = nullptr;
}

UINT32 SampleProviderBase::GetFrameRate() { return m_frameRate; }
UINT32 SampleProviderBase::GetWidth() { return m_width; }
UINT32 SampleProviderBase::GetHeight() { return m_height; }

// NV12 and I420 take 1.5 bytes per pixel, so 1280x720 at 30 gives 331,776,000 bits per second. An
// unknown subtype, or one never read, gives 0.
std::int64_t SampleProviderBase::GetBitrate() {
  if (m_subtype == MFVideoFormat_NV12 || m_subtype == MFVideoFormat_I420)
    return static_cast<std::int64_t>(static_cast<double>(m_width) * 1.5 * m_height * 8 * m_frameRate);
  if (m_subtype == MFVideoFormat_RGB32) return static_cast<UINT32>(m_height * m_width * m_frameRate * 32u);
  return 0;
}

std::int64_t SampleProviderBase::GetFrameSize() {
  if (m_subtype == MFVideoFormat_NV12 || m_subtype == MFVideoFormat_I420)
    return static_cast<std::int64_t>(static_cast<double>(m_width) * 1.5 * m_height);
  if (m_subtype == MFVideoFormat_RGB32) return static_cast<UINT32>(m_height * m_width * 4u);
  return 0;
}

HRESULT SampleProviderBase::GetSample(winrt::com_ptr<IMFSample>&) { return E_NOTIMPL; }

winrt::com_ptr<IMFTimer> SampleProviderBase::RetreiveTimer() {
  if (!m_clock) return nullptr;
  return m_clock->RetreiveTimer();
}

void SampleProviderBase::SetFrameRate(UINT32 rate) {
  m_frameRate = rate;
  if (m_clock) m_clock->SetFrameStep(rate);
}

// Averages at most the last 100 durations, so a single slow frame seldom changes the verdict. A
// mean equal to either limit, or between them, returns 0.
std::int32_t SampleProviderBase::RecordFrameDuration(std::int32_t ms, double slow, double fast) {
  m_frameDurations.push_back(ms);
  if (m_frameDurations.size() > 100) m_frameDurations.pop_front();
  const std::int64_t sum = std::accumulate(m_frameDurations.begin(), m_frameDurations.end(), std::int64_t{0});
  const double mean = static_cast<double>(sum) / static_cast<double>(m_frameDurations.size());
  if (mean < fast) return 2;
  if (mean > slow) return 1;
  return 0;
}

bool SampleProviderBase::UseFastScaling() { return GetFrameRate() < 30; }

void SampleProviderBase::MarkFrameStart() { m_frameStartTime = SteadyNowNs(); }

void SampleProviderBase::AdjustPacing(double slow, double fast) {
  // Needs MarkFrameStart to have run for this frame. Whole milliseconds are kept, so 12.9 ms
  // counts as 12.
  const auto ms = static_cast<std::int32_t>((SteadyNowNs() - m_frameStartTime) / 1'000'000);
  const std::int32_t result = RecordFrameDuration(ms, slow, fast);
  // Only an exact 30 can drop and only an exact 24 can rise; other rates stay as they are. The gap
  // between the two limits keeps the rate from flipping back and forth.
  if (result == 1 && GetFrameRate() == 30) {
    SetFrameRate(24);
    CameraLog::GetLogger()->info("Performance degradation detected, trying to equalize frames...");
  } else if (result == 2 && GetFrameRate() == 24) {
    SetFrameRate(30);
    CameraLog::GetLogger()->info("Performance improved, restoring standard frame pooling.");
  }
}

LONGLONG SampleProviderBase::TimeToNextFrame() {
  if (!m_clock || !m_clock->m_spClock) return 0;
  MFTIME now = 0;
  if (FAILED(m_clock->m_spClock->GetTime(&now))) return 0;
  // Negative when the frame is late: with a last time of 1,000,000 and a step of 333,333, a now of
  // 1,200,000 gives 133,333 and 1,400,000 gives -66,667.
  return m_clock->lastSampleTime + m_clock->frameStep - now;
}

HRESULT SampleProviderBase::AllocateSample(winrt::com_ptr<IMFSample>& sample) {
  sample = nullptr;
  // The clock is tested too because it is created only after the allocator was initialized; a null
  // clock can mean an allocator that exists but is not ready.
  if (!m_spSampleAllocator || !m_clock) return E_UNEXPECTED;
  return m_spSampleAllocator->AllocateSample(sample.put());
}

HRESULT SampleProviderBase::StampSample(IMFSample* sample) {
  HRESULT hr = sample->SetSampleTime(MFGetSystemTime());
  if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(m_clock ? m_clock->frameStep : 0);
  return hr;
}

}  // namespace orvikCamera::implementation
