/*
 * Answers HTTP requests for previews with pictures captured on demand. The factory checks the
 * origin of the asking page and hands the verdict to a new handler. The handler's Open takes the
 * source from the URL and returns at once, while the capture runs as a UI thread task. Its result
 * goes back to the IO thread, where a Complete method fills the response fields and continues the
 * request, and the headers and the body are then served from those fields.
 */
#include "browser/client_media_request_handler_factory.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "browser/client_handler.h"
#include "browser/main_context.h"
#include "include/base/cef_logging.h"
#include "include/cef_frame_origin.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {

constexpr char kErrorBody[] = "Failed to load resource";

std::mutex g_capture_lock;
PreviewCapture g_capture;

// Nothing is captured until start-up sets the capture (the screen-share sources').
bool CapturePreview(std::string source_type, int source_number, std::vector<uint8_t>& picture) {
  PreviewCapture capture;
  {
    // The capture is copied under the lock and called after its release, so a slow capture does
    // not hold up SetPreviewCapture, and one that calls SetPreviewCapture does not deadlock.
    std::lock_guard<std::mutex> lock(g_capture_lock);
    capture = g_capture;
  }
  return capture && capture(std::move(source_type), source_number, picture);
}

}  // namespace

void SetPreviewCapture(PreviewCapture capture) {
  std::lock_guard<std::mutex> lock(g_capture_lock);
  g_capture = std::move(capture);
}

// For a URL ending in "/screen:1:0" the colons at 6 and 8 of the segment give the type "screen"
// and the number text "1", and the last part is dropped. "window:42" has one colon and gives 42. A
// segment without colons serves as both type and number.
bool ParsePreviewUrl(const std::string& url, std::string& source_type, int& source_number) {
  size_t slash = url.rfind('/');
  if (url.empty() || slash == std::string::npos) return false;
  std::string segment = url.substr(slash + 1);
  size_t first = segment.find(':');
  size_t last = segment.rfind(':');
  std::string number_text;
  if (first == std::string::npos) {
    source_type = segment;
    number_text = segment;
  } else {
    source_type = segment.substr(0, first);
    number_text = first == last ? segment.substr(first + 1) : segment.substr(first + 1, last - first - 1);
  }
  // atoi stops at the first non-digit and gives 0 for text without a number, so such a URL still
  // counts as parsed.
  source_number = std::atoi(number_text.c_str());
  return true;
}

CefRefPtr<CefResourceHandler> ClientMediaRequestHandlerFactory::Create(CefRefPtr<CefBrowser> /*browser*/,
                                                                       CefRefPtr<CefFrame> frame,
                                                                       const CefString& /*scheme_name*/,
                                                                       CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  MainContext* context = MainContext::Get();
  // The page that asks, by its security origin: the frame's own document, or for a frame being
  // loaded its parent's. A top-level load of a preview has no page of the application behind it.
  std::string page;
  // The page stays empty for a top-level load, for a missing frame or request and for a subframe
  // without a parent. The origin check then gets an empty text.
  if (frame && request) {
    cef_resource_type_t type = request->GetResourceType();
    if (type == RT_SUB_FRAME) {
      if (CefRefPtr<CefFrame> parent = frame->GetParent()) page = CefFrameSecurityOrigin(parent).ToString();
    } else if (type != RT_MAIN_FRAME) {
      page = CefFrameSecurityOrigin(frame).ToString();
    }
  }
  bool allowed = context && client_handler::IsTrustedOrigin(page, context->GetMainUrl());
  if (!allowed) LOG(WARNING) << "Preview refused to a page of another origin";
  // A refused page still gets a handler, because null would pass the request on to the default
  // handling.
  return new MediaPreviewResourceHandler(allowed);
}

bool MediaPreviewResourceHandler::Open(CefRefPtr<CefRequest> request, bool& handle_request,
                                       CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  // False here with a true return means that the answer comes later, through the callback. With
  // both false, as for a URL that cannot be parsed, CEF turns to ProcessRequest, which cancels the
  // request.
  handle_request = false;
  std::string type;
  int number = 0;
  if (!ParsePreviewUrl(request->GetURL().ToString(), type, number)) return false;
  // Each posted task holds this reference, so the handler outlives a request that ends before the
  // task runs.
  CefRefPtr<MediaPreviewResourceHandler> self(this);
  if (!allowed_) {
    CefPostTask(TID_IO, base::OnceClosure([self, callback] { self->CompleteWithError(callback); }));
    return true;
  }
  CefPostTask(TID_UI, base::OnceClosure([self, type, number, callback] {
                self->CaptureOnUiThread(type, number, callback);
              }));
  return true;
}

bool MediaPreviewResourceHandler::ProcessRequest(CefRefPtr<CefRequest> /*request*/,
                                                 CefRefPtr<CefCallback> /*callback*/) {
  return false;
}

void MediaPreviewResourceHandler::CaptureOnUiThread(std::string source_type, int source_number,
                                                    CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  LOG(INFO) << "Trying to send preview to the UI thread..";
  std::vector<uint8_t> picture;
  CefRefPtr<MediaPreviewResourceHandler> self(this);
  if (CapturePreview(source_type, source_number, picture)) {
    LOG(INFO) << "Load preview image for type:" << source_type << " id:" << source_number;
    CefPostTask(TID_IO, base::OnceClosure([self, picture = std::move(picture), callback]() mutable {
                  self->CompleteWithImage(std::move(picture), callback);
                }));
  } else {
    CefPostTask(TID_IO, base::OnceClosure([self, callback] { self->CompleteWithError(callback); }));
  }
}

void MediaPreviewResourceHandler::CompleteWithImage(std::vector<uint8_t> picture, CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  bodyStream = CefStreamReader::CreateForData(picture.data(), picture.size());
  mimeType = "image/x-windows-bmp";
  statusCode = 200;
  statusText = "OK";
  // This comes last, since GetResponseHeaders and Read use the fields set above once the request
  // continues.
  callback->Continue();
}

void MediaPreviewResourceHandler::CompleteWithError(CefRefPtr<CefCallback> callback) {
  CEF_REQUIRE_IO_THREAD();
  bodyStream = CefStreamReader::CreateForData(const_cast<char*>(kErrorBody), sizeof(kErrorBody) - 1);
  LOG(WARNING) << "Unable to load image";
  mimeType = "image/x-windows-bmp";
  statusCode = 404;
  statusText.clear();
  callback->Continue();
}

void MediaPreviewResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& response_length,
                                                     CefString& /*redirect_url*/) {
  CEF_REQUIRE_IO_THREAD();
  response->SetStatus(statusCode);
  response->SetStatusText(statusText);
  response->SetMimeType(mimeType);
  if (!headerMap.empty()) response->SetHeaderMap(headerMap);
  // A length of -1 means unknown, and the body is then read until Read returns false.
  response_length = bodyStream ? -1 : 0;
}

bool MediaPreviewResourceHandler::Skip(int64_t /*bytes_to_skip*/, int64_t& bytes_skipped,
                                       CefRefPtr<CefResourceSkipCallback> /*callback*/) {
  // A negative count together with false reports failure, so a response cannot start partway into
  // a picture.
  bytes_skipped = -2;
  return false;
}

bool MediaPreviewResourceHandler::Read(void* data_out, int bytes_to_read, int& bytes_read,
                                       CefRefPtr<CefResourceReadCallback> /*callback*/) {
  CEF_REQUIRE_IO_THREAD();
  if (bytes_to_read == 0 || !bodyStream) return false;
  bytes_read = 0;
  // A stream may hand over less than asked, so the loop fills the buffer. With 100 bytes and a
  // buffer of 64, successive calls give 64, 36 and 0, and the false of the last one ends the
  // response.
  while (bytes_read < bytes_to_read) {
    size_t n = bodyStream->Read(static_cast<char*>(data_out) + bytes_read, 1, bytes_to_read - bytes_read);
    if (n == 0) break;
    bytes_read += static_cast<int>(n);
  }
  return bytes_read > 0;
}

bool MediaPreviewResourceHandler::ReadResponse(void* /*data_out*/, int /*bytes_to_read*/, int& bytes_read,
                                               CefRefPtr<CefCallback> /*callback*/) {
  bytes_read = -2;
  return false;
}

void RegisterMediaSchemeHandler() {
  // Claims this one host only, and other http addresses keep their usual handling.
  CefRegisterSchemeHandlerFactory("http", "orvik-client-media", new ClientMediaRequestHandlerFactory());
}

}  // namespace client
