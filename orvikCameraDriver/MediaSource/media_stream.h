// The virtual camera's one video stream: paces the frame server's sample requests to the active
// provider's frame step, and switches between the landing picture and the client provider as the
// application side connects and disconnects.
#pragma once

#include <mfapi.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "module_objects.h"
#include "winrt/base.h"

namespace orvikCamera::implementation {

class MediaSource;
class SampleProviderBase;
class LandingPageSampleProvider;
class CPUSampleProvider;
class GPUSampleProvider;
class CommunicationDispatcher;
class CommunicationNotifier;

class MediaStream final : public IMFMediaStream2, public IMFAsyncCallback {
 public:
  MediaStream();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                       const PROPVARIANT* pvValue) override;
  // IMFMediaStream
  HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** ppMediaSource) override;
  HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) override;
  HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* pToken) override;
  // IMFMediaStream2
  HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) override;
  HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE* value) override;
  // IMFAsyncCallback
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) override;

  // Called by the owning source.
  HRESULT Initialize(MediaSource* pSource, DWORD streamId);
  HRESULT Start();
  HRESULT Stop();
  HRESULT Shutdown();

  DWORD m_streamId = 0;
  winrt::com_ptr<IMFAttributes> m_spAttributes;

  static constexpr const char* kReportFile = "MediaStream";
  static constexpr const char* kReportClass = "orvikCamera::implementation::MediaStream::";

 private:
  // What a run releases, dropped only after the stream's lock is let go: disposing an endpoint
  // joins its thread, which may itself be waiting for that lock in a producer callback.
  struct Released;

  ~MediaStream();

  HRESULT _CheckShutdownRequiresLock();
  HRESULT CreateAndDeliverSample(IUnknown* pToken);
  void OnProducerConnected(std::uint64_t run);
  void OnProducerDisconnected(std::uint64_t run);
  void ActivateClientProvider();
  void ReleaseRun(Released& released, bool notifier);
  std::string SessionIdText() const;

  static HRESULT _SetStreamAttributes(IMFAttributes* pAttributeStore, DWORD streamId);
  static HRESULT _SetStreamDescriptorAttributes(IMFStreamDescriptor* pAttributeStore, DWORD streamId);

  ModuleObject m_moduleObject;
  std::atomic<ULONG> m_refCount{1};
  winrt::com_ptr<IUnknown> m_spFreeThreadedMarshaler;

  std::mutex m_lock;
  winrt::com_ptr<MediaSource> m_parent;
  winrt::com_ptr<IMFMediaEventQueue> m_spEventQueue;
  winrt::com_ptr<IMFStreamDescriptor> m_spStreamDesc;
  std::shared_ptr<SampleProviderBase> m_spActiveProvider;
  std::shared_ptr<LandingPageSampleProvider> m_spLandingPageProvider;
  std::shared_ptr<CPUSampleProvider> m_spCPUClientProvider;
  std::shared_ptr<GPUSampleProvider> m_spGPUClientProvider;
  winrt::com_ptr<IMFTimer> m_spTimer;
  std::shared_ptr<CommunicationDispatcher> m_spDispatcher;
  std::shared_ptr<CommunicationNotifier> m_spNotifier;
  winrt::com_ptr<IUnknown> m_spCancelKey;
  bool m_isShutdown = false;
  MF_STREAM_STATE m_streamState = MF_STREAM_STATE_STOPPED;
  GUID m_sessionId{};
  // Counts runs; producer callbacks of an earlier run do nothing.
  std::uint64_t m_run = 0;
};

}  // namespace orvikCamera::implementation
