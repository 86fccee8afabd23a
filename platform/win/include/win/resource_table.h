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

struct DialogControl {
  std::wstring class_name;  // "Static", "Button", "Edit", "msctls_progress32"
  std::wstring text;
  int id = 0;
  DWORD style = 0;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
};
struct DialogTemplate {
  std::wstring caption;
  DWORD style = 0;
  int width = 0, height = 0;  // dialog units
  std::vector<DialogControl> controls;
};

// Binary data of `type` (a MAKEINTRESOURCEW number or a name, e.g. L"BINARY") and number `id`.
void RegisterBinaryResource(LPCWSTR type, int id, std::string data);
void RegisterStringResource(UINT id, std::wstring text);
void RegisterMenuResource(int id, std::vector<MenuTemplateItem> items);
void RegisterDialogResource(int id, DialogTemplate dialog);
// The registered template, or false.
bool FindDialogResource(int id, DialogTemplate* dialog);

}  // namespace orvik::win
