/*
 * Scales and converts one texture into another with the Direct3D 11 video processor. The
 * constructor collects the device's interfaces, ConfigureVideoProcessor builds an enumerator and a
 * processor for one pair of sizes, and Process then blits with them as often as needed. Process
 * refuses to run until a configuration has created both objects. Failures come back as an HRESULT
 * and are also reported or logged on the way out.
 */
#include "video_processor.h"

#include "camera_log.h"
#include "failure_report.h"

namespace orvikCamera::implementation::DirectX {

VideoProcessor::VideoProcessor(ID3D11Device* device) {
  if (!device) return;
  m_device.copy_from(device);
  device->GetImmediateContext(m_context.put());
  // The result isn't checked here: if the query fails, m_videoContext stays empty, and both other
  // methods test for that before using it.
  if (m_context) m_context->QueryInterface(IID_PPV_ARGS(m_videoContext.put()));
}

VideoProcessor::~VideoProcessor() {
  m_processor = nullptr;
  m_enumerator = nullptr;
  m_videoContext = nullptr;
  // A device has a single immediate context, so this also resets pipeline state that other code
  // set through it.
  if (m_context) m_context->ClearState();
}

HRESULT VideoProcessor::ConfigureVideoProcessor(UINT32 iw, UINT32 ih, UINT32 ow, UINT32 oh) {
  if (!m_device || !m_context || !m_videoContext) {
    ORVIK_REPORT(E_FAIL);
    return E_FAIL;
  }
  winrt::com_ptr<ID3D11VideoDevice> videoDevice;
  ORVIK_RETURN_IF_FAILED(m_device->QueryInterface(IID_PPV_ARGS(videoDevice.put())), "videoDevice query");

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate = {30, 1};
  content.InputWidth = iw;
  content.InputHeight = ih;
  content.OutputFrameRate = {30, 1};
  content.OutputWidth = ow;
  content.OutputHeight = oh;
  content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_QUALITY;
  // put() expects an empty pointer, so the enumerator of an earlier configuration is released
  // first.
  m_enumerator = nullptr;
  ORVIK_RETURN_IF_FAILED(videoDevice->CreateVideoProcessorEnumerator(&content, m_enumerator.put()),
                         "pD3D11VideoDevice->CreateVideoProcessorEnumerator");

  D3D11_VIDEO_PROCESSOR_CAPS caps{};
  HRESULT hr = m_enumerator->GetVideoProcessorCaps(&caps);
  // The query can succeed and still describe a processor without input streams or stream states,
  // which could not blit anything.
  if (SUCCEEDED(hr) && (caps.MaxInputStreams == 0 || caps.MaxStreamStates == 0)) hr = E_FAIL;
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }

  struct FormatCheck {
    DXGI_FORMAT format;
    UINT flag;
    const char* text;
  };
  // All four checks must pass, whichever formats are blitted later. If NV12 comes back with only
  // the input flag, the second row passes and the fourth fails the configuration.
  const FormatCheck checks[] = {
      {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT, "VideoProcessor is not supporting BGRA as input."},
      {DXGI_FORMAT_NV12, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT, "VideoProcessor is not supporting NV12 as input."},
      {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT, "VideoProcessor is not supporting BGRA as output."},
      {DXGI_FORMAT_NV12, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT, "VideoProcessor is not supporting NV12 as output."},
  };
  for (const FormatCheck& check : checks) {
    UINT flags = 0;
    hr = m_enumerator->CheckVideoProcessorFormat(check.format, &flags);
    if (SUCCEEDED(hr) && !(flags & check.flag)) hr = E_FAIL;
    if (FAILED(hr)) {
      ORVIK_LOG_FAILED(check.text, hr);
      return hr;
    }
  }

  m_processor = nullptr;
  ORVIK_RETURN_IF_FAILED(videoDevice->CreateVideoProcessor(m_enumerator.get(), 0, m_processor.put()),
                         "Creating VideoProcessor");

  // The rectangles cover the whole input and the whole output, so differing sizes scale the
  // picture: 1920x1080 to 1280x720 shrinks it by 1.5 each way. A different aspect ratio stretches
  // it, without borders.
  const RECT source{0, 0, static_cast<LONG>(iw), static_cast<LONG>(ih)};
  const RECT dest{0, 0, static_cast<LONG>(ow), static_cast<LONG>(oh)};
  m_videoContext->VideoProcessorSetStreamFrameFormat(m_processor.get(), 0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
  m_videoContext->VideoProcessorSetStreamOutputRate(m_processor.get(), 0, D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_NORMAL,
                                                    TRUE, nullptr);
  m_videoContext->VideoProcessorSetStreamSourceRect(m_processor.get(), 0, TRUE, &source);
  m_videoContext->VideoProcessorSetStreamDestRect(m_processor.get(), 0, TRUE, &dest);
  m_videoContext->VideoProcessorSetOutputTargetRect(m_processor.get(), TRUE, &dest);
  // Set only at the end, so the getters report the sizes of the last configuration that succeeded.
  m_inputWidth = iw;
  m_inputHeight = ih;
  m_outputWidth = ow;
  m_outputHeight = oh;
  return S_OK;
}

HRESULT VideoProcessor::Process(ID3D11Texture2D* input, ID3D11Texture2D* output, DWORD timeoutMs) {
  // m_device needs no test of its own, because m_videoContext can only be set when there was a
  // device.
  if (!m_videoContext || !input || !output || !m_processor || !m_enumerator) {
    ORVIK_REPORT(E_UNEXPECTED);
    return E_UNEXPECTED;
  }
  winrt::com_ptr<ID3D11VideoDevice> videoDevice;
  HRESULT hr = m_device->QueryInterface(IID_PPV_ARGS(videoDevice.put()));
  winrt::com_ptr<ID3D11VideoProcessorInputView> inputView;
  winrt::com_ptr<ID3D11VideoProcessorOutputView> outputView;
  if (SUCCEEDED(hr)) {
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC inputDesc{0, D3D11_VPIV_DIMENSION_TEXTURE2D, {0, 0}};
    hr = videoDevice->CreateVideoProcessorInputView(input, m_enumerator.get(), &inputDesc, inputView.put());
  }
  if (SUCCEEDED(hr)) {
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC outputDesc{D3D11_VPOV_DIMENSION_TEXTURE2D, {0}};
    hr = videoDevice->CreateVideoProcessorOutputView(output, m_enumerator.get(), &outputDesc, outputView.put());
  }
  winrt::com_ptr<IDXGIKeyedMutex> mutex;
  if (SUCCEEDED(hr) && FAILED(input->QueryInterface(IID_PPV_ARGS(mutex.put())))) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    hr = mutex->AcquireSync(0, timeoutMs);
    // AcquireSync reports a timeout as WAIT_TIMEOUT (0x102), a positive value that SUCCEEDED
    // accepts. Only S_OK may lead to the blit; other success codes are turned into a failing
    // HRESULT below, so callers that test FAILED notice them.
    if (hr == S_OK) {
      D3D11_VIDEO_PROCESSOR_STREAM stream{};
      stream.Enable = TRUE;
      stream.pInputSurface = inputView.get();
      hr = m_videoContext->VideoProcessorBlt(m_processor.get(), outputView.get(), 0, 1, &stream);
      // Released whether or not the blit worked, with hr keeping the blit's result. Key 0 is
      // handed back so that the next AcquireSync(0) can succeed.
      mutex->ReleaseSync(0);
    } else if (SUCCEEDED(hr)) {
      hr = HRESULT_FROM_WIN32(WAIT_TIMEOUT);
    }
  }
  if (hr != S_OK) ORVIK_REPORT(hr);
  return hr;
}

}  // namespace orvikCamera::implementation::DirectX
