// Request contexts made by CefRequestContext::CreateContext: own cache path and handler, the
// global context's preferences.
#include "include/cef_request_context.h"

namespace {

// Keeps no preferences of its own: reads and writes go to the global context, looked up anew on
// each call. When GetGlobalContext gives null, the calls answer false or null instead of failing.
class RequestContextImpl : public CefRequestContext {
 public:
  RequestContextImpl(CefString cache_path, CefRefPtr<CefRequestContextHandler> handler)
      : cache_path_(std::move(cache_path)), handler_(handler) {}
  bool HasPreference(const CefString& name) override {
    auto g = GetGlobalContext();
    return g && g->HasPreference(name);
  }
  CefRefPtr<CefValue> GetPreference(const CefString& name) override {
    auto g = GetGlobalContext();
    return g ? g->GetPreference(name) : nullptr;
  }
  CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) override {
    auto g = GetGlobalContext();
    return g ? g->GetAllPreferences(include_defaults) : nullptr;
  }
  bool CanSetPreference(const CefString& name) override {
    auto g = GetGlobalContext();
    return g && g->CanSetPreference(name);
  }
  bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
    auto g = GetGlobalContext();
    return g && g->SetPreference(name, value, error);
  }
  // Identity, not equality: two contexts with the same cache path are still different.
  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  bool IsGlobal() override { return false; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefString GetCachePath() override { return cache_path_; }

 private:
  CefString cache_path_;
  CefRefPtr<CefRequestContextHandler> handler_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace

// The handler is told before the caller receives the context, and on the caller's thread. The
// local reference keeps the context alive during that call.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    const CefRequestContextSettings& settings, CefRefPtr<CefRequestContextHandler> handler) {
  CefRefPtr<CefRequestContext> context = new RequestContextImpl(settings.cache_path, handler);
  if (handler) handler->OnRequestContextInitialized(context);
  return context;
}

// Takes over just the cache path of `other`. Its handler is not inherited, so a null `handler`
// gives a context without one, and a null `other` gives an empty path.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other, CefRefPtr<CefRequestContextHandler> handler) {
  CefRefPtr<CefRequestContext> context =
      new RequestContextImpl(other ? other->GetCachePath() : CefString(), handler);
  if (handler) handler->OnRequestContextInitialized(context);
  return context;
}
