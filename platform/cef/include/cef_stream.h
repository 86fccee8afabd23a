// Byte streams for reading.
#pragma once

#include <cstdint>
#include <cstdio>

#include "include/cef_base.h"

class CefReadHandler : public virtual CefBaseRefCounted {
 public:
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};

class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  // Null when the file cannot be opened. Windows-form paths ("\") are accepted.
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& fileName);
  // The reader keeps its own copy of the data.
  static CefRefPtr<CefStreamReader> CreateForData(void* data, size_t size);
  static CefRefPtr<CefStreamReader> CreateForHandler(CefRefPtr<CefReadHandler> handler);

  // Reads up to n items of `size` bytes; returns the number of whole items read.
  virtual size_t Read(void* ptr, size_t size, size_t n) = 0;
  // SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
  virtual int Seek(int64_t offset, int whence) = 0;
  virtual int64_t Tell() = 0;
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};
