// IStream over memory, as SHCreateMemStream gives it (for the drawing stand-ins).
#pragma once

#include <unknwn.h>

#define STREAM_SEEK_SET 0
#define STREAM_SEEK_CUR 1
#define STREAM_SEEK_END 2

struct IStream : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x0000000c, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;

 protected:
  ~IStream() = default;
};

// A stream holding a copy of the bytes; null when `pInit` is null and `cbInit` is not 0.
IStream* SHCreateMemStream(const BYTE* pInit, UINT cbInit);
