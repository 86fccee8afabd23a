// Media Foundation object interfaces of the stand-in: attributes, media types, buffers, samples,
// events, event generators and queues, asynchronous callbacks and results, activation.
#pragma once

#include <objbase.h>

#include "mf/guid.h"

using REFPROPVARIANT = const PROPVARIANT&;
using MediaEventType = DWORD;
using MFTIME = LONGLONG;

// Each value equals the PROPVARIANT type tag of the data, so an item's vt can be compared with it
// directly. A blob combines two tags: 0x1000 | 0x11 = 0x1011.
enum MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// Says which store's items must be found equal in the other. If ours holds size and rate and
// theirs only the same size, OUR_ITEMS and ALL_ITEMS fail, while THEIR_ITEMS, INTERSECTION and
// SMALLER match.
enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// A typed key-value store, and the base of media types, samples, events, activation objects and
// descriptors. The typed getters do not convert: reading a UINT64 item with GetUINT32 is an error,
// so reader and writer must agree on the type of each key.
struct IMFAttributes : IUnknown {
  ORVIK_MF_IID(IUnknown, 1)
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                            BOOL* pbResult) = 0;
  // A missing key is reported by a failure code, so a caller with a default value has to test the
  // HRESULT rather than the output.
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
  // The length leaves out the terminating null, while GetString's cchBufSize includes it: a string
  // of 4 characters needs a buffer of 5.
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey, UINT32* pcchLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                                              UINT32* pcchLength) = 0;
  // The caller owns the returned memory and frees it with CoTaskMemFree; the same goes for
  // GetAllocatedBlob.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue,
                                                       UINT32* pcchLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize,
                                            UINT32* pcbBlobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) = 0;
  // Queries the stored object for riid, so it can fail although the key exists; on success the
  // caller holds a new reference.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, REFPROPVARIANT Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey, LPCWSTR wszValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
  // Pair with UnlockStore on all paths, including failures. The lock is for groups of calls that
  // must see one state, such as GetCount followed by a GetItemByIndex loop, where a change by
  // another thread would shift the indexes.
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) = 0;

 protected:
  // Not reachable through an interface pointer, which leaves Release as the way for clients to
  // give an object up.
  ~IMFAttributes() = default;
};

// A format description made of attributes such as MF_MT_SUBTYPE and MF_MT_FRAME_SIZE. SUCCEEDED is
// true for both results of IsEqual, so a test for full equality has to compare with S_OK.
struct IMFMediaType : IMFAttributes {
  ORVIK_MF_IID(IMFAttributes, 2)
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
  // Compares the type's items with another type's; S_OK when all match, else S_FALSE.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) = 0;

 protected:
  ~IMFMediaType() = default;
};

// One block of bytes. The pointer from Lock is valid only until Unlock, so the two calls must be
// paired.
struct IMFMediaBuffer : IUnknown {
  ORVIK_MF_IID(IUnknown, 3)
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) = 0;
  // Writing through the locked pointer does not change the length, so a producer sets it after
  // filling the buffer. An NV12 frame of 1920x1080 uses 1920 * 1080 * 3 / 2 = 3110400 bytes.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

// Access by rows for images with padding. Row y starts at scanline 0 plus y times the pitch; the
// pitch can exceed the visible width and is negative for bottom-up images, so do not compute it
// from the width.
struct IMF2DBuffer : IUnknown {
  ORVIK_MF_IID(IUnknown, 4)
  virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0, LONG* plPitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
  // Usable only while the buffer is locked by Lock2D, because it returns the address of that lock.
  virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* pfIsContiguous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) = 0;
  // Removes row padding: NV12 rows of 1920 bytes with a pitch of 2048 come out as 1920 bytes each.
  // Size the destination with GetContiguousLength.
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) = 0;

 protected:
  ~IMF2DBuffer() = default;
};

enum MF2DBuffer_LockFlags {
  // A mask over the access bits, equal to Read | Write; it is for extracting the mode and is not a
  // mode of its own.
  MF2DBuffer_LockFlags_LockTypeMask = 0x3,
  MF2DBuffer_LockFlags_Read = 0x1,
  MF2DBuffer_LockFlags_Write = 0x2,
  MF2DBuffer_LockFlags_ReadWrite = 0x3,
};

// Adds locking with a stated access, which lets a GPU-backed buffer skip copies it does not need.
// Lock2DSize also returns the start and length of the whole memory, so callers can check row
// addresses; with a negative pitch, scanline 0 is not at that start.
struct IMF2DBuffer2 : IMF2DBuffer {
  ORVIK_MF_IID(IMF2DBuffer, 5)
  virtual HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags lockFlags, BYTE** ppbScanline0,
                                               LONG* plPitch, BYTE** ppbBufferStart,
                                               DWORD* pcbBufferLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* pDestBuffer) = 0;

 protected:
  ~IMF2DBuffer2() = default;
};

// An ordered list of buffers with a time, a duration and attributes such as
// MFSampleExtension_Token. The buffers are shared by reference, so holding a sample also holds its
// memory, and for an allocator's sample keeps it out of the pool.
struct IMFSample : IMFAttributes {
  ORVIK_MF_IID(IMFAttributes, 6)
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) = 0;
  // Times are in 100-nanosecond units. The call fails when no time was set, so a sample without a
  // time can be told from one at time 0.
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
  // At 30 frames per second this is 10000000 / 30 = 333333 units; the lost fraction adds up if
  // times are built by summing durations.
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
  // With several buffers this joins the data into one, which costs a copy. Code that only wants
  // the first buffer and no change uses GetBufferByIndex.
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;

 protected:
  ~IMFSample() = default;
};

// Declared ahead because IMFAsyncCallback::Invoke names the type before its definition.
struct IMFAsyncResult;

struct IMFAsyncCallback : IUnknown {
  ORVIK_MF_IID(IUnknown, 7)
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) = 0;
  // Runs on a work-queue thread, so it must guard state shared with other threads and return soon;
  // a long wait here delays other callbacks on that queue.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) = 0;

 protected:
  ~IMFAsyncCallback() = default;
};

struct IMFAsyncResult : IUnknown {
  ORVIK_MF_IID(IUnknown, 8)
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) = 0;
  // The returned HRESULT is the outcome of the asynchronous operation, set by SetStatus, not the
  // success of this call.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
  // The pointer is borrowed: do not release it, and do not use it after the result is gone unless
  // a reference is added.
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;

 protected:
  ~IMFAsyncResult() = default;
};

struct IMFMediaEvent : IMFAttributes {
  ORVIK_MF_IID(IMFAttributes, 9)
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) = 0;
  // Two codes are involved: the return value says whether the read worked, and *phrStatus says
  // whether the operation behind the event did. Check both.
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

// Without this flag GetEvent blocks until an event arrives; with it an empty queue gives an error
// at once.
#define MF_EVENT_FLAG_NO_WAIT 0x00000001

struct IMFMediaEventGenerator : IUnknown {
  ORVIK_MF_IID(IUnknown, 10)
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  // Requests one event. The callback's Invoke passes its result to EndGetEvent to take the event,
  // then calls BeginGetEvent again for the next one. Only one request may be pending at a time.
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus, const PROPVARIANT* pvValue) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

// Holds the events for an object that implements IMFMediaEventGenerator; the object forwards its
// own event methods here. The queue derives from IUnknown, so it cannot itself be passed where a
// generator is expected.
struct IMFMediaEventQueue : IUnknown {
  ORVIK_MF_IID(IUnknown, 11)
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType,
                                                       HRESULT hrStatus, const PROPVARIANT* pvValue) = 0;
  // Wraps an object as the event's value. It suits events such as MENewStream and MEMediaSample,
  // whose value is a stream or a sample.
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType,
                                                       HRESULT hrStatus, IUnknown* pUnk) = 0;
  // Releases every waiter with MF_E_SHUTDOWN; every later call fails with it.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaEventQueue() = default;
};

// Stands for an object that can be created later, with attributes readable beforehand.
// ActivateObject creates it, and ShutdownObject ends what was created, so the activation object
// has to remember it.
struct IMFActivate : IMFAttributes {
  ORVIK_MF_IID(IMFAttributes, 12)
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;

 protected:
  ~IMFActivate() = default;
};

// Media event types used by media sources and streams.
enum : MediaEventType {
  MEUnknown = 0,
  MEError = 1,
  MESourceStarted = 201,
  MEStreamStarted = 202,
  MESourceSeeked = 203,
  MEStreamSeeked = 204,
  // MENewStream carries a stream seen for the first time, MEUpdatedStream one already announced. A
  // client that attached to the stream at the first event must not attach again at the second.
  MENewStream = 205,
  MEUpdatedStream = 206,
  MESourceStopped = 207,
  MEStreamStopped = 208,
  MESourcePaused = 209,
  MEStreamPaused = 210,
  MEEndOfPresentation = 211,
  MEEndOfStream = 212,
  // Sent by a stream in answer to RequestSample; the event's value is the IMFSample.
  MEMediaSample = 213,
};

// Set from the kIid of the interface, so a changed number in ORVIK_MF_IID reaches both forms once
// all modules are rebuilt.
inline constexpr IID IID_IMFAttributes = IMFAttributes::kIid;
inline constexpr IID IID_IMFMediaType = IMFMediaType::kIid;
inline constexpr IID IID_IMFMediaBuffer = IMFMediaBuffer::kIid;
inline constexpr IID IID_IMF2DBuffer = IMF2DBuffer::kIid;
inline constexpr IID IID_IMF2DBuffer2 = IMF2DBuffer2::kIid;
inline constexpr IID IID_IMFSample = IMFSample::kIid;
inline constexpr IID IID_IMFAsyncCallback = IMFAsyncCallback::kIid;
inline constexpr IID IID_IMFAsyncResult = IMFAsyncResult::kIid;
inline constexpr IID IID_IMFMediaEvent = IMFMediaEvent::kIid;
inline constexpr IID IID_IMFMediaEventGenerator = IMFMediaEventGenerator::kIid;
inline constexpr IID IID_IMFMediaEventQueue = IMFMediaEventQueue::kIid;
inline constexpr IID IID_IMFActivate = IMFActivate::kIid;
