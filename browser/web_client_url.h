// The web application's start address for a release track, asked from the API server, with the
// capability query that describes the machine; and URL escaping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wininet.h>

namespace orvik {

// The full start address as UTF-8, or empty when the API server gave no address for the track.
std::string GetWebClientUrl(const std::wstring& track);
// The track's entry of the API server's link list, or empty. Reasons for an empty answer are
// printed to standard output.
std::wstring FetchWebClientUrlForTrack(const std::wstring& track);
// The answer's Content-Length, 0 when absent or unreadable.
DWORD GetResponseContentLength(HINTERNET request);
// The largest link-list answer that is read; a longer one gives no address.
inline constexpr std::size_t kMaxLinksAnswerBytes = 1u << 20;

std::wstring BuildCapabilityQuery();

// What the capability query tells, gathered from the machine and the settings.
struct CapabilityFacts {
  unsigned cpu_cores = 0;
  std::wstring gpu_name;
  std::uint64_t total_physical_memory = 0;  // bytes
  std::wstring os_name;
  std::wstring os_version;
  bool balanced_mode = false;
  std::string segmentation_type;  // UTF-8
};
CapabilityFacts GatherCapabilityFacts();
std::wstring FormatCapabilityQuery(const CapabilityFacts& facts);
// The adapter name of a stored graphics preference (0 when none is stored): 0 to 2 pick from
// the names by preference, any larger value the primary display adapter.
std::wstring SelectGpuName(const std::vector<std::wstring>& names_by_preference, bool has_preference,
                           DWORD preference);

// The whole text escaped as one URL path segment; empty on failure or when the result does not
// fit into 2084 characters.
std::string UrlEscape(const std::string& text);
std::wstring UrlEscapeWide(const std::wstring& text);

}  // namespace orvik
