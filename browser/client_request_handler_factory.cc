/*
 * Serves the pages of an internal HTTP host out of a zip archive beside the executable. For a
 * request, Create works out the executable's folder, cuts the entry name from the URL, gets the
 * archive from LoadArchive and returns a handler that streams the entry. LoadArchive keeps the
 * last archive together with the file's size and time, so an unchanged file is read once. These
 * cached fields have no lock and rely on the IO thread being their only user.
 */
#include "browser/client_request_handler_factory.h"

#include <exception>
#include <filesystem>
#include <string>

#include <windows.h>

#include "browser/app_constants.h"
#include "browser/util.h"
#include "include/base/cef_logging.h"
#include "include/cef_parser.h"
#include "include/wrapper/cef_helpers.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "include/wrapper/cef_zip_archive.h"

namespace client {

namespace {

constexpr char kPakFileName[] = "orvik-client.pak";
// sizeof includes the closing null character. The constant must stay an array, as a pointer would
// give the pointer's size here.
constexpr size_t kPrefixLength = sizeof(orvik::kInternalOrigin) - 1;

// An answer of our own instead of none: unanswered, the request would go to the network, fail,
// and the load-error path would ask this host for the offline page again without end.
CefRefPtr<CefResourceHandler> ErrorPage(int status, const char* status_text, const std::string& message) {
  // Both texts go into the page unescaped, so callers have to pass fixed strings, as Create does.
  std::string body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::to_string(status) +
                     " " + status_text + "</title></head><body><h1>" + status_text + "</h1><p>" + message +
                     "</p></body></html>";
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForData(body.data(), body.size());
  return new CefStreamResourceHandler(status, status_text, "text/html", CefResponse::HeaderMap(), stream);
}

}  // namespace

// Only the text after the last dot counts: "app.min.js" is looked up as "js".
std::string MimeTypeForPath(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return "text/html";
  std::string mime = CefGetMimeType(path.substr(dot + 1)).ToString();
  return mime.empty() ? "text/html" : mime;
}

CefRefPtr<CefResourceHandler> ClientRequestHandlerFactory::Create(CefRefPtr<CefBrowser> /*browser*/,
                                                                  CefRefPtr<CefFrame> /*frame*/,
                                                                  const CefString& /*scheme_name*/,
                                                                  CefRefPtr<CefRequest> request) {
  CEF_REQUIRE_IO_THREAD();
  try {
    wchar_t module_path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, module_path, MAX_PATH);
    std::string path = length ? orvik::WideToUtf8(std::wstring(module_path, length)) : std::string();
    if (path.empty() || !std::filesystem::exists(ToFsPath(path))) {
      LOG(ERROR) << "Unable to find local resources at path " << path;
      return nullptr;
    }
    size_t separator = path.find_last_of("/\\");
    // Steps back over repeated separators. In "C:\Apps\orvik.exe" the last separator is at 7,
    // folder_end is 6, and the folder becomes "C:\Apps".
    size_t folder_end = separator == std::string::npos ? 0 : path.find_last_not_of("/\\", separator);
    resourceFolder = folder_end == std::string::npos ? std::string() : path.substr(0, folder_end + 1);

    CefString url = request->GetURL();
    if (url.length() <= kPrefixLength) return nullptr;
    std::string entry = url.ToString().substr(kPrefixLength);
    // "index.html?x=1" becomes "index.html". Without a "?" find gives npos, which keeps the whole
    // name.
    entry = entry.substr(0, entry.find('?'));

    std::string archive_path = resourceFolder + "\\" + kPakFileName;
    size_t loaded = 0;
    CefRefPtr<CefZipArchive> archive = LoadArchive(archive_path, loaded);
    // A failed load still returns an archive object, only without entries, so it is the count that
    // tells a bad archive (500) from an unknown name (404).
    CefRefPtr<CefZipArchive::File> file = loaded && archive->HasFile(entry) ? archive->GetFile(entry) : nullptr;
    if (!file) {
      LOG(WARNING) << "Pak file didn't contain expected file" << entry;
      if (!loaded)
        return ErrorPage(500, "Internal Server Error",
                         "The application's pages could not be read: orvik-client.pak is missing or damaged.");
      return ErrorPage(404, "Not Found", "The application has no page of this name.");
    }
    return new CefStreamResourceHandler(MimeTypeForPath(entry), file->GetStreamReader());
  } catch (const std::exception& e) {
    LOG(ERROR) << "Error locating resource: " << e.what();
    return nullptr;
  }
}

CefRefPtr<CefZipArchive> ClientRequestHandlerFactory::LoadArchive(const std::string& path, size_t& loaded) {
  CEF_REQUIRE_IO_THREAD();
  std::error_code error;
  std::filesystem::path fs_path = ToFsPath(path);
  // The stamp is taken before the read: if the file changes in between, the next request sees
  // another stamp and reads again. The error_code forms report a missing file through error
  // instead of throwing.
  std::uintmax_t size = std::filesystem::file_size(fs_path, error);
  std::filesystem::file_time_type time = error ? std::filesystem::file_time_type() :
                                                 std::filesystem::last_write_time(fs_path, error);
  // Reading and unpacking the whole archive for every request would cost more than serving the
  // page; a changed file (an update, a repair) is read again.
  if (!error && archive_ && archive_path_ == path && archive_size_ == size && archive_time_ == time) {
    loaded = archive_entries_;
    return archive_;
  }
  CefRefPtr<CefZipArchive> archive = new CefZipArchive();
  CefRefPtr<CefStreamReader> stream = CefStreamReader::CreateForFile(path);
  loaded = stream ? archive->Load(stream, CefString(), false) : 0;
  // An archive that loaded without a stamp serves this request but is not kept, as later changes
  // could not be noticed. Clearing the old one makes the next request read the file again.
  if (error || !loaded) {
    archive_ = nullptr;
    return archive;
  }
  archive_ = archive;
  archive_entries_ = loaded;
  archive_path_ = path;
  archive_size_ = size;
  archive_time_ = time;
  return archive;
}

void RegisterClientSchemeHandler() {
  CefRegisterSchemeHandlerFactory("http", "orvik-client", new ClientRequestHandlerFactory());
}

}  // namespace client
