// Serves the landing picture (bitmap resource 101 of this module), prepared once in the stream's
// size and subtype, at two frames per second.
#pragma once

#include <vector>

#include "sample_provider_base.h"

namespace orvikCamera::implementation {

class LandingPageSampleProvider : public SampleProviderBase {
 public:
  static constexpr UINT kLandingBitmapId = 101;

  LandingPageSampleProvider(UINT32 width, UINT32 height, IMFMediaType* mediaType);

  HRESULT GetSample(winrt::com_ptr<IMFSample>& sample) override;

  // The prepared frame, handed to the client provider.
  const std::vector<BYTE>& GetPreparedFrame() const { return m_preparedFrame; }

  // Loads the bitmap as 32-bit bottom-up rows; false when it is missing or unreadable.
  static bool LoadBitmap(std::vector<BYTE>& out, LONG& width, LONG& height);

  static constexpr const char* kReportFile = "LandingPageSampleProvider";
  static constexpr const char* kReportClass = "orvikCamera::implementation::LandingPageSampleProvider::";

 private:
  std::vector<BYTE> m_preparedFrame;
};

}  // namespace orvikCamera::implementation
