// The Direct3D 11 video processor that converts and scales a shared texture into the GPU
// provider's own texture.
#pragma once

#include <d3d11.h>

#include <cstdint>
#include <memory>

#include "winrt/base.h"

namespace orvikCamera::implementation::DirectX {

class VideoProcessor {
 public:
  // Nothing is set up without a device.
  explicit VideoProcessor(ID3D11Device* device);
  ~VideoProcessor();
  VideoProcessor(const VideoProcessor&) = delete;
  VideoProcessor& operator=(const VideoProcessor&) = delete;

  HRESULT ConfigureVideoProcessor(UINT32 inputWidth, UINT32 inputHeight, UINT32 outputWidth, UINT32 outputHeight);
  // Blits the whole input onto the whole output under the input's keyed mutex (key 0), waiting at
  // most `timeoutMs` for it.
  HRESULT Process(ID3D11Texture2D* input, ID3D11Texture2D* output, DWORD timeoutMs = INFINITE);

  UINT32 GetInputWidth() const { return m_inputWidth; }
  UINT32 GetInputHeight() const { return m_inputHeight; }
  UINT32 GetOutputWidth() const { return m_outputWidth; }
  UINT32 GetOutputHeight() const { return m_outputHeight; }

  static constexpr const char* kReportFile = "VideoProcessor";
  static constexpr const char* kReportClass = "orvikCamera::implementation::DirectX::VideoProcessor::";

 private:
  winrt::com_ptr<ID3D11Device> m_device;
  winrt::com_ptr<ID3D11DeviceContext> m_context;
  winrt::com_ptr<ID3D11VideoContext> m_videoContext;
  winrt::com_ptr<ID3D11VideoProcessorEnumerator> m_enumerator;
  winrt::com_ptr<ID3D11VideoProcessor> m_processor;
  UINT32 m_inputWidth = 0;
  UINT32 m_inputHeight = 0;
  UINT32 m_outputWidth = 0;
  UINT32 m_outputHeight = 0;
};

}  // namespace orvikCamera::implementation::DirectX
