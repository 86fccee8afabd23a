/*
 * Hands out the media source in two COM steps: the class factory makes an activation object, and
 * that object makes the source when it is activated. CreateInstance returns a fresh
 * MediaSourceActivate, whose attributes live in a store made on first use. ActivateObject then
 * creates and initializes a MediaSource, keeps one reference to it and gives the caller another.
 * ReleaseSource ends that hold on re-activation, detach and destruction, and m_handedOut tells it
 * whether the source must also be shut down.
 */
#include "media_source_activate.h"

#include "camera_log.h"
#include "failure_report.h"
#include "media_source.h"
#include "query_interface.h"

namespace orvikCamera::implementation {

MediaSourceActivateFactory::MediaSourceActivateFactory() {
  // The marshaler is aggregated with this object as its outer, which lets the factory be used from
  // another apartment without a proxy.
  CoCreateFreeThreadedMarshaler(static_cast<IClassFactory*>(this), m_spFreeThreadedMarshaler.put());
}

HRESULT MediaSourceActivateFactory::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* found = nullptr;
  if (riid == IID_IUnknown || riid == IID_IClassFactory || riid == IID_IAgileObject) {
    found = static_cast<IClassFactory*>(this);
  }
  return FinishQueryInterface(found, riid, m_spFreeThreadedMarshaler.get(), ppv);
}

ULONG MediaSourceActivateFactory::AddRef() { return ++m_refCount; }

ULONG MediaSourceActivateFactory::Release() {
  const ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

HRESULT MediaSourceActivateFactory::CreateInstance(IUnknown*, REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  try {
    auto* activate = new MediaSourceActivate();
    const HRESULT hr = activate->QueryInterface(riid, ppvObject);
    // Drops the reference that came with new. If QueryInterface succeeded, the count goes 1, 2, 1
    // and the caller owns the object; if it failed, the count goes from 1 to 0 and the object is
    // deleted here.
    activate->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT MediaSourceActivateFactory::LockServer(BOOL) { return S_OK; }

MediaSourceActivate::MediaSourceActivate() {
  CoCreateFreeThreadedMarshaler(static_cast<IMFActivate*>(this), m_spFreeThreadedMarshaler.put());
}

MediaSourceActivate::~MediaSourceActivate() {
  m_spAttributes = nullptr;
  ReleaseSource();
}

void MediaSourceActivate::ReleaseSource() {
  // A source that a caller has received may still be in use there, so just the reference is
  // dropped.
  if (m_sp_MediaSrc && !m_handedOut) m_sp_MediaSrc->Shutdown();
  m_sp_MediaSrc = nullptr;
  m_handedOut = false;
}

HRESULT MediaSourceActivate::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* found = nullptr;
  if (riid == IID_IUnknown || riid == IID_IMFActivate || riid == IID_IMFAttributes || riid == IID_IAgileObject) {
    found = static_cast<IMFActivate*>(this);
  }
  return FinishQueryInterface(found, riid, m_spFreeThreadedMarshaler.get(), ppv);
}

ULONG MediaSourceActivate::AddRef() { return ++m_refCount; }

ULONG MediaSourceActivate::Release() {
  const ULONG count = --m_refCount;
  if (count == 0) delete this;
  return count;
}

HRESULT MediaSourceActivate::EnsureAttributes() {
  std::lock_guard lock(m_attributesLock);
  // Tested under the lock, so of two first calls the second finds the finished store and does not
  // replace it.
  if (m_spAttributes) return S_OK;
  ORVIK_RETURN_IF_FAILED(MFCreateAttributes(m_spAttributes.put(), 1), "MFCreateAttributes");
  return S_OK;
}

#include "activate_attributes.inc"

HRESULT MediaSourceActivate::ActivateObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CameraLog::GetLogger()->info("Activating orvikMediaSource...");
  auto* source = new (std::nothrow) MediaSource();
  if (!source) return E_OUTOFMEMORY;
  // Comes after the allocation, so that running out of memory leaves the earlier source in place.
  ReleaseSource();
  // attach adopts the reference from new without adding one. If a step below fails, the source
  // stays here with m_handedOut false, and the next ReleaseSource shuts it down.
  m_sp_MediaSrc.attach(source);
  ORVIK_RETURN_IF_FAILED(m_sp_MediaSrc->Initialize(), "m_sp_MediaSrc->Initialize");
  ORVIK_RETURN_IF_FAILED(m_sp_MediaSrc->QueryInterface(riid, ppv), "m_sp_MediaSrc->QueryInterface");
  // Set only after QueryInterface has succeeded, since before that no caller holds the source.
  m_handedOut = true;
  CameraLog::GetLogger()->info("Activator source activated.");
  return S_OK;
}

HRESULT MediaSourceActivate::ShutdownObject() { return S_OK; }

HRESULT MediaSourceActivate::DetachObject() {
  ReleaseSource();
  return S_OK;
}

}  // namespace orvikCamera::implementation
