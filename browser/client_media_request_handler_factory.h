// Handler factory of the screen-share preview scheme: BMP pictures of displays and windows on
// the "orvik-client-media" host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "include/cef_scheme.h"
#include "include/cef_stream.h"

namespace client {

class ClientMediaRequestHandlerFactory : public CefSchemeHandlerFactory {
 public:
  // IO thread; a new handler for every request. Only the application's own pages (the internal
  // host and the web application's origin) get pictures of the screen.
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

 private:
  IMPLEMENT_REFCOUNTING(ClientMediaRequestHandlerFactory);
};

// Answers one preview request: the capture runs on the UI thread, the answer on the IO thread.
class MediaPreviewResourceHandler : public CefResourceHandler {
 public:
  // A handler for a page of another origin answers 404 without capturing anything.
  explicit MediaPreviewResourceHandler(bool allowed) : allowed_(allowed) {}

  bool Open(CefRefPtr<CefRequest> request, bool& handle_request, CefRefPtr<CefCallback> callback) override;
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override;
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                          CefString& redirect_url) override;
  bool Skip(int64_t bytes_to_skip, int64_t& bytes_skipped, CefRefPtr<CefResourceSkipCallback> callback) override;
  bool Read(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefResourceReadCallback> callback) override;
  bool ReadResponse(void* data_out, int bytes_to_read, int& bytes_read, CefRefPtr<CefCallback> callback) override;
  void Cancel() override {}

  void CaptureOnUiThread(std::string source_type, int source_number, CefRefPtr<CefCallback> callback);
  void CompleteWithImage(std::vector<uint8_t> picture, CefRefPtr<CefCallback> callback);
  void CompleteWithError(CefRefPtr<CefCallback> callback);

 private:
  std::string mimeType;
  int statusCode = 404;
  std::string statusText;
  CefResponse::HeaderMap headerMap;
  CefRefPtr<CefStreamReader> bodyStream;
  const bool allowed_;
  IMPLEMENT_REFCOUNTING(MediaPreviewResourceHandler);
};

// Splits the last segment of a preview URL ("screen:1:0") into type and number; false for an
// empty URL or one without "/".
bool ParsePreviewUrl(const std::string& url, std::string& source_type, int& source_number);

// The capture of a source as a complete BMP file; false when the source cannot be captured. UI
// thread. By default the screen-share sources' capture; tests may replace it.
using PreviewCapture = std::function<bool(std::string source_type, int source_number, std::vector<uint8_t>& picture)>;
void SetPreviewCapture(PreviewCapture capture);

// Registers the factory for "http://orvik-client-media/". Once, on the UI thread.
void RegisterMediaSchemeHandler();

}  // namespace client
