// The COM face of orvikMediaSource: the class factory and the activation object that makes the
// media source.
#pragma once

#include <mfapi.h>

#include <mutex>
#include <utility>

#include "module_objects.h"
#include "winrt/base.h"

namespace orvikCamera::implementation {

// The incomplete type is enough for the com_ptr member below because the constructor, the
// destructor and ReleaseSource are defined in the .cc file, which includes media_source.h. Moving
// one of them inline would need the full class here.
class MediaSource;

// {9812588D-5CE9-4E4C-ABC1-049138D10DCE}
inline constexpr CLSID CLSID_orvikMediaSourceActivate = {
    0x9812588D, 0x5CE9, 0x4E4C, {0xAB, 0xC1, 0x04, 0x91, 0x38, 0xD1, 0x0D, 0xCE}};

// Holds no state that is shared between the objects it makes: every successful CreateInstance
// gives the caller an activation object of its own, with its own attributes and its own source.
class MediaSourceActivateFactory final : public IClassFactory {
 public:
  MediaSourceActivateFactory();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Clears the result pointer first, then turns C++ exceptions into HRESULTs, because an exception
  // must not cross a COM boundary. A failed allocation becomes E_OUTOFMEMORY and anything else
  // E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

 private:
  // Private, so the factory can be deleted by its own Release but not by a user of the class.
  ~MediaSourceActivateFactory() = default;
  ModuleObject m_moduleObject;
  // The creator owns the first reference, so a new factory has to be released once even if nobody
  // asked it for an interface.
  std::atomic<ULONG> m_refCount{1};
  winrt::com_ptr<IUnknown> m_spFreeThreadedMarshaler;
};

// Stands in for a source that does not exist yet: it can carry attributes before the costly part,
// the MediaSource, is made in ActivateObject. IMFActivate derives from IMFAttributes, which is why
// the whole attribute interface has to be implemented here.
class MediaSourceActivate final : public IMFActivate {
 public:
  MediaSourceActivate();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IMFAttributes, forwarded to the inner store.
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) override;
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override;
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override;
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) override;
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) override;
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) override;
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) override;
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) override;
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) override;
  HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) override;
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override;
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override;
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override;
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) override;
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) override;
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) override;
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) override;
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) override;
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) override;
  HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) override;
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override;
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override;
  HRESULT STDMETHODCALLTYPE LockStore() override;
  HRESULT STDMETHODCALLTYPE UnlockStore() override;
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) override;
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override;
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) override;

  // IMFActivate
  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE ShutdownObject() override;
  // Lets go of the source through ReleaseSource, so a later ActivateObject starts with a new one.
  // Calling it with no source held does nothing and still succeeds.
  HRESULT STDMETHODCALLTYPE DetachObject() override;

  static constexpr const char* kReportFile = "MediaSourceActivate";
  static constexpr const char* kReportClass = "orvikCamera::implementation::MediaSourceActivate::";

 private:
  // Releases the source through ReleaseSource as well, so one that never reached a caller is shut
  // down here.
  ~MediaSourceActivate();
  // Creates the inner store on first use (once, also when two first calls meet).
  HRESULT EnsureAttributes();
  // Makes sure of the inner store, then makes one IMFAttributes call on it.
  template <typename Method, typename... Args>
  HRESULT ForwardToAttributes(Method method, Args&&... args) {
    // A store that could not be made ends the call with that error, so the pointer below is not
    // null when it is used.
    const HRESULT hr = EnsureAttributes();
    if (FAILED(hr)) return hr;
    // The lock in EnsureAttributes covers the creation alone and is already free when this call
    // runs. The method is given as a member pointer of IMFAttributes, for example
    // &IMFAttributes::GetCount with its one argument.
    return (m_spAttributes.get()->*method)(std::forward<Args>(args)...);
  }

  // As the first member it is destroyed last, after the store and the source reference are gone.
  ModuleObject m_moduleObject;
  std::atomic<ULONG> m_refCount{1};
  winrt::com_ptr<IUnknown> m_spFreeThreadedMarshaler;
  // Serializes the first creation of m_spAttributes in EnsureAttributes.
  std::mutex m_attributesLock;
  // Null until the first attribute call needs it.
  winrt::com_ptr<IMFAttributes> m_spAttributes;
  // At most one source at a time; a second activation lets go of the first before it stores its
  // own.
  winrt::com_ptr<MediaSource> m_sp_MediaSrc;
  // Whether m_sp_MediaSrc reached a caller; one that never did is shut down when let go, since
  // nobody else can break its cycle with its stream.
  bool m_handedOut = false;
  // Shuts the source down if it was not handed out, drops the reference and clears m_handedOut, so
  // the flag always speaks of the source now held.
  void ReleaseSource();
};

}  // namespace orvikCamera::implementation
