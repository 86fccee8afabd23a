// Browsers and their hosts.
#pragma once

#include <vector>

#include "include/cef_base.h"
#include "include/cef_frame.h"
#include "include/cef_image.h"
#include "include/cef_request_context.h"
#include "include/cef_ssl_info.h"
#include "include/cef_values.h"
#include "include/internal/cef_settings.h"
#include "include/internal/cef_page_types.h"
#include "include/internal/cef_win.h"

class CefBrowserHost;
class CefClient;

// The result of CefBrowserHost::DownloadImage, on the UI thread.
class CefDownloadImageCallback : public virtual CefBaseRefCounted {
 public:
  // `image` is null when the download failed or the data was no image.
  virtual void OnDownloadImageFinished(const CefString& image_url, int http_status_code,
                                       CefRefPtr<CefImage> image) = 0;
};

// One browser. The renderer side has its own CefBrowser objects (without a host).
class CefBrowser : public virtual CefBaseRefCounted {
 public:
  // False after the browser closed.
  virtual bool IsValid() = 0;
  // Browser side only; null in the renderer.
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;
  virtual void ReloadIgnoreCache() = 0;
  virtual void StopLoad() = 0;
  // Unique in the process (browser and renderer side agree), from 1.
  virtual int GetIdentifier() = 0;
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
  virtual bool IsPopup() = 0;
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;
  virtual CefRefPtr<CefFrame> GetFrameByIdentifier(const CefString& identifier) = 0;
  virtual CefRefPtr<CefFrame> GetFrameByName(const CefString& name) = 0;
  virtual size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<CefString>& identifiers) = 0;
  virtual void GetFrameNames(std::vector<CefString>& names) = 0;
};

class CefNavigationEntry : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetDisplayURL() = 0;
  virtual CefString GetOriginalURL() = 0;
  virtual CefString GetTitle() = 0;
  virtual cef_transition_type_t GetTransitionType() = 0;
  virtual bool HasPostData() = 0;
  virtual int GetHttpStatusCode() = 0;
  virtual CefRefPtr<CefSSLStatus> GetSSLStatus() = 0;
};

// The browser process's handle of a browser. UI thread unless noted.
class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Creates a browser asynchronously on the UI thread (any thread may call).
  static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefString& url, const CefBrowserSettings& settings,
                            CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);
  // Creates a browser at once; UI thread only.
  static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                 CefRefPtr<CefClient> client,
                                                 const CefString& url,
                                                 const CefBrowserSettings& settings,
                                                 CefRefPtr<CefDictionaryValue> extra_info,
                                                 CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Asks to close: DoClose, then OnBeforeClose. `force_close` skips the page's unload handling.
  virtual void CloseBrowser(bool force_close) = 0;
  // True when the browser may close now (it is closed or has started closing); otherwise starts
  // the close and returns false.
  virtual bool TryCloseBrowser() = 0;
  virtual bool IsReadyToBeClosed() = 0;
  virtual void SetFocus(bool focus) = 0;
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefWindowHandle GetOpenerWindowHandle() = 0;
  virtual int GetOpenerIdentifier() = 0;
  virtual bool HasView() = 0;
  virtual CefRefPtr<CefClient> GetClient() = 0;
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double zoomLevel) = 0;
  virtual void ShowDevTools(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
  virtual void CloseDevTools() = 0;
  virtual bool HasDevTools() = 0;
  // Recorded; returns the message id (a new one when `message_id` is 0).
  virtual int ExecuteDevToolsMethod(int message_id, const CefString& method,
                                    CefRefPtr<CefDictionaryValue> params) = 0;
  virtual CefRefPtr<CefNavigationEntry> GetVisibleNavigationEntry() = 0;
  // Fetches and decodes an image through the browser's request handling; images larger than
  // `max_image_size` (when not 0) are scaled down to fit it.
  virtual void DownloadImage(const CefString& image_url, bool is_favicon, uint32_t max_image_size,
                             bool bypass_cache, CefRefPtr<CefDownloadImageCallback> callback) = 0;
  virtual void SetAccessibilityState(cef_state_t accessibility_state) = 0;
  virtual void WasResized() = 0;
  virtual void WasHidden(bool hidden) = 0;
  virtual void NotifyScreenInfoChanged() = 0;
  virtual void Invalidate(int type) = 0;
  virtual void NotifyMoveOrResizeStarted() = 0;
  virtual void SetAudioMuted(bool mute) = 0;
  virtual bool IsAudioMuted() = 0;
  virtual bool IsFullscreen() = 0;
  virtual void ExitFullscreen(bool will_cause_resize) = 0;
  // Find in page: results go to the client's find handler. `findNext` continues the search of the
  // same text; StopFinding ends it.
  virtual void Find(const CefString& searchText, bool forward, bool matchCase, bool findNext) = 0;
  virtual void StopFinding(bool clearSelection) = 0;
  virtual cef_runtime_style_t GetRuntimeStyle() = 0;
};
