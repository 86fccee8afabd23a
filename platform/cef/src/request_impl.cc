// CefRequest, CefResponse and post data: plain records guarded by a lock.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "include/cef_request.h"
#include "include/cef_response.h"
#include "request_impl.h"

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from `y`
// as `x` has. The lambda takes unsigned char since std::tolower is undefined for the negative
// values a plain char can hold.
bool SameName(const CefString& a, const CefString& b) {
  std::string x = a.ToString(), y = b.ToString();
  return x.size() == y.size() &&
         std::equal(x.begin(), x.end(), y.begin(), [](unsigned char p, unsigned char q) {
           return std::tolower(p) == std::tolower(q);
         });
}

// Header names compare without regard to case; the first match counts.
template <typename Map>
CefString FindHeader(const Map& headers, const CefString& name) {
  // The scan is linear because the map's own lookup need not ignore case. A missing header and one
  // with an empty value both come back as an empty string.
  for (auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return CefString();
}

// Changes the first match and keeps the spelling of its name: with `Accept: a` stored, putting
// `accept` as `b` leaves `Accept: b` when `overwrite` is true and `Accept: a` when it is false.
// Without a match the pair is added whatever `overwrite` says.
template <typename Map>
void PutHeader(Map& headers, const CefString& name, const CefString& value, bool overwrite) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (SameName(it->first, name)) {
      if (overwrite) it->second = value;
      return;
    }
  }
  headers.emplace(name, value);
}

// The lock of a record whose fields are read and written whole.
class FieldLock {
 public:
  // Returns a copy made while the lock is held, so the caller never holds a reference into a field
  // that another thread may be writing.
  template <typename T>
  T Read(const T& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  template <typename T, typename V>
  void Write(T& field, const V& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = value;
  }
  // For work that touches a field in place or several fields at once. The mutex is not recursive:
  // calling Read or Write while holding it would hang.
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
};

// type_ says which of bytes_ and file_ has meaning. The setters change the type and clear the
// other field under one lock, so an element does not carry both a file and bytes.
class PostDataElementImpl : public CefPostDataElement {
 public:
  bool IsReadOnly() override { return false; }
  void SetToEmpty() override {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = PDE_TYPE_EMPTY;
    bytes_.clear();
    file_.clear();
  }
  void SetToFile(const CefString& fileName) override {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = PDE_TYPE_FILE;
    file_ = fileName;
    bytes_.clear();
  }
  // The bytes are copied, so the caller may free its buffer afterwards.
  void SetToBytes(size_t size, const void* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = PDE_TYPE_BYTES;
    bytes_.assign(static_cast<const char*>(bytes), size);
    file_.clear();
  }
  cef_postdataelement_type_t GetType() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
  }
  CefString GetFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
  }
  size_t GetBytesCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
  }
  // Copies no more than fits and returns the number copied: 10 stored bytes and a buffer of 4 give
  // 4. The count from GetBytesCount is taken under a separate lock, so another thread can change
  // the content in between.
  size_t GetBytes(size_t size, void* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = std::min(size, bytes_.size());
    if (n) std::memcpy(bytes, bytes_.data(), n);
    return n;
  }

 private:
  std::mutex mutex_;
  cef_postdataelement_type_t type_ = PDE_TYPE_EMPTY;
  std::string bytes_;
  CefString file_;
  IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

// The lock covers the list, not the elements. GetElements hands out references to the same
// elements, so a change made through one of them shows in this post data too.
class PostDataImpl : public CefPostData {
 public:
  bool IsReadOnly() override { return false; }
  bool HasExcludedElements() override { return false; }
  size_t GetElementCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return elements_.size();
  }
  void GetElements(ElementVector& elements) override {
    std::lock_guard<std::mutex> lock(mutex_);
    elements = elements_;
  }
  // Matches by pointer, not by content, and removes one occurrence. AddElement accepts the same
  // element twice, so a second copy can remain.
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(elements_.begin(), elements_.end(), element);
    if (it == elements_.end()) return false;
    elements_.erase(it);
    return true;
  }
  bool AddElement(CefRefPtr<CefPostDataElement> element) override {
    if (!element) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    elements_.push_back(element);
    return true;
  }
  void RemoveElements() override {
    std::lock_guard<std::mutex> lock(mutex_);
    elements_.clear();
  }

 private:
  std::mutex mutex_;
  ElementVector elements_;
  IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// Atomic because requests can be created on different threads; the increment gives each one a
// different identifier, starting at 1.
std::atomic<uint64_t> g_request_ids{1};

// Most fields go through lock_, and flags_ is atomic on its own. The two types and the identifier
// are read without a lock, which holds only as long as they are set before the request is shared,
// as MakeRequest does.
class RequestImpl : public CefRequest {
 public:
  bool IsReadOnly() override { return false; }
  CefString GetURL() override { return lock_.Read(url_); }
  void SetURL(const CefString& url) override { lock_.Write(url_, url); }
  CefString GetMethod() override { return lock_.Read(method_); }
  void SetMethod(const CefString& method) override { lock_.Write(method_, method); }
  void SetReferrer(const CefString& referrer_url, int) override {
    lock_.Write(referrer_, referrer_url);
  }
  CefString GetReferrerURL() override { return lock_.Read(referrer_); }
  CefRefPtr<CefPostData> GetPostData() override { return lock_.Read(post_data_); }
  void SetPostData(CefRefPtr<CefPostData> postData) override { lock_.Write(post_data_, postData); }
  void GetHeaderMap(HeaderMap& headerMap) override { headerMap = lock_.Read(headers_); }
  void SetHeaderMap(const HeaderMap& headerMap) override { lock_.Write(headers_, headerMap); }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard<std::mutex> lock(lock_.mutex());
    return FindHeader(headers_, name);
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    std::lock_guard<std::mutex> lock(lock_.mutex());
    PutHeader(headers_, name, value, overwrite);
  }
  // Assigns the fields directly under a single lock. Calling SetURL and the other setters here
  // would lock the same mutex again and hang.
  void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
           const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(lock_.mutex());
    url_ = url;
    method_ = method;
    post_data_ = postData;
    headers_ = headerMap;
  }
  int GetFlags() override { return flags_; }
  void SetFlags(int flags) override { flags_ = flags; }
  CefString GetFirstPartyForCookies() override { return lock_.Read(first_party_); }
  void SetFirstPartyForCookies(const CefString& url) override { lock_.Write(first_party_, url); }
  cef_resource_type_t GetResourceType() override { return resource_type_; }
  cef_transition_type_t GetTransitionType() override { return transition_; }
  uint64_t GetIdentifier() override { return id_; }

  // Public because CefRequest offers getters but no setters for them here; MakeRequest fills them
  // in through the concrete class.
  cef_resource_type_t resource_type_ = RT_SUB_RESOURCE;
  cef_transition_type_t transition_ = TT_EXPLICIT;

 private:
  FieldLock lock_;
  CefString url_;
  CefString method_ = CefString("GET");
  CefString referrer_;
  CefString first_party_;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  std::atomic<int> flags_{0};
  uint64_t id_ = g_request_ids++;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// A new response has status 0 and ERR_NONE. FillFromResponse in the resource loader reads a status
// of 0 as 200, so a handler need not set one.
class ResponseImpl : public CefResponse {
 public:
  bool IsReadOnly() override { return false; }
  cef_errorcode_t GetError() override { return lock_.Read(error_); }
  void SetError(cef_errorcode_t error) override { lock_.Write(error_, error); }
  int GetStatus() override { return lock_.Read(status_); }
  void SetStatus(int status) override { lock_.Write(status_, status); }
  CefString GetStatusText() override { return lock_.Read(status_text_); }
  void SetStatusText(const CefString& statusText) override {
    lock_.Write(status_text_, statusText);
  }
  CefString GetMimeType() override { return lock_.Read(mime_); }
  void SetMimeType(const CefString& mimeType) override { lock_.Write(mime_, mimeType); }
  CefString GetCharset() override { return lock_.Read(charset_); }
  void SetCharset(const CefString& charset) override { lock_.Write(charset_, charset); }
  CefString GetHeaderByName(const CefString& name) override {
    std::lock_guard<std::mutex> lock(lock_.mutex());
    return FindHeader(headers_, name);
  }
  void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite) override {
    std::lock_guard<std::mutex> lock(lock_.mutex());
    PutHeader(headers_, name, value, overwrite);
  }
  void GetHeaderMap(HeaderMap& headerMap) override { headerMap = lock_.Read(headers_); }
  void SetHeaderMap(const HeaderMap& headerMap) override { lock_.Write(headers_, headerMap); }
  CefString GetURL() override { return lock_.Read(url_); }
  void SetURL(const CefString& url) override { lock_.Write(url_, url); }

 private:
  FieldLock lock_;
  cef_errorcode_t error_ = ERR_NONE;
  int status_ = 0;
  CefString status_text_;
  CefString mime_;
  CefString charset_;
  CefString url_;
  HeaderMap headers_;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() { return new PostDataElementImpl(); }
CefRefPtr<CefPostData> CefPostData::Create() { return new PostDataImpl(); }
CefRefPtr<CefRequest> CefRequest::Create() { return new RequestImpl(); }
CefRefPtr<CefResponse> CefResponse::Create() { return new ResponseImpl(); }

namespace cef_page {
// Works on the concrete class to reach the two type fields, and sets them before anyone else has
// the pointer. The method is not touched, so the initial GET of RequestImpl stands.
CefRefPtr<CefRequest> MakeRequest(const std::string& url, cef_resource_type_t type,
                                  cef_transition_type_t transition) {
  CefRefPtr<RequestImpl> r = new RequestImpl();
  r->SetURL(url);
  r->resource_type_ = type;
  r->transition_ = transition;
  return r.get();
}
}  // namespace cef_page
