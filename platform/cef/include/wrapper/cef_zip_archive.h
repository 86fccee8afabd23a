// The files of a ZIP archive in memory. Keys are the entries' paths in lower case; directories
// and empty entries are skipped. Thread-safe.
#pragma once

#include <map>
#include <mutex>

#include "include/cef_base.h"
#include "include/cef_stream.h"

class CefZipArchive : public virtual CefBaseRefCounted {
 public:
  class File : public virtual CefBaseRefCounted {
   public:
    virtual const unsigned char* GetData() const = 0;
    virtual size_t GetDataSize() const = 0;
    virtual CefRefPtr<CefStreamReader> GetStreamReader() const = 0;
  };
  typedef std::map<CefString, CefRefPtr<File>> FileMap;

  CefZipArchive();
  // Reads the archive from `stream`; returns the number of files loaded. With
  // `overwriteExisting` false an existing key keeps its file. Encrypted entries are read with
  // `password`; an entry that cannot be read is skipped.
  size_t Load(CefRefPtr<CefStreamReader> stream, const CefString& password, bool overwriteExisting);
  void Clear();
  size_t GetFileCount() const;
  // Both compare without case.
  bool HasFile(const CefString& fileName) const;
  CefRefPtr<File> GetFile(const CefString& fileName) const;
  bool RemoveFile(const CefString& fileName);
  size_t GetFiles(FileMap& map) const;

 private:
  mutable std::mutex lock_;
  FileMap contents_;
  IMPLEMENT_REFCOUNTING(CefZipArchive);
};
