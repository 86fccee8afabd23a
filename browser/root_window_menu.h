// The application menu's release-track items and the lookup of menu items by command.
#pragma once

#include <string>
#include <string_view>

#include <windows.h>

namespace client {

// Searches the menu tree from the last item to the first: an item with the id wins, otherwise
// each submenu is searched the same way before the next item. False, with a null submenu and
// position -1, when the menu is null or nothing matches.
bool FindMenuItem(HMENU menu, UINT id, HMENU* submenu, int* position);

// Puts the item of the release track ("prod": join the beta, "beta": leave it, "qa" and "uat":
// the API tester) at the top of the submenu that holds "Check for updates...".
void AddReleaseTrackMenuItems(HMENU menu, std::string_view track_id);

// The report text from the page's user information (a JSON object of strings). Throws the JSON
// reader's errors for text that is not JSON, not an object or has members of another type.
std::wstring BuildSystemReportFromUserInfo(const std::wstring& result);

}  // namespace client
