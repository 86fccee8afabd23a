// The frame providers' base: frame size, rate and subtype, a sample allocator of ten samples, the
// media clock and the pacing between 30 and 24 frames per second.
#pragma once

#include <mfapi.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "media_clock.h"
#include "winrt/base.h"

namespace orvikCamera::implementation {

class SampleProviderBase {
 public:
  virtual ~SampleProviderBase();
  virtual UINT32 GetFrameRate();
  virtual UINT32 GetWidth();
  virtual UINT32 GetHeight();
  virtual std::int64_t GetBitrate();
  virtual std::int64_t GetFrameSize();
  // Fills `sample` with a new sample (whatever it held is released first).
  virtual HRESULT GetSample(winrt::com_ptr<IMFSample>& sample);
  virtual winrt::com_ptr<IMFTimer> RetreiveTimer();
  virtual void SetFrameRate(UINT32 rate);
  // Records one frame's work time; 2 when the mean is below `fast`, 1 when above `slow`, else 0.
  virtual std::int32_t RecordFrameDuration(std::int32_t ms, double slow, double fast);
  virtual bool UseFastScaling();
  virtual void MarkFrameStart();
  virtual void AdjustPacing(double slow, double fast);

  // 100-ns units until the next frame is due; 0 when it cannot tell.
  LONGLONG TimeToNextFrame();
  // The clock, stamped by the media stream before each sample; null when construction failed.
  MediaClock* GetClock() { return m_clock.get(); }
  const GUID& GetSubtype() const { return m_subtype; }

  SampleProviderBase(const SampleProviderBase&) = delete;
  SampleProviderBase& operator=(const SampleProviderBase&) = delete;

 protected:
  SampleProviderBase(UINT32 rate, UINT32 width, UINT32 height, IMFMediaType* mediaType);

  // Takes a sample from the allocator into `sample`; E_UNEXPECTED when construction left none.
  HRESULT AllocateSample(winrt::com_ptr<IMFSample>& sample);
  // Sets the sample's time to now and its duration to the frame step.
  HRESULT StampSample(IMFSample* sample);

  UINT32 m_frameRate;
  UINT32 m_width;
  UINT32 m_height;
  GUID m_subtype{};
  winrt::com_ptr<IMFMediaType> m_spMediaType;
  winrt::com_ptr<IMFVideoSampleAllocatorEx> m_spSampleAllocator;
  std::unique_ptr<MediaClock> m_clock;
  std::deque<std::int32_t> m_frameDurations;
  std::int64_t m_frameStartTime = 0;
};

}  // namespace orvikCamera::implementation
