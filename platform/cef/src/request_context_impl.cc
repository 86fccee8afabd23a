// Request contexts: records of their settings; every browser shares one network stack.
#include <mutex>

#include "include/cef_request_context.h"

namespace {

class RequestContextImpl : public CefRequestContext {
 public:
  RequestContextImpl(bool global, CefString cache_path, CefRefPtr<CefRequestContextHandler> handler,
                     const RequestContextImpl* shares)
      : global_(global), cache_path_(std::move(cache_path)), handler_(handler),
        storage_(shares ? shares->storage_ : this) {}
  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override {
    auto* o = dynamic_cast<RequestContextImpl*>(other.get());
    return o && o->storage_ == storage_;
  }
  bool IsGlobal() override { return global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefString GetCachePath() override { return cache_path_; }

 private:
  bool global_;
  CefString cache_path_;
  CefRefPtr<CefRequestContextHandler> handler_;
  const RequestContextImpl* storage_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  static CefRefPtr<CefRequestContext> global = new RequestContextImpl(true, CefString(), nullptr, nullptr);
  return global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) {
  return new RequestContextImpl(false, settings.cache_path, handler, nullptr);
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other, CefRefPtr<CefRequestContextHandler> handler) {
  auto* o = dynamic_cast<RequestContextImpl*>(other.get());
  return new RequestContextImpl(false, other ? other->GetCachePath() : CefString(), handler, o);
}
