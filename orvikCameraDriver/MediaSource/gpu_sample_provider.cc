/*
 * Turns the producer's shared Direct3D textures into media samples. Initialize must succeed first,
 * as it sets up the device, the textures and the video processor. GetSample then takes a record
 * from the dispatcher's queue, and ImportFrame copies or scales that texture into one owned by
 * this provider and returns the buffer at once. The sample is filled from that own copy, on the
 * GPU or through mapped memory as TextureSamples decides, or from the landing texture until a
 * first frame has been imported.
 */
#include "gpu_sample_provider.h"

#include <libyuv.h>
#include <windows.h>

#include <cstring>

#include "camera_log.h"
#include "communication_dispatcher.h"
#include "failure_report.h"
#include "win/handle_object.h"

namespace orvikCamera::implementation {

GPUSampleProvider::GPUSampleProvider(UINT32 width, UINT32 height, IMFMediaType* mediaType,
                                     std::shared_ptr<CommunicationDispatcher> dispatcher)
    : SampleProviderBase(30, width, height, mediaType), m_spDispatcher(std::move(dispatcher)) {
  // I420 has no texture format: its frames are kept in NV12 and converted when a sample is made.
  m_format = (m_subtype == MFVideoFormat_NV12 || m_subtype == MFVideoFormat_I420) ? DXGI_FORMAT_NV12
                                                                                  : DXGI_FORMAT_B8G8R8A8_UNORM;
}

GPUSampleProvider::~GPUSampleProvider() {
  m_spVideoProcessor.reset();
  m_spDXManager.reset();
  m_spDispatcher.reset();
  // The device handle belongs to the manager, so it is closed while the manager is still
  // referenced.
  if (m_spDeviceManager && m_deviceHandle) m_spDeviceManager->CloseDeviceHandle(m_deviceHandle);
  ClearOpened();
  m_spDeviceManager = nullptr;
  m_spStagingTexture = nullptr;
  m_spRenderTargetTexture = nullptr;
  m_spLandingTexture = nullptr;
}

// Decides the delivery path. True means samples carry textures and frames go to the render target;
// false means samples are plain memory and frames end up in the staging texture. I420 takes the
// memory path even when a device manager is present.
bool GPUSampleProvider::TextureSamples() const { return m_spDeviceManager && m_subtype != MFVideoFormat_I420; }

// With a manager, the provider works on the caller's device, so its textures can be copied
// straight into the caller's samples; without one it creates its own device. A failure returns at
// once and leaves the members set so far in place for the destructor to release.
HRESULT GPUSampleProvider::Initialize(IMFDXGIDeviceManager* manager) {
  auto logger = CameraLog::GetLogger();
  logger->info("Initializing gpu client sample provider...");
  m_spDXManager = std::make_shared<DirectX::DXManager>();
  if (manager) {
    m_spDeviceManager.copy_from(manager);
    logger->info("DXGI Manager passed correctly. Extracting directX device...");
    HRESULT hr = m_spDeviceManager->OpenDeviceHandle(&m_deviceHandle);
    if (FAILED(hr)) {
      logger->error("Failed to get shared handle from dxgi device manager: {0}", hr);
      // Keeps the destructor from closing a handle that was never opened.
      m_deviceHandle = nullptr;
      return hr;
    }
    winrt::com_ptr<ID3D11Device> device;
    hr = m_spDeviceManager->GetVideoService(m_deviceHandle, IID_PPV_ARGS(device.put()));
    if (FAILED(hr)) {
      logger->error("Failed to query d3d device from dxgi manager: {0}", hr);
      return hr;
    }
    m_spDXManager->device = device;
    device->GetImmediateContext(m_spDXManager->context.put());
    logger->info("DxManager configured to use external device.");
    if (TextureSamples()) {
      logger->info("Reconfiguring sample allactor for extended capabilities.");
      winrt::com_ptr<IMFVideoSampleAllocatorEx> allocator;
      hr = MFCreateVideoSampleAllocatorEx(IID_PPV_ARGS(allocator.put()));
      if (FAILED(hr)) {
        logger->error("Failed to reconfigure sample allocator ex! Err: {0}", hr);
        return hr;
      }
      hr = allocator->SetDirectXManager(m_spDeviceManager.get());
      if (FAILED(hr)) {
        logger->error("Failed to set dxgiManager for sample allocator ex! Err: {0}", hr);
        return hr;
      }
      winrt::com_ptr<IMFAttributes> attributes;
      hr = MFCreateAttributes(attributes.put(), 3);
      if (FAILED(hr)) {
        logger->error("Failed to create attributes set! Err: {0}", hr);
        return hr;
      }
      hr = attributes->SetUINT32(MF_SA_D3D11_USAGE, D3D11_USAGE_DEFAULT);
      if (FAILED(hr)) {
        logger->error("Failed to set MF_SA_D3D11_USAGE! Err: {0}", hr);
        return hr;
      }
      hr = attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_RENDER_TARGET);
      if (FAILED(hr)) {
        logger->error("Failed to set MF_SA_D3D11_BINDFLAGS! Err: {0}", hr);
        return hr;
      }
      hr = attributes->SetUINT32(MF_SA_D3D11_SHARED, 0);
      if (FAILED(hr)) {
        logger->error("Failed to set MF_SA_D3D11_SHARED! Err: {0}", hr);
        return hr;
      }
      // Ten samples are created up front and ten is also the limit, so a consumer that holds all
      // of them leaves none to allocate.
      hr = allocator->InitializeSampleAllocatorEx(10, 10, attributes.get(), m_spMediaType.get());
      if (FAILED(hr)) {
        logger->error("Failed to initialize sample allocator ex! Err: {0}", hr);
        return hr;
      }
      logger->info("Extended allocator initialized successfully.");
      // The existing allocator is replaced only after the new one is fully initialized.
      m_spSampleAllocator = allocator;
    }
  } else {
    logger->info("No dxgi manager passed. Creating own...");
    const HRESULT hr = m_spDXManager->Initialize();
    // This failure is only logged here; the null device test below ends the call.
    if (FAILED(hr)) logger->error("Failed to initialize DXManager with result: {0}", hr);
  }
  ID3D11Device* device = m_spDXManager->device.get();
  if (!device) {
    logger->error("Failed to get d3d device from dx manager: {0}", E_FAIL);
    return E_FAIL;
  }
  const UINT32 W = GetWidth();
  const UINT32 H = GetHeight();
  // A staging texture can be read by the CPU but cannot be bound to the pipeline, which is why
  // scaled frames are drawn into the render target and then copied here.
  HRESULT hr = m_spDXManager->CreateTexture(W, H, D3D11_CPU_ACCESS_READ, m_format, 0, D3D11_USAGE_STAGING, device,
                                            m_spStagingTexture.put());
  if (FAILED(hr)) {
    logger->error("Failed to create staging texture. HRESULT: {0}", hr);
    return hr;
  }
  logger->info("Staging texture initialized.");
  hr = m_spDXManager->CreateTexture(W, H, 0, m_format, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                                    D3D11_USAGE_DEFAULT, device, m_spRenderTargetTexture.put());
  if (FAILED(hr)) {
    logger->error("Failed to create staging render target texture. HRESULT: {0}", hr);
    return hr;
  }
  logger->info("Render target staging texture initialized.");
  // CPU write access serves the upload of the landing page, and read access lets GetSample map the
  // texture in the memory path.
  hr = m_spDXManager->CreateTexture(W, H, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, m_format, 0,
                                    D3D11_USAGE_STAGING, device, m_spLandingTexture.put());
  if (FAILED(hr)) {
    logger->error("Failed to create landing page texture. HRESULT: {0}", hr);
    return hr;
  }
  logger->info("Landing page texture initialized.");
  logger->info("Initializing Video Processor....");
  m_spVideoProcessor = std::make_shared<DirectX::VideoProcessor>(device);
  if (!m_spVideoProcessor) {
    logger->error("Failed to create video processor!");
    return E_UNEXPECTED;
  }
  logger->info("Video processor created.");
  logger->info("DXManager initialized.");
  logger->info("GPU client sample provider initialized.");
  return S_OK;
}

// Needs Initialize to have run, and expects tightly packed rows in the stream's own format.
HRESULT GPUSampleProvider::UploadLandingPage(const BYTE* frame) {
  if (!frame || !m_spDXManager) return E_FAIL;
  const UINT32 W = GetWidth();
  const UINT32 H = GetHeight();
  if (m_subtype == MFVideoFormat_I420) {
    // The landing frame is I420; the texture holds NV12.
    std::vector<BYTE> nv12(static_cast<size_t>(W) * H + static_cast<size_t>(W) * (H / 2));
    // For 1280x720, U starts at 921600 and V at 921600 + 640 * 360 = 1152000.
    const BYTE* u = frame + static_cast<size_t>(W) * H;
    const BYTE* v = u + static_cast<size_t>(W / 2) * (H / 2);
    libyuv::I420ToNV12(frame, W, u, W / 2, v, W / 2, nv12.data(), W, nv12.data() + static_cast<size_t>(W) * H, W, W, H);
    return m_spDXManager->UploadTexture(nv12.data(), W, m_spLandingTexture.get());
  }
  // NV12 rows are the width in bytes; RGB32 rows four times that.
  const UINT32 pitch = m_format == DXGI_FORMAT_NV12 ? W : W * 4;
  return m_spDXManager->UploadTexture(frame, pitch, m_spLandingTexture.get());
}

// Each entry owns a duplicated handle, which has to be closed by hand; the textures are released
// when the map is cleared.
void GPUSampleProvider::ClearOpened() {
  for (auto& entry : m_opened)
    if (entry.second.own) CloseHandle(entry.second.own);
  m_opened.clear();
}

// hasFrame is left alone, so the last imported picture, held in this provider's own textures, goes
// on showing.
void GPUSampleProvider::ForgetFrames() { ClearOpened(); }

void GPUSampleProvider::Release(const CameraMessage& m) {
  if (m_spDispatcher) m_spDispatcher->SendFrameReleased(m.bufferIndex);
}

// Copies the shared texture of `m` into this provider's texture. Each path through here releases
// the buffer exactly once, so the caller must not release it again. The paths that give up early
// leave hasFrame as it was, and the picture shown before stays.
void GPUSampleProvider::ImportFrame(const CameraMessage& m) {
  auto logger = CameraLog::GetLogger();
  ID3D11Device* device = m_spDXManager ? m_spDXManager->device.get() : nullptr;
  if (!device) {
    logger->error("Failed to open get d3d device. HRESULT: {0}", E_FAIL);
    Release(m);
    return;
  }
  if (!m_spStagingTexture) {
    logger->error("Staging texture is not available. Going for backup buffer.");
    Release(m);
    return;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(m.handle1));
  winrt::com_ptr<ID3D11Texture2D> shared;
  // This value survives only when nothing is cached and there is no device context, and it sends
  // that case into the failure branch below.
  HRESULT hr = static_cast<HRESULT>(0x8007139F);  // ERROR_INVALID_STATE
  if (auto it = m_opened.find(m.handle1); it != m_opened.end()) {
    // Windows may reuse a handle's number for another object once it is closed, so a match on the
    // number alone could show the wrong texture. Comparing with our duplicate, which keeps the
    // original object alive, tells the two apart.
    if (CompareObjectHandles(handle, it->second.own)) {
      shared = it->second.texture;
      hr = S_OK;
    } else {
      CloseHandle(it->second.own);
      m_opened.erase(it);
    }
  }
  if (!shared && m_spDXManager->context) {
    winrt::com_ptr<ID3D11Device1> device1;
    hr = device->QueryInterface(IID_PPV_ARGS(device1.put()));
    if (SUCCEEDED(hr)) hr = device1->OpenSharedResource1(handle, IID_PPV_ARGS(shared.put()));
    HANDLE own = nullptr;
    // If the duplication fails, the texture is still used for this frame but not cached, and it is
    // opened again next time.
    if (SUCCEEDED(hr) &&
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      // A full cache is emptied as a whole; textures still in use simply get opened again when
      // their next record arrives.
      if (m_opened.size() >= kMaxOpened) ClearOpened();
      m_opened[m.handle1] = OpenedTexture{shared, own};
    }
  }
  // Every buffer that cannot be imported still goes back, so that the producer's pool never runs dry.
  if (FAILED(hr)) {
    logger->error("Failed to open shared handle. HRESULT: {0}, handle {1}", hr, static_cast<const void*>(handle));
    Release(m);
    return;
  }
  D3D11_TEXTURE2D_DESC desc{};
  shared->GetDesc(&desc);
  const UINT32 W = GetWidth();
  const UINT32 H = GetHeight();
  // Reconfiguring is limited to a change of size, such as a producer going from 1280x720 to
  // 1920x1080, because the sizes usually stay the same from frame to frame.
  if (m_spVideoProcessor->GetInputWidth() != desc.Width || m_spVideoProcessor->GetInputHeight() != desc.Height ||
      m_spVideoProcessor->GetOutputWidth() != W || m_spVideoProcessor->GetOutputHeight() != H) {
    logger->info("Video processor needs reconfiguration.");
    hr = m_spVideoProcessor->ConfigureVideoProcessor(desc.Width, desc.Height, W, H);
    if (FAILED(hr)) {
      logger->error("Failed to configure video processor with HR: {0}", hr);
      Release(m);
      return;
    }
    logger->info("Video processor reconfigured successfully.");
  }
  ID3D11Texture2D* target = TextureSamples() ? m_spRenderTargetTexture.get() : m_spStagingTexture.get();
  // Equal format and size allow a plain copy; anything else goes through the video processor,
  // which converts and scales.
  if (desc.Format == m_format && desc.Width == W && desc.Height == H) {
    hr = m_spDXManager->CopyTexture(shared.get(), target, true, kKeyedMutexTimeoutMs);
    if (hr == HRESULT_FROM_WIN32(WAIT_TIMEOUT)) {
      // The producer still holds the texture: it goes back uncopied and the last frame stays.
      logger->error("Shared texture of buffer {} stayed locked; frame skipped.", m.bufferIndex);
      Release(m);
      return;
    }
    Release(m);
    hasFrame = true;
    // On the texture path this becomes false, since the frame went to the render target and the
    // staging texture no longer matches it.
    m_stagingCurrent = target == m_spStagingTexture.get();
    return;
  }
  hr = m_spVideoProcessor->Process(shared.get(), m_spRenderTargetTexture.get(), kKeyedMutexTimeoutMs);
  if (FAILED(hr)) {
    logger->error("Video procesor failed to process texture! HR: {0}", hr);
    Release(m);
    return;
  }
  // On the memory path the picture is needed where the CPU can read it, so it moves on from the
  // render target to the staging texture.
  if (!TextureSamples()) {
    m_spDXManager->context->CopyResource(m_spStagingTexture.get(), m_spRenderTargetTexture.get());
    m_stagingCurrent = true;
  }
  Release(m);
  hasFrame = true;
}

// Produces one sample per call whether or not a new frame has arrived: without a record, the last
// imported picture is delivered again.
HRESULT GPUSampleProvider::GetSample(winrt::com_ptr<IMFSample>& sample) {
  CameraMessage m;
  std::memset(&m, 0, sizeof(m));
  if (m_spDispatcher) {
    MessageQueue& queue = m_spDispatcher->GetReceiveQueue();
    // At 30 frames per second one record is taken per call, so frames keep their order. At other
    // rates the queue is emptied: with records for buffers 1, 2 and 3 waiting, 1 and 2 go straight
    // back and 3 is imported.
    if (GetFrameRate() == 30) {
      queue.TryPop(m);
    } else {
      CameraMessage next;
      while (queue.TryPop(next)) {
        if (m.type == FrameBuffer) m_spDispatcher->SendFrameReleased(m.bufferIndex);
        m = next;
      }
    }
  }
  MarkFrameStart();
  // The import comes before the allocation, so the producer gets its buffer back even when no
  // sample can be allocated.
  if (m.type == FrameBuffer) ImportFrame(m);

  HRESULT hr = AllocateSample(sample);
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  winrt::com_ptr<IMFMediaBuffer> buffer;
  hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  const bool showFrame = hasFrame.load();
  if (TextureSamples()) {
    winrt::com_ptr<IMFDXGIBuffer> dxgiBuffer;
    winrt::com_ptr<ID3D11Texture2D> texture;
    hr = buffer->QueryInterface(IID_PPV_ARGS(dxgiBuffer.put()));
    if (SUCCEEDED(hr)) hr = dxgiBuffer->GetResource(IID_PPV_ARGS(texture.put()));
    if (FAILED(hr)) {
      ORVIK_LOG_FAILED("outputBuffer->QueryInterface", hr);
      return hr;
    }
    // The copy stays on the GPU. CopyResource needs both textures to have the same size and a
    // compatible format, which is why imported frames are brought to the stream's size beforehand.
    m_spDXManager->context->CopyResource(texture.get(),
                                         showFrame ? m_spRenderTargetTexture.get() : m_spLandingTexture.get());
  } else {
    winrt::com_ptr<IMF2DBuffer2> buffer2d;
    BYTE* D = nullptr;
    BYTE* start = nullptr;
    LONG P = 0;
    DWORD length = 0;
    hr = buffer->QueryInterface(IID_PPV_ARGS(buffer2d.put()));
    if (SUCCEEDED(hr)) hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &D, &P, &start, &length);
    if (FAILED(hr)) {
      ORVIK_REPORT(hr);
      return hr;
    }
    // A staging texture never filled (a frame imported straight into the render target) is
    // brought up to date first.
    if (showFrame && !m_stagingCurrent) {
      m_spDXManager->context->CopyResource(m_spStagingTexture.get(), m_spRenderTargetTexture.get());
      m_stagingCurrent = true;
    }
    ID3D11Texture2D* source = showFrame ? m_spStagingTexture.get() : m_spLandingTexture.get();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With no flags set, Map waits until the GPU has finished the copies queued into this texture,
    // so the bytes read are complete.
    hr = m_spDXManager->context->Map(source, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
      CameraLog::GetLogger()->error("Failed to map texture. HRESULT: {0}", hr);
      // The sample buffer is already locked at this point and must be unlocked before leaving.
      buffer2d->Unlock2D();
      return hr;
    }
    const auto* S = static_cast<const BYTE*>(mapped.pData);
    const int W = static_cast<int>(GetWidth());
    const int H = static_cast<int>(GetHeight());
    const size_t available = static_cast<size_t>(start + length - D);
    if (m_subtype == MFVideoFormat_I420) {
      // A 1920x1080 frame needs 3110400 bytes. With less room the conversion is skipped, and the
      // sample still goes out.
      if (available >= static_cast<size_t>(W) * H * 3 / 2) {
        BYTE* U = D + static_cast<size_t>(H) * P;
        BYTE* V = U + static_cast<size_t>(P / 2) * (H / 2);
        // The mapped chroma begins after H rows of RowPitch bytes, and the driver may make
        // RowPitch larger than the width.
        libyuv::NV12ToI420(S, mapped.RowPitch, S + static_cast<size_t>(H) * mapped.RowPitch, mapped.RowPitch, D, P, U,
                           P / 2, V, P / 2, W, H);
      }
    } else {
      const size_t n = std::min(available, static_cast<size_t>(GetFrameSize()));
      std::memcpy(D, S, n);
    }
    // The texture has to be unmapped before the GPU can copy the next frame into it.
    m_spDXManager->context->Unmap(source, 0);
    hr = buffer2d->Unlock2D();
    if (FAILED(hr)) {
      ORVIK_REPORT(hr);
      return hr;
    }
  }
  hr = StampSample(sample.get());
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  AdjustPacing(3, 2);
  return S_OK;
}

}  // namespace orvikCamera::implementation
