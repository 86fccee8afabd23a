/*
 * Asks the API server over HTTPS for a JSON list of web-application addresses, picks the one for a
 * release track and extends it with a query that describes the machine. The answer's bytes are
 * collected by ReadAnswer and then parsed by AddressFromAnswer. A fetch that fails gives an empty
 * string and ends the work before the machine is examined. Gathering the facts is kept apart from
 * formatting them, so the query text depends on nothing but a CapabilityFacts value.
 */
#include "browser/web_client_url.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <thread>

#include "browser/app_constants.h"
#include "browser/app_paths.h"
#include "browser/app_settings.h"
#include "browser/system_info.h"
#include "browser/util.h"
#include "browser/wide_json_value.h"

namespace orvik {
namespace {

constexpr wchar_t kWebClientUrlsKey[] = L"webClientUrls";
constexpr wchar_t kProductionTrack[] = L"production";
constexpr int kMaxSendRetries = 10;
constexpr DWORD kErrorDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                    FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                    FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
// Chunks are sized after the Content-Length, but never larger than this.
constexpr DWORD kMaxReadChunk = 64 * 1024;
constexpr std::size_t kEscapeBufferLength = 2084;

// Closes the internet handles in reverse order of opening.
class InternetHandles {
 public:
  ~InternetHandles() {
    for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) InternetCloseHandle(*it);
  }
  // A null handle is passed through and not stored, so callers can wrap the open call and still
  // test its result.
  HINTERNET Keep(HINTERNET handle) {
    if (handle) handles_.push_back(handle);
    return handle;
  }

 private:
  std::vector<HINTERNET> handles_;
};

void PrintLinksProblem(const char* what, const std::wstring& track) {
  std::printf("Web-application links: %s (track \"%s\"); the built-in address stays\n", what,
              WideToUtf8(track).c_str());
  std::fflush(stdout);
}

// The answer's body, or none when nothing usable arrived.
bool ReadAnswer(HINTERNET request, const std::wstring& track, std::string& body) {
  const DWORD length = GetResponseContentLength(request);
  // One byte more than the announced length lets the whole answer fit into one read: 300 gives a
  // chunk of 301. An unknown length (0), or one of 64 KiB and more, gives 64 KiB. The length sizes
  // the chunk and does not limit how much is read.
  const DWORD chunk_size = length > 0 && length < kMaxReadChunk ? length + 1 : kMaxReadChunk;
  std::vector<char> chunk(chunk_size);
  for (;;) {
    DWORD read = 0;
    const BOOL ok = InternetReadFile(request, chunk.data(), chunk_size, &read);
    if (read == 0) break;
    if (!ok) {
      std::printf("InternetReadFile error : <%lu>\n", static_cast<unsigned long>(GetLastError()));
      continue;
    }
    std::printf("Retrieved %lu data bytes: %.*s\n", static_cast<unsigned long>(read),
                static_cast<int>(read), chunk.data());
    body.append(chunk.data(), read);
    // Tested after appending, so the body can pass the limit by up to one chunk before it is given
    // up. Exactly 1 MiB is still accepted.
    if (body.size() > kMaxLinksAnswerBytes) {
      PrintLinksProblem("answer longer than 1 MiB ignored", track);
      return false;
    }
  }
  std::fflush(stdout);
  return true;
}

std::wstring AddressFromAnswer(const std::string& body, const std::wstring& track) {
  // Everything from the first zero byte on is dropped before the conversion, so bytes behind it
  // can't make the UTF-8 check fail.
  const std::string text = body.substr(0, body.find('\0'));
  std::wstring wide;
  try {
    wide = Utf8ToWide(text);
  } catch (const ConversionError&) {
    PrintLinksProblem("answer is not valid UTF-8", track);
    return {};
  }
  std::unique_ptr<WideJsonValue> root = WideJsonValue::Parse(wide.c_str());
  if (!root) {
    PrintLinksProblem("answer is not JSON (or nested too deeply)", track);
    return {};
  }
  bool found = false;
  // links belongs to root, so it must not be freed here or used after root is gone. found stays
  // false if the member is missing.
  WideJsonValue* links =
      root->HasChild(kWebClientUrlsKey) ? root->GetObject(kWebClientUrlsKey, found) : nullptr;
  if (!found || !links) {
    PrintLinksProblem("answer has no \"webClientUrls\" object", track);
    return {};
  }
  // GetString returns a malloc copy, so both returns below have to free it; free accepts the null
  // of a failed lookup.
  wchar_t* address = links->GetString(track, found);
  if (!found || !address) {
    std::free(address);
    PrintLinksProblem("no address text for the track", track);
    return {};
  }
  std::wstring result = address;
  std::free(address);
  return result;
}

}  // namespace

// An address A becomes A?cpuArch=x64... on the production track and A/index.html?cpuArch=x64... on
// the others. The track is compared exactly, case included. The query brings its own question
// mark, so the listed addresses are expected without one.
std::string GetWebClientUrl(const std::wstring& track) {
  std::wstring address = FetchWebClientUrlForTrack(track);
  if (address.empty()) return {};
  if (track != kProductionTrack) address += L"/index.html";
  address += BuildCapabilityQuery();
  return WideToUtf8(address);
}

std::wstring FetchWebClientUrlForTrack(const std::wstring& track) {
  // Declared first so that each early return closes what has been opened, the request before its
  // connection and the connection before the session.
  InternetHandles handles;
  HINTERNET root = handles.Keep(
      InternetOpenW(kHttpUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!root) return {};
  const std::wstring host = kApiServerHost.value();
  HINTERNET connection = handles.Keep(InternetConnectW(root, host.c_str(), INTERNET_DEFAULT_HTTPS_PORT,
                                                       L"", L"", INTERNET_SERVICE_HTTP,
                                                       INTERNET_FLAG_SECURE, 0));
  // For HTTP, InternetConnectW contacts no server yet, so an unreachable one shows up at the send
  // below and not here.
  if (!connection) {
    PrintLinksProblem("no usable API server host", track);
    return {};
  }
  HINTERNET request = handles.Keep(HttpOpenRequestW(
      connection, L"GET", kWebAppLinksPath, nullptr, nullptr, nullptr,
      INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_AUTH |
          INTERNET_FLAG_PRAGMA_NOCACHE,
      0));
  if (!request) return {};

  bool sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0) != FALSE;
  // With the first send this makes up to 11 attempts. They share one request handle, because
  // InternetErrorDlg may store the user's choice in it for the next send. An open dialog holds up
  // the calling thread.
  for (int retry = 0; !sent && retry < kMaxSendRetries; ++retry) {
    std::printf("HttpSendRequest error : (%lu)\n", static_cast<unsigned long>(GetLastError()));
    InternetErrorDlg(GetDesktopWindow(), request, ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED,
                     kErrorDialogFlags, nullptr);
    sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0) != FALSE;
  }
  std::fflush(stdout);
  if (!sent) return {};

  std::string body;
  if (!ReadAnswer(request, track, body)) return {};
  return AddressFromAnswer(body, track);
}

DWORD GetResponseContentLength(HINTERNET request) {
  DWORD size = 0;
  // This query has no buffer and is meant to fail: ERROR_INSUFFICIENT_BUFFER leaves the needed
  // size, in bytes, in size. Any other outcome counts as no usable header.
  if (HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return 0;
  }
  // wchar_t has two bytes on Windows, so a size of 10 gives 10 / 2 + 1 = 6 characters; the extra
  // one keeps the text terminated.
  std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text.data(), &size, nullptr)) return 0;
  const std::wstring value(text.data());
  // Ten digits are enough for the largest DWORD, 4294967295, and keep wcstoull from overflowing.
  // 9999999999 passes this test and becomes 0 in the range check below.
  if (value.empty() || value.size() > 10 ||
      !std::all_of(value.begin(), value.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
    return 0;
  }
  const unsigned long long number = std::wcstoull(value.c_str(), nullptr, 10);
  return number > 0xFFFFFFFFull ? 0 : static_cast<DWORD>(number);
}

std::wstring SelectGpuName(const std::vector<std::wstring>& names_by_preference,
                           bool has_preference, DWORD preference) {
  // With two names, a preference of 1 gives the second, 2 gives Unknown and 3 the primary display
  // adapter.
  if (!has_preference) preference = 0;
  if (preference <= 2) {
    return preference < names_by_preference.size() ? names_by_preference[preference]
                                                    : std::wstring(L"Unknown");
  }
  return SystemInfo::GetPrimaryDisplayAdapterName();
}

CapabilityFacts GatherCapabilityFacts() {
  CapabilityFacts facts;
  facts.cpu_cores = std::thread::hardware_concurrency();
  const std::wstring executable = GetExecutablePath();
  DWORD preference = 0;
  const bool has_preference = SystemInfo::ReadGpuPreference(executable, preference);
  facts.gpu_name =
      SelectGpuName(SystemInfo::GetGpuNamesByPreference(executable), has_preference, preference);
  MEMORYSTATUSEX memory{};
  // GlobalMemoryStatusEx fails unless dwLength is set first. On failure the memory stays 0 and the
  // query says memory=0.
  memory.dwLength = sizeof(memory);
  if (GlobalMemoryStatusEx(&memory)) facts.total_physical_memory = memory.ullTotalPhys;
  facts.os_name = SystemInfo::GetOsName();
  facts.os_version = SystemInfo::GetOsVersion();
  facts.balanced_mode = AppSettings::Get().balancedMode;
  facts.segmentation_type = AppSettings::Get().segmentationType;
  return facts;
}

std::wstring FormatCapabilityQuery(const CapabilityFacts& facts) {
  // Rounded to whole GiB, as the reported memory is often a little below the installed amount:
  // 17,000,000,000 bytes are 15.83 GiB and give 16.
  const long long memory_gib =
      std::llround(static_cast<double>(facts.total_physical_memory) / (1024.0 * 1024.0 * 1024.0));
  std::wstring segmentation;
  try {
    segmentation = Utf8ToWide(facts.segmentation_type);
  } catch (const ConversionError&) {
  }
  std::wstring query = L"?cpuArch=x64";
  query += L"&cpuCores=" + std::to_wstring(facts.cpu_cores);
  query += L"&gpuName=" + UrlEscapeWide(facts.gpu_name);
  query += L"&memory=" + std::to_wstring(memory_gib);
  query += L"&os=" + UrlEscapeWide(facts.os_name);
  query += L"&osVersion=" + UrlEscapeWide(facts.os_version);
  query += facts.balanced_mode ? L"&fps=24" : L"&fps=30";
  query += L"&segmentation=" + segmentation;
  return query;
}

std::wstring BuildCapabilityQuery() { return FormatCapabilityQuery(GatherCapabilityFacts()); }

std::string UrlEscape(const std::string& text) {
  char buffer[kEscapeBufferLength] = {};
  DWORD length = kEscapeBufferLength;
  if (FAILED(UrlEscapeA(text.c_str(), buffer, &length, URL_ESCAPE_SEGMENT_ONLY))) return {};
  return std::string(buffer);
}

std::wstring UrlEscapeWide(const std::wstring& text) {
  wchar_t buffer[kEscapeBufferLength] = {};
  // Counts characters, not bytes, and includes the terminating zero, so the longest result has
  // 2083 characters.
  DWORD length = kEscapeBufferLength;
  if (FAILED(UrlEscapeW(text.c_str(), buffer, &length, URL_ESCAPE_SEGMENT_ONLY))) return {};
  return std::wstring(buffer);
}

}  // namespace orvik
