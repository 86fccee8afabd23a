// Release-track texts of this build, chosen once from kBuildChannel before the entry point runs.
#pragma once

#include <string>
#include <string_view>

namespace orvik {

struct ReleaseTrack {
  std::wstring displayName;
  std::wstring webAppTrack;
  std::wstring updateChannel;
};

// The row of the selection table for a channel (exact, case-sensitive comparison).
ReleaseTrack SelectReleaseTrack(std::wstring_view channel);

// Fills the three texts below from kBuildChannel. Runs during static initialisation; a static
// initialiser elsewhere that needs the texts calls it first (later calls change nothing).
void InitReleaseTrack();

// Release name shown to the user; empty for the production channel.
extern const std::wstring& ReleaseDisplayName;
// Release track of the web application.
extern const std::wstring& WebAppTrack;
// Channel of the update server paths.
extern const std::wstring& UpdateChannel;

}  // namespace orvik
