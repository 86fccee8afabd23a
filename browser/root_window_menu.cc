/*
 * Looks up commands in a native menu tree, adds the entry that fits the release track, and turns
 * the page's JSON user information into report text; the track entry is placed by the same lookup
 * that is open to callers.
 */
#include "browser/root_window_menu.h"

#include <nlohmann/json.hpp>

#include "browser/resource.h"
#include "browser/system_info.h"
#include "browser/util.h"

namespace client {

bool FindMenuItem(HMENU menu, UINT id, HMENU* submenu, int* position) {
  *submenu = nullptr;
  *position = -1;
  if (!menu) return false;
  for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i) {
    // An item that opens a submenu has no command id: GetMenuItemID returns -1 for it, so the
    // search goes on into the submenu.
    if (GetMenuItemID(menu, i) == id) {
      *submenu = menu;
      *position = i;
      return true;
    }
    if (HMENU child = GetSubMenu(menu, i); child && FindMenuItem(child, id, submenu, position)) return true;
  }
  return false;
}

void AddReleaseTrackMenuItems(HMENU menu, std::string_view track_id) {
  struct Item {
    bool applies;
    UINT id;
    const wchar_t* text;
  } const items[] = {
      {track_id == "prod", ID_JOIN_BETA, L"Join the orvik Beta..."},
      {track_id == "beta", ID_LEAVE_BETA, L"Leave the orvik Beta..."},
      {track_id == "qa" || track_id == "uat", ID_OPEN_API_TESTER, L"Open Hybrid API Tester"},
  };
  for (const Item& item : items) {
    HMENU help = nullptr;
    int position = -1;
    // One entry at most applies to a track, so "uat" adds just the API tester. An unlisted track,
    // or a menu without ID_CHECK_UPDATES, leaves the menu unchanged.
    if (item.applies && FindMenuItem(menu, ID_CHECK_UPDATES, &help, &position))
      InsertMenuW(help, 0, MF_BYPOSITION | MF_STRING, item.id, item.text);
  }
}

std::wstring BuildSystemReportFromUserInfo(const std::wstring& result) {
  const nlohmann::json info = nlohmann::json::parse(orvik::WideToUtf8(result));
  // value() throws a type error for a result that is no object and for a member that is no string.
  auto member = [&info](const char* name) { return orvik::Utf8ToWide(info.value(name, std::string())); };
  return orvik::SystemInfo::BuildSystemReport(member("user_id"), member("user_email"), member("video_device"),
                                              member("audio_device"));
}

}  // namespace client
