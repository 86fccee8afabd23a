// The virtual camera's Media Foundation media source: one stream, its event queue, presentation
// descriptor and sensor profiles; start, stop and shut-down go on to the stream.
#pragma once

#include <ks.h>
#include <mfapi.h>

#include <mutex>

#include "module_objects.h"
#include "winrt/base.h"

namespace orvikCamera::implementation {

class MediaStream;

// A source begins as SourceState_NotInitialized, the default of m_state. The values are fixed by
// hand, so a state printed as a number can be matched with this list.
enum SourceState : std::uint32_t {
  SourceState_NotInitialized = 0,
  SourceState_Stopped = 1,
  SourceState_Started = 2,
  SourceState_Shutdown = 3,
};

// One object answers for four COM interfaces, each with its own IUnknown base, so a plain
// conversion to IUnknown is ambiguous and has to name one of them. IMFMediaSourceEx also brings in
// IMFMediaSource and IMFMediaEventGenerator.
class MediaSource final : public IMFMediaSourceEx,
                          public IMFGetService,
                          public IKsControl,
                          public IMFSampleAllocatorControl {
 public:
  MediaSource();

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
  // IMFMediaSource
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) override;
  HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** ppPresentationDescriptor) override;
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* pPresentationDescriptor, const GUID* pguidTimeFormat,
                                  const PROPVARIANT* pvarStartPosition) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  // The stream keeps a counted reference to its source until the stream's own Shutdown. Letting go
  // of the last outside reference is therefore not enough to free the pair; the shut-down has to
  // break the cycle first.
  HRESULT STDMETHODCALLTYPE Shutdown() override;
  // IMFMediaSourceEx
  HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** ppAttributes) override;
  HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD dwStreamIdentifier, IMFAttributes** ppAttributes) override;
  // MediaStream::Start takes the GPU path if m_spDxgiManager is set at that moment and the CPU
  // path if it is null. The choice holds for the whole run, so a manager that arrives later counts
  // from the next Start.
  HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* pManager) override;
  // IMFGetService
  HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;
  // IKsControl
  HRESULT STDMETHODCALLTYPE KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData,
                                       ULONG DataLength, ULONG* BytesReturned) override;
  HRESULT STDMETHODCALLTYPE KsMethod(PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
                                     ULONG* BytesReturned) override;
  HRESULT STDMETHODCALLTYPE KsEvent(PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
                                    ULONG* BytesReturned) override;
  // IMFSampleAllocatorControl
  HRESULT STDMETHODCALLTYPE SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown* pAllocator) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorUsage(DWORD dwOutputStreamID, DWORD* pdwInputStreamID,
                                              MFSampleAllocatorUsage* peUsage) override;

  // MediaSourceActivate::ActivateObject calls this straight after construction and before it asks
  // for an interface. A failure goes back to the caller, who then gets no pointer to the source.
  HRESULT Initialize();

  // Read by the stream when it starts.
  winrt::com_ptr<IMFDXGIDeviceManager> m_spDxgiManager;
  // Handed to CommunicationDispatcher::Create at each start of the stream, together with the
  // choice between CPU and GPU path.
  UINT32 m_adapterId = 0;

  static constexpr const char* kReportFile = "MediaSource";
  static constexpr const char* kReportClass = "orvikCamera::implementation::MediaSource::";

 private:
  // Private, so that the object ends through its reference count; an instance on the stack or a
  // delete from outside does not compile.
  ~MediaSource();

  HRESULT _CheckShutdownRequiresLock();
  HRESULT _CreateSourceAttributes();
  HRESULT _GetMediaStreamById(DWORD id, MediaStream** stream);
  HRESULT _ValidatePresentationDescriptor(IMFPresentationDescriptor* pd);
  HRESULT _GetStreamDescriptorByStreamId(DWORD id, DWORD* index, bool* selected, IMFStreamDescriptor** descriptor);
  void FreeStreamList();

  // Declared first and so destroyed last, after the com_ptr members below have let go of their
  // objects.
  ModuleObject m_moduleObject;
  // Starts at one: the code that calls new already owns a reference and must adopt or release it,
  // not add another.
  std::atomic<ULONG> m_refCount{1};
  winrt::com_ptr<IUnknown> m_spFreeThreadedMarshaler;

  // A std::mutex is not recursive, so a method that holds it must not call one that locks it
  // again.
  std::mutex m_lock;
  SourceState m_state = SourceState_NotInitialized;
  winrt::com_ptr<IMFMediaEventQueue> m_spEventQueue;
  winrt::com_ptr<IMFPresentationDescriptor> m_spPresentationDescriptor;
  winrt::com_ptr<IMFAttributes> m_spAttributes;
  // A plain array of plain pointers: unlike the com_ptr members, it releases nothing by itself
  // when the source is destroyed.
  MediaStream** m_streamList = nullptr;
  DWORD m_streamListCount = 0;
  DWORD m_streamCount = 1;
};

}  // namespace orvikCamera::implementation
