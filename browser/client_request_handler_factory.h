// Handler factory of the web-application archive scheme: the pages of the "orvik-client" host,
// served from "orvik-client.pak" beside the executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "include/cef_scheme.h"
#include "include/wrapper/cef_zip_archive.h"

namespace client {

class ClientRequestHandlerFactory : public CefSchemeHandlerFactory {
 public:
  ClientRequestHandlerFactory() = default;

  // IO thread. The archive entry named by the rest of the URL, or null (the request then goes
  // to the default handling).
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name, CefRefPtr<CefRequest> request) override;

 private:
  // The archive of `path`, read again when the file's size or modification time changed.
  CefRefPtr<CefZipArchive> LoadArchive(const std::string& path, size_t& loaded);

  // The executable's folder, rewritten by every request.
  std::string resourceFolder;
  // The last archive read (IO thread only) and the file's stamp when it was read.
  CefRefPtr<CefZipArchive> archive_;
  size_t archive_entries_ = 0;
  std::string archive_path_;
  std::uintmax_t archive_size_ = 0;
  std::filesystem::file_time_type archive_time_;
  IMPLEMENT_REFCOUNTING(ClientRequestHandlerFactory);
};

// The MIME type of a path's extension; "text/html" when there is none or it is unknown.
std::string MimeTypeForPath(const std::string& path);

// Registers the factory for "http://orvik-client/". Once, on the UI thread.
void RegisterClientSchemeHandler();

}  // namespace client
