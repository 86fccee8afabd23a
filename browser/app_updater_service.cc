/*
 * Asks an update server for the newest build of a channel, downloads its installer to the
 * temporary folder and starts it once its signature and publisher are verified. IsUpdateAvailable
 * fetches the build information on the calling thread and stores it; a later download of the same
 * channel reuses it, on a worker thread. Two mutexes are used, one at a time: mutex_ for the
 * download state and the request handle that a cancel may close, info_mutex_ for the build
 * information and the local path. Neither is held during network reads or callbacks.
 */
#include "browser/app_updater_service.h"

#include <windows.h>
#include <shellapi.h>
#include <wininet.h>
#include <wintrust.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser/app_constants.h"
#include "browser/app_version.h"
#include "browser/release_track.h"
#include "browser/util.h"
#include "browser/wide_json_value.h"
#include "include/base/cef_logging.h"

namespace orvik {

namespace {

constexpr int kSendRetries = 10;
constexpr DWORD kDownloadChunk = 1025;
// Bounds the memory one answer can take, since the body is collected whole before it is parsed.
constexpr std::size_t kMaxBuildInfoBytes = 1u << 20;
constexpr DWORD kErrorDialogFlags =
    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
constexpr wchar_t kSignatureSuffix[] = L".p7s";


// The parts are joined without escaping, so the file name must already be fit for a URL; names
// from the server pass IsSafeFileName first.
std::wstring ObjectPath(const std::wstring& channel, const std::wstring& file) {
  return std::wstring(L"/") + kUpdatePathPrefix + L"/" + channel + L"/" + file;
}

// UTF-16 little-endian bytes (an optional byte-order mark first) as wide text.
std::wstring DecodeUtf16Le(const std::string& bytes) {
  std::size_t i = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                          static_cast<unsigned char>(bytes[1]) == 0xFE
                      ? 2
                      : 0;
  std::wstring text;
  // An odd last byte is ignored, as a unit needs two.
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    // A zero unit ends the text, which also suits the parser, as it takes a terminated string.
    if (unit == 0) break;
    // Where wchar_t has four bytes a surrogate pair must become one character: D83D DE00 gives
    // 10000 + (3D << 10) + 200 = 1F600, all hexadecimal. The extra step of 2 skips the low half. A
    // lone surrogate is kept as it is; with two-byte wchar_t both halves pass through unchanged.
    if constexpr (sizeof(wchar_t) == 4) {
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
        const char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
    }
    text.push_back(static_cast<wchar_t>(unit));
  }
  return text;
}

template <typename Info>
bool IsNewer(const Info& server, const AppVersion& running) {
  const std::int64_t have[] = {running.major, running.minor, running.build, running.revision};
  const std::int64_t offered[] = {server.Major, server.Minor, server.Build, server.Revision};
  for (int i = 0; i < 4; ++i) {
    if (offered[i] != have[i]) return offered[i] > have[i];
  }
  return false;
}

}  // namespace

// Session, connection and request of one GET; all three are closed by the destructor. A
// download's request is the one a cancel closes.
class AppUpdaterService::HttpGet {
 public:
  HttpGet(AppUpdaterService& owner, const std::wstring& object, bool for_download)
      : owner_(owner), for_download_(for_download) {
    session_ = InternetOpenW(kHttpUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    const std::wstring host = kUpdateServerHost.value();
    connection_ = InternetConnectW(session_, host.c_str(), INTERNET_DEFAULT_HTTPS_PORT, nullptr, nullptr,
                                   INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0);
    HINTERNET request = HttpOpenRequestW(connection_, L"GET", object.c_str(), nullptr, nullptr, nullptr,
                                         INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTH |
                                             INTERNET_FLAG_PRAGMA_NOCACHE,
                                         0);
    // The handle is opened outside the lock and published under it, because CancelDownload reads
    // active_request_ from another thread. If the cancel came before this point it found no handle
    // to close, and the check at the start of Send catches it.
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    request_ = request;
    if (for_download_) owner_.active_request_ = request;
  }
  ~HttpGet() { Close(); }
  HttpGet(const HttpGet&) = delete;
  HttpGet& operator=(const HttpGet&) = delete;

  // After a cancel this still returns the old, closed handle until Close runs, so users must test
  // IsCancelled before they trust a result.
  HINTERNET request() {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    return request_;
  }
  void Close() {
    {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      // A cancel may have closed the request already.
      if (for_download_ && owner_.active_request_ != request_) request_ = nullptr;
      // Cleared in the same locked step as the close, so a cancel arriving later cannot close the
      // handle a second time. A repeated Close, as from the destructor, finds only nulls.
      if (for_download_) owner_.active_request_ = nullptr;
      if (request_) InternetCloseHandle(request_);
      request_ = nullptr;
    }
    // The request was closed first; its connection and then the session follow, children before
    // parents.
    for (HINTERNET* handle : {&connection_, &session_}) {
      if (*handle) InternetCloseHandle(*handle);
      *handle = nullptr;
    }
  }
  // Sends, repeating a failed send at most ten times; a cancelled download stops repeating.
  void Send() {
    for (int retry = 0;; ++retry) {
      if (for_download_ && owner_.IsCancelled()) return;
      // The first send has retry 0, so up to eleven sends are made: one and ten repeats. A final
      // failure is not returned; the caller meets it when reading.
      if (HttpSendRequestW(request(), nullptr, 0, nullptr, 0) || retry >= kSendRetries) return;
      std::printf("HttpSendRequest error : (%lu)\n", static_cast<unsigned long>(GetLastError()));
      InternetErrorDlg(GetDesktopWindow(), request(), ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, kErrorDialogFlags,
                       nullptr);
    }
  }

 private:
  AppUpdaterService& owner_;
  const bool for_download_;
  HINTERNET session_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
};

AppUpdaterService::AppUpdaterService() = default;

AppUpdaterService::~AppUpdaterService() {
  // The task uses this object, so it must end before the members go. The wait does not cancel:
  // without an earlier CancelDownload a running download is waited out.
  if (task_.valid()) task_.wait();
}

// The name becomes part of both the URL and a local path, so only listed characters pass, which
// leaves out slashes, backslashes, colons and spaces. "setup-1.2.exe" passes; "../setup.exe" fails
// on its leading dot, "a/b.exe" on the slash and "a..b" on the last test.
bool AppUpdaterService::IsSafeFileName(const std::wstring& name) {
  if (name.empty() || name.size() > 200 || name[0] == L'.') return false;
  for (wchar_t c : name) {
    const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                         c == L'.' || c == L'_' || c == L'-' || c == L'+' || c == L'(' || c == L')';
    if (!allowed) return false;
  }
  return name.find(L"..") == std::wstring::npos;
}

std::uint64_t AppUpdaterService::GetContentLength(void* request) {
  wchar_t text[32] = {};
  // The size is passed in bytes, not characters. A missing header gives 0, which the download
  // takes as an unknown length.
  DWORD length = sizeof(text);
  if (!HttpQueryInfoW(static_cast<HINTERNET>(request), HTTP_QUERY_CONTENT_LENGTH, text, &length, nullptr)) return 0;
  return std::stoull(std::wstring(text));  // a header that is no number throws
}

// False means only that a download was cancelled, and the stored information is then untouched. A
// network failure, an unreadable answer or a missing host still returns true and stores a record
// without a file name, so callers must look at the contents.
bool AppUpdaterService::FetchBuildInfo(const std::wstring& channel, bool for_download) {
  // Nothing of an earlier answer (or of another channel) survives a fetch that cannot be read.
  BuildInfo info;
  info.channel = channel;
  // Without a configured update server there is nothing to ask.
  if (!kUpdateServerHost.value().empty()) {
    HttpGet get(*this, ObjectPath(channel, kBuildInfoFileName), for_download);
    get.Send();
    std::string body;
    std::vector<char> buffer(4096);
    DWORD read = 0;
    for (;;) {
      if (for_download && IsCancelled()) return false;
      const BOOL ok = InternetReadFile(get.request(), buffer.data(), static_cast<DWORD>(buffer.size()), &read);
      if (!ok) {
        std::printf("InternetReadFile error : <%lu>\n", static_cast<unsigned long>(GetLastError()));
        break;
      }
      if (read == 0) break;
      std::printf("Retrieved %lu data bytes: %.*s\n", static_cast<unsigned long>(read), static_cast<int>(read),
                  buffer.data());
      body.append(buffer.data(), read);
      // Tested after the append, so the body can pass the limit by up to one buffer of 4096 bytes;
      // what was read is still parsed.
      if (body.size() > kMaxBuildInfoBytes) break;
    }
    get.Close();
    // Close has withdrawn the handle, so a cancel from here on only sets the flag, and this test
    // picks it up.
    if (for_download && IsCancelled()) return false;

    const std::wstring text = DecodeUtf16Le(body);
    std::unique_ptr<WideJsonValue> root = WideJsonValue::Parse(text.c_str());
    if (root && root->IsObject()) {
      bool found = false;
      if (WideJsonValue* build = root->GetObject(L"build", found); found && build) {
        std::int32_t value = 0;
        // found is set anew for each key, so a missing part keeps its initial value without
        // affecting the others.
        if (value = build->GetInt(L"Major", found); found) info.Major = value;
        if (value = build->GetInt(L"Minor", found); found) info.Minor = value;
        if (value = build->GetInt(L"Build", found); found) info.Build = value;
        if (value = build->GetInt(L"Revision", found); found) info.Revision = value;
      }
      if (wchar_t* name = root->GetString(L"fileName", found); found && name) {
        const std::wstring file(name);
        // GetString hands over a buffer that the caller frees; the text has been copied into file
        // first.
        std::free(name);
        // A name that could leave the download folder or the channel's path is not taken.
        info.file_name = IsSafeFileName(file) ? file : std::wstring();
      }
    }
  }
  // Locked only for the exchange, so the getters do not wait for the network.
  std::lock_guard<std::mutex> lock(info_mutex_);
  info_ = std::move(info);
  return true;
}

bool AppUpdaterService::IsUpdateAvailable() {
  // The result can be ignored because a fetch that is not a download cannot be cancelled; it
  // blocks the caller until the server has answered or failed.
  FetchBuildInfo(UpdateChannel, false);
  std::lock_guard<std::mutex> lock(info_mutex_);
  return IsNewer(info_, GetExecutableVersion());
}

std::wstring AppUpdaterService::GetLocalPath() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return local_path_;
}

std::wstring AppUpdaterService::GetFileName() const {
  std::lock_guard<std::mutex> lock(info_mutex_);
  return info_.file_name;
}

void AppUpdaterService::DownloadCurrentChannelAsync(DoneFunction done, ProgressFunction progress) {
  DownloadAsync(UpdateChannel, std::move(done), std::move(progress));
}

void AppUpdaterService::DownloadAsync(const std::wstring& channel, DoneFunction done, ProgressFunction progress) {
  // A second download waits here for the first, blocking the caller. The callbacks run inside the
  // task, so they must not start a download themselves: they would wait for their own end.
  if (task_.valid()) task_.wait();
  task_ = std::async(std::launch::async, [this, channel, done = std::move(done), progress = std::move(progress)] {
    DownloadUpdate(done, progress, channel);
  });
}

void AppUpdaterService::CancelDownload() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no download marked as running, the flag is left alone and a fetch by IsUpdateAvailable
  // goes on.
  if (!downloading_) return;
  cancel_ = true;
  // Ends a send or read that waits on the network; the download then sees the cancel.
  if (active_request_) InternetCloseHandle(static_cast<HINTERNET>(active_request_));
  active_request_ = nullptr;
}

bool AppUpdaterService::IsCancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancel_;
}

void AppUpdaterService::SetDownloadState(bool downloading) {
  std::lock_guard<std::mutex> lock(mutex_);
  downloading_ = downloading;
  // Cleared at both the start and the end, so a cancel applies to one download and does not stop
  // the next.
  cancel_ = false;
}

AppUpdaterService::Transfer AppUpdaterService::DownloadFile(const std::wstring& object, const std::wstring& path,
                                                            const ProgressFunction& progress) {
  HttpGet get(*this, object, true);
  get.Send();
  // Tested before the file is created, so a cancel during the send leaves an existing file as it
  // was.
  if (IsCancelled()) return Transfer::kCancelled;
  std::uint64_t content_length = 0;
  try {
    content_length = GetContentLength(get.request());
  } catch (const std::exception&) {
    content_length = 0;
  }
  // Share mode 0 keeps others from opening the file while it is written, so it must be closed
  // before VerifyInstaller can read it. An older file of the same name is emptied.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Transfer::kNotCreated;
  std::vector<char> buffer(kDownloadChunk);
  std::uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    const BOOL ok = InternetReadFile(get.request(), buffer.data(), kDownloadChunk, &read);
    // This test must precede the one for zero bytes: a cancel closes the request, the read then
    // fails with nothing read, and that would otherwise pass for the end of the file.
    if (IsCancelled()) {
      get.Close();
      CloseHandle(file);
      return Transfer::kCancelled;
    }
    if (read == 0) break;
    total += read;
    // Without a known length there is no percentage to report. The fraction is cut off: 1025 of
    // 10000 bytes is 10.25 and is reported as 10.
    if (progress && content_length > 0)
      progress(static_cast<std::int32_t>(static_cast<double>(total) / static_cast<double>(content_length) * 100.0));
    if (ok) {
      DWORD written = 0;
      WriteFile(file, buffer.data(), read, &written, nullptr);
    } else {
      std::printf("InternetReadFile error : <%lu>\n", static_cast<unsigned long>(GetLastError()));
    }
  }
  get.Close();
  CloseHandle(file);
  return Transfer::kDone;
}

// Without a configured publisher no installer is accepted.
bool AppUpdaterService::VerifyInstaller(const std::wstring& path) const {
  const std::wstring publisher = kUpdatePublisherName.value();
  if (publisher.empty()) return false;
  WINTRUST_FILE_INFO file{sizeof(WINTRUST_FILE_INFO), path.c_str(), nullptr, nullptr};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  // VERIFY keeps its state in hWVTStateData, which the signer lookup below needs and which has to
  // be released by the CLOSE call, whether the check succeeded or not.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  bool trusted = WinVerifyTrust(nullptr, &action, &data) == 0;
  if (trusted) {
    std::wstring signer;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    // Element 0 of the chain is the signer's own certificate; those after it are its issuers.
    if (sgnr && sgnr->csCertChain > 0) {
      wchar_t name[256] = {};
      CertGetNameStringW(sgnr->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
      signer = name;
    }
    // A valid signature alone is not enough: the name must match the publisher exactly, including
    // case. If no signer was found the name is empty and cannot match, as publisher is not empty
    // here.
    trusted = signer == publisher;
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return trusted;
}

bool AppUpdaterService::LaunchInstaller() {
  const std::wstring path = GetLocalPath();
  if (path.empty()) return false;
  // The file may have been replaced since the download verified it.
  if (!VerifyInstaller(path)) {
    LOG(ERROR) << "Installer " << WideToUtf8(path) << " failed its signature check and was not started";
    DeleteFileW(path.c_str());
    DeleteFileW((path + kSignatureSuffix).c_str());
    return false;
  }
  const INT_PTR result =
      reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOW));
  // ShellExecuteW reports success by a value above 32; smaller ones are error codes.
  if (result <= 32) {
    LOG(ERROR) << "Unable to start installer " << WideToUtf8(path) << " (" << result << ")";
    return false;
  }
  return true;
}

// Runs on the worker thread. done gets false after a cancelled fetch and the outcome of the
// verification after a transfer; when a fetch finds nothing newer, the method returns without
// calling it.
void AppUpdaterService::DownloadUpdate(DoneFunction done, ProgressFunction progress, const std::wstring& channel) {
  SetDownloadState(true);
  BuildInfo info;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    // Works on a copy, because another thread may replace info_ while the download runs.
    info = info_;
  }
  // The stored build information names a file of the channel it was read from only.
  if (info.file_name.empty() || info.channel != channel) {
    if (!FetchBuildInfo(channel, true)) {
      if (done) done(false);
      SetDownloadState(false);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(info_mutex_);
      info = info_;
    }
    // Compared only after a fetch made here; stored information that names a file of this channel
    // goes straight to the download.
    if (!IsNewer(info, GetExecutableVersion()) || info.file_name.empty()) {
      SetDownloadState(false);
      return;
    }
  }
  wchar_t temp[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, temp) == 0) {
    LOG(ERROR) << "No temporary folder for the installer";
    SetDownloadState(false);
    return;
  }
  // GetTempPathW returns a path that ends with a separator, so the name can follow directly.
  const std::wstring local_path = std::wstring(temp) + info.file_name;
  {
    std::lock_guard<std::mutex> lock(info_mutex_);
    // Set before the transfer begins, so a path from GetLocalPath does not mean that the file is
    // complete; LaunchInstaller makes its own check.
    local_path_ = local_path;
  }
  const std::wstring signature_path = local_path + kSignatureSuffix;
  Transfer transfer = DownloadFile(ObjectPath(channel, info.file_name), local_path, progress);
  // The signature file is fetched only after the installer, and without progress, so the
  // percentage does not start again from 0.
  if (transfer == Transfer::kDone)
    transfer = DownloadFile(ObjectPath(channel, info.file_name + kSignatureSuffix), signature_path, nullptr);
  if (transfer == Transfer::kNotCreated) {
    SetDownloadState(false);
    return;
  }
  // Only a completed installer whose publisher signature verifies is offered; anything else is removed.
  const bool verified = transfer == Transfer::kDone && VerifyInstaller(local_path);
  if (!verified) {
    // Either file may be missing after an early cancel; deleting it then simply fails.
    DeleteFileW(local_path.c_str());
    DeleteFileW(signature_path.c_str());
  }
  // Called while the download still counts as running; the state is reset only after the callback
  // returns.
  if (done) done(verified);
  SetDownloadState(false);
}

}  // namespace orvik
