// Registration of the program's resources: what a resource script compiles into a Windows image.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace orvik::win {

struct MenuTemplateItem {
  std::wstring text;  // empty with id 0 and no children: a separator
  UINT id = 0;
  UINT flags = 0;     // MF_GRAYED, MF_CHECKED
  std::vector<MenuTemplateItem> children;  // a submenu when not empty
};

// Binary data of `type` (a MAKEINTRESOURCEW number or a name, e.g. L"BINARY") and number `id`.
void RegisterBinaryResource(LPCWSTR type, int id, std::string data);
void RegisterStringResource(UINT id, std::wstring text);
void RegisterMenuResource(int id, std::vector<MenuTemplateItem> items);

}  // namespace orvik::win
