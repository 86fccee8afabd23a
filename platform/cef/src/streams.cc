// Stream readers, the stream resource handler, the ZIP archive and the resource manager.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "include/base/cef_logging.h"
#include "include/cef_stream.h"
#include "include/wrapper/cef_resource_manager.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "include/wrapper/cef_zip_archive.h"

namespace {

// Serves reads from a private copy of the bytes. The mutex makes each call atomic, but a Seek and
// the Read after it are two calls that another thread can come between.
class DataReader : public CefStreamReader {
 public:
  explicit DataReader(std::string data) : data_(std::move(data)) {}
  // Only whole items are handed out, as with fread: with 10 bytes, position 4 and size 4, (10 - 4)
  // / 4 allows one item, the position moves to 8 and the last 2 bytes stay unread. The test for
  // size 0 keeps that division defined.
  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size == 0) return 0;
    size_t items = std::min(n, (data_.size() - pos_) / size);
    std::memcpy(ptr, data_.data() + pos_, items * size);
    pos_ += items * size;
    return items;
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<int64_t>(pos_)
                                                               : static_cast<int64_t>(data_.size());
    int64_t target = base + offset;
    // The end itself is a legal target, one past it is not: a 10-byte stream accepts 10 and
    // refuses 11 or -1, leaving the position as it was. That keeps data_.size() - pos_ in Read
    // from wrapping around.
    if (target < 0 || target > static_cast<int64_t>(data_.size())) return -1;
    pos_ = static_cast<size_t>(target);
    return 0;
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(pos_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // True as soon as the position reaches the end, so an empty stream is at its end before the
    // first Read; feof in FileReader needs a read that ran into the end.
    return pos_ >= data_.size();
  }
  bool MayBlock() override { return false; }

 private:
  std::mutex mutex_;
  std::string data_;
  size_t pos_ = 0;
  IMPLEMENT_REFCOUNTING(DataReader);
};

// Owns the open FILE and closes it on destruction, so the constructor needs a non-null handle that
// nobody else closes.
class FileReader : public CefStreamReader {
 public:
  explicit FileReader(FILE* f) : file_(f) {}
  ~FileReader() override { std::fclose(file_); }
  size_t Read(void* ptr, size_t size, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::fread(ptr, size, n, file_);
  }
  int Seek(int64_t offset, int whence) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return fseeko(file_, offset, whence);
  }
  int64_t Tell() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ftello(file_);
  }
  int Eof() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::feof(file_) ? 1 : 0;
  }
  bool MayBlock() override { return true; }

 private:
  std::mutex mutex_;
  FILE* file_;
  IMPLEMENT_REFCOUNTING(FileReader);
};

class HandlerReader : public CefStreamReader {
 public:
  explicit HandlerReader(CefRefPtr<CefReadHandler> h) : handler_(h) {}
  size_t Read(void* ptr, size_t size, size_t n) override { return handler_->Read(ptr, size, n); }
  int Seek(int64_t offset, int whence) override { return handler_->Seek(offset, whence); }
  int64_t Tell() override { return handler_->Tell(); }
  int Eof() override { return handler_->Eof(); }
  bool MayBlock() override { return handler_->MayBlock(); }

 private:
  CefRefPtr<CefReadHandler> handler_;
  IMPLEMENT_REFCOUNTING(HandlerReader);
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

class ZipFile : public CefZipArchive::File {
 public:
  explicit ZipFile(std::string data) : data_(std::move(data)) {}
  const unsigned char* GetData() const override { return reinterpret_cast<const unsigned char*>(data_.data()); }
  size_t GetDataSize() const override { return data_.size(); }
  // The reader gets its own copy of the contents and its own position, so several can read one
  // entry at once and outlast its removal from the archive.
  CefRefPtr<CefStreamReader> GetStreamReader() const override { return new DataReader(data_); }

 private:
  std::string data_;
  IMPLEMENT_REFCOUNTING(ZipFile);
};

}  // namespace

CefRefPtr<CefStreamReader> CefStreamReader::CreateForFile(const CefString& fileName) {
  std::string path = fileName.ToString();
  // POSIX takes a backslash as an ordinary character in a name, so dir\a.txt has to be opened as
  // dir/a.txt.
  std::replace(path.begin(), path.end(), '\\', '/');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  return new FileReader(f);
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(void* data, size_t size) {
  // A null pointer with a length is refused. Otherwise the bytes are copied, so the caller may
  // free its buffer as soon as this returns.
  if (!data && size) return nullptr;
  return new DataReader(std::string(static_cast<const char*>(data), size));
}

CefRefPtr<CefStreamReader> CefStreamReader::CreateForHandler(CefRefPtr<CefReadHandler> handler) {
  if (!handler) return nullptr;
  return new HandlerReader(handler);
}

// ---------------------------------------------------------------------------------------------

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type, CefRefPtr<CefStreamReader> stream)
    : status_code_(200), status_text_("OK"), mime_type_(mime_type), stream_(stream) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type, CefResponse::HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code), status_text_(status_text), mime_type_(mime_type),
      header_map_(std::move(header_map)), stream_(stream) {}

bool CefStreamResourceHandler::Open(CefRefPtr<CefRequest>, bool& handle_request, CefRefPtr<CefCallback>) {
  handle_request = true;
  return true;
}

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                                  CefString&) {
  response->SetStatus(status_code_);
  response->SetStatusText(status_text_);
  response->SetMimeType(mime_type_);
  if (!header_map_.empty()) response->SetHeaderMap(header_map_);
  // -1 announces an unknown length, which leaves the end of the body to Read returning false;
  // without a stream the length is known to be 0.
  response_length = stream_ ? -1 : 0;
}

bool CefStreamResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                    CefRefPtr<CefResourceReadCallback>) {
  bytes_read = 0;
  if (!stream_ || bytes_to_read <= 0) return false;
  // With an item size of 1 the result is a byte count. A short read still returns true and reading
  // goes on; a count of 0 ends the body, whether the stream ended or failed.
  size_t n = stream_->Read(data_out, 1, static_cast<size_t>(bytes_to_read));
  bytes_read = static_cast<int>(n);
  return n > 0;
}

// ---------------------------------------------------------------------------------------------

CefZipArchive::CefZipArchive() = default;

// Reads the whole stream into memory, then stores each usable entry under its lower-cased name.
// The result counts what this call stored; entries stored before damage is met stay in the archive
// and are counted.
size_t CefZipArchive::Load(CefRefPtr<CefStreamReader> stream, const CefString& password, bool overwriteExisting) {
  if (!stream) return 0;
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    size_t n = stream->Read(buf, 1, sizeof(buf));
    if (n == 0) break;
    data.append(buf, n);
  }
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  std::string pass = password.ToString();
  if (!pass.empty()) archive_read_add_passphrase(a, pass.c_str());
  if (archive_read_open_memory(a, data.data(), data.size()) != ARCHIVE_OK) {
    LOG(ERROR) << "Not a ZIP archive: " << archive_error_string(a);
    archive_read_free(a);
    return 0;
  }
  size_t count = 0;
  struct archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      LOG(ERROR) << "ZIP archive damaged: " << archive_error_string(a);
      break;
    }
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const char* name = archive_entry_pathname(entry);
    if (!name || !*name || name[std::strlen(name) - 1] == '/') continue;
    std::string contents;
    bool ok = true;
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof(buf));
      if (n == 0) break;
      if (n < 0) {
        ok = false;
        break;
      }
      contents.append(buf, static_cast<size_t>(n));
    }
    // A bad entry costs only itself: its partial contents are dropped and the loop goes on to the
    // next header.
    if (!ok) {
      LOG(WARNING) << "ZIP entry skipped: " << name << ": " << archive_error_string(a);
      continue;
    }
    // Empty files are not stored, so HasFile is false for them.
    if (contents.empty()) continue;
    // Lookups fold case the same way: Img/Logo.PNG is stored as img/logo.png and found under
    // either spelling, and two entries that differ only in case share one key.
    CefString key(Lower(name));
    // Taken per entry, after unpacking, so other threads can look things up during a long load and
    // may see it half done.
    std::lock_guard<std::mutex> lock(lock_);
    // Without overwriting, the first entry under a key wins and later ones are not counted. With
    // it, a replacement is counted again, so loading two entries for one new key returns 2 while
    // GetFileCount grows by 1.
    if (!overwriteExisting && contents_.count(key)) continue;
    contents_[key] = new ZipFile(std::move(contents));
    ++count;
  }
  archive_read_free(a);
  return count;
}

void CefZipArchive::Clear() {
  std::lock_guard<std::mutex> lock(lock_);
  contents_.clear();
}

size_t CefZipArchive::GetFileCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return contents_.size();
}

bool CefZipArchive::HasFile(const CefString& fileName) const {
  std::lock_guard<std::mutex> lock(lock_);
  return contents_.count(CefString(Lower(fileName.ToString()))) > 0;
}

CefRefPtr<CefZipArchive::File> CefZipArchive::GetFile(const CefString& fileName) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = contents_.find(CefString(Lower(fileName.ToString())));
  // The caller gets a reference of its own, so the entry stays usable after RemoveFile or Clear.
  return it == contents_.end() ? nullptr : it->second;
}

bool CefZipArchive::RemoveFile(const CefString& fileName) {
  std::lock_guard<std::mutex> lock(lock_);
  return contents_.erase(CefString(Lower(fileName.ToString()))) > 0;
}

size_t CefZipArchive::GetFiles(FileMap& map) const {
  std::lock_guard<std::mutex> lock(lock_);
  map = contents_;
  return map.size();
}

// ---------------------------------------------------------------------------------------------

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                            CefRefPtr<CefRequest>, CefRefPtr<CefCallback>) {
  CEF_REQUIRE_IO_THREAD();
  return RV_CONTINUE;
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                                     CefRefPtr<CefRequest>) {
  CEF_REQUIRE_IO_THREAD();
  return nullptr;
}

CefResourceManager::~CefResourceManager() {
  // Deleted on the IO thread (CefDeleteOnIOThread), or in place once that thread is gone.
}
