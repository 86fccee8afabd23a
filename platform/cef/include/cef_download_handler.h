// Downloads. UI thread.
#pragma once

#include "include/cef_browser.h"

class CefDownloadItem : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  virtual int64_t GetReceivedBytes() = 0;
  virtual int64_t GetTotalBytes() = 0;
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetFullPath() = 0;
  virtual CefString GetSuggestedFileName() = 0;
  virtual CefString GetMimeType() = 0;
};

class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
 public:
  // Takes the target path and the dialog choice together, which lets OnBeforeDownload hand over
  // the decision and have it answered through this object.
  virtual void Continue(const CefString& download_path, bool show_dialog) = 0;
};

// Comes with OnDownloadUpdated; a handler that wants to act between updates has to keep its own
// reference to it.
class CefDownloadItemCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Cancel() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};

class CefDownloadHandler : public virtual CefBaseRefCounted {
 public:
  virtual bool CanDownload(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*url*/,
                           const CefString& /*request_method*/) {
    // Lets the request through by default, but that alone saves nothing, since OnBeforeDownload
    // still has to accept the item.
    return true;
  }
  // Return true when the callback will be (or was) run; false cancels the download.
  virtual bool OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                const CefString& /*suggested_name*/,
                                CefRefPtr<CefBeforeDownloadCallback> /*callback*/) {
    // A handler that does not override this method therefore cancels its downloads.
    return false;
  }
  // The default ignores both item and callback, so progress goes unreported.
  virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                 CefRefPtr<CefDownloadItemCallback> /*callback*/) {}
};
