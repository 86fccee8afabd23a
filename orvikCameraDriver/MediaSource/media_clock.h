// The presentation clock on the system time source that paces a provider's deliveries.
#pragma once

#include <mfapi.h>

#include "winrt/base.h"

namespace orvikCamera::implementation {

class MediaClock {
 public:
  HRESULT Initialize(UINT32 rate);
  void SetFrameStep(UINT32 rate);
  HRESULT Start();
  winrt::com_ptr<IMFTimer> RetreiveTimer();

  ~MediaClock();

  // Presentation-clock time of the last sample request (100-ns units).
  LONGLONG lastSampleTime = 0;
  // Length of one frame (100-ns units).
  LONGLONG frameStep = 0;
  winrt::com_ptr<IMFPresentationClock> m_spClock;
  winrt::com_ptr<IMFPresentationTimeSource> m_spTimeSource;

  static constexpr const char* kReportFile = "MediaClock";
  static constexpr const char* kReportClass = "orvikCamera::implementation::MediaClock::";
};

}  // namespace orvikCamera::implementation
