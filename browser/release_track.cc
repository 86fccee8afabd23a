/*
 * Turns the build channel into three texts through a constant table and exposes them as read-only
 * references into one file-local struct. A static initialiser fills that struct in place, so the
 * references need no update afterwards.
 */
#include "browser/release_track.h"

#include "browser/app_constants.h"
#include "browser/util.h"

namespace orvik {
namespace {

// Plain pointers to literals keep the table a compile-time constant, ready even when another
// file's static initialiser calls InitReleaseTrack first.
struct ReleaseTrackRow {
  const wchar_t* channel;
  const wchar_t* displayName;
  const wchar_t* webAppTrack;
  const wchar_t* updateChannel;
};

constexpr ReleaseTrackRow kReleaseTracks[] = {
    {L"qa", L"QA", L"test", L"qa"},
    {L"uat", L"Alpha", L"alpha", L"uat"},
    {L"beta", L"Beta", L"beta", L"beta"},
    {L"prod", L"", L"production", L"prod"},
};

// Constant-initialised, so that the texts read as empty (not garbage) before the selection.
ReleaseTrack g_release_track;

const bool g_release_track_initialised = (InitReleaseTrack(), true);

}  // namespace

const std::wstring& ReleaseDisplayName = g_release_track.displayName;
const std::wstring& WebAppTrack = g_release_track.webAppTrack;
const std::wstring& UpdateChannel = g_release_track.updateChannel;

// "beta" gives Beta, beta, beta; "Beta" matches no row and gives an empty name, "default" and
// "prod".
ReleaseTrack SelectReleaseTrack(std::wstring_view channel) {
  for (const ReleaseTrackRow& row : kReleaseTracks) {
    if (channel == row.channel) return {row.displayName, row.webAppTrack, row.updateChannel};
  }
  return {L"", L"default", L"prod"};
}

void InitReleaseTrack() {
  static bool done = false;
  if (done) return;
  done = true;
  g_release_track = SelectReleaseTrack(Utf8ToWide(kBuildChannel));
}

}  // namespace orvik
