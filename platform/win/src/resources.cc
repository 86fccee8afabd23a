// The program's resource table: binary data, the string table and menu templates.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "win/error.h"
#include "win/resource_table.h"
#include "win/resources.h"

namespace {

using TypeKey = std::wstring;

// The integer test must come first, because such a "pointer" is only a number and can't be read as
// text. Type 10 becomes "#10", the same key as the string "#10"; names are raised to upper case
// for a to z only, so "Png" and "PNG" match.
TypeKey KeyOf(LPCWSTR type) {
  if (IS_INTRESOURCE(type)) return L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(type));
  std::wstring key = type;
  for (auto& c : key)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  return key;
}

struct Binary {
  std::string data;
};

struct ResourceTables {
  std::mutex mutex;
  // Held by pointer because FindResourceW hands out the Binary's address as the HRSRC, which must
  // stay put while other entries come and go.
  std::map<std::pair<TypeKey, int>, std::unique_ptr<Binary>> binaries;
  std::map<UINT, std::wstring> strings;
  std::map<int, std::vector<orvik::win::MenuTemplateItem>> menus;
  std::map<int, orvik::win::DialogTemplate> dialogs;
};
ResourceTables& R() {
  static auto* r = new ResourceTables;
  return *r;
}

// An item with children becomes a submenu, filled by recursion before it is attached; its own id
// is not used, as AppendMenuW takes the submenu handle in that place. Empty text with id 0 makes a
// separator, while empty text with another id stays an ordinary item.
void AddItems(HMENU menu, const std::vector<orvik::win::MenuTemplateItem>& items) {
  for (const auto& item : items) {
    if (!item.children.empty()) {
      HMENU sub = CreatePopupMenu();
      AddItems(sub, item.children);
      AppendMenuW(menu, MF_POPUP | item.flags, reinterpret_cast<UINT_PTR>(sub), item.text.c_str());
    } else if (item.text.empty() && item.id == 0) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(menu, MF_STRING | item.flags, item.id, item.text.c_str());
    }
  }
}

}  // namespace

namespace orvik::win {

// Registering the same type and id again frees the earlier Binary, so handles and data pointers
// obtained for it are good only until then.
void RegisterBinaryResource(LPCWSTR type, int id, std::string data) {
  std::lock_guard<std::mutex> lock(R().mutex);
  R().binaries[{KeyOf(type), id}] = std::make_unique<Binary>(Binary{std::move(data)});
}

void RegisterStringResource(UINT id, std::wstring text) {
  std::lock_guard<std::mutex> lock(R().mutex);
  R().strings[id] = std::move(text);
}

void RegisterMenuResource(int id, std::vector<MenuTemplateItem> items) {
  std::lock_guard<std::mutex> lock(R().mutex);
  R().menus[id] = std::move(items);
}

void RegisterDialogResource(int id, DialogTemplate dialog) {
  std::lock_guard<std::mutex> lock(R().mutex);
  R().dialogs[id] = std::move(dialog);
}

// Passing null for dialog only asks whether the id exists. Otherwise the caller gets its own copy,
// made under the lock.
bool FindDialogResource(int id, DialogTemplate* dialog) {
  std::lock_guard<std::mutex> lock(R().mutex);
  auto it = R().dialogs.find(id);
  if (it == R().dialogs.end()) return false;
  if (dialog) *dialog = it->second;
  return true;
}

}  // namespace orvik::win

// Only integer names can be found, since binaries are registered by number. The module is ignored:
// there is one table for the whole program.
HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
  if (!IS_INTRESOURCE(name) || !type) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(R().mutex);
  auto it = R().binaries.find({KeyOf(type), static_cast<int>(reinterpret_cast<ULONG_PTR>(name))});
  if (it == R().binaries.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(it->second.get());
}

// Both handle types carry the same Binary address, which is why LockResource can cast its argument
// straight back.
HGLOBAL LoadResource(HMODULE, HRSRC res) { return reinterpret_cast<HGLOBAL>(res); }

// Points into the stored data without copying it; the length has to come from SizeofResource.
LPVOID LockResource(HGLOBAL data) {
  if (!data) return nullptr;
  return const_cast<char*>(reinterpret_cast<Binary*>(data)->data.data());
}

DWORD SizeofResource(HMODULE, HRSRC res) {
  return res ? static_cast<DWORD>(reinterpret_cast<Binary*>(res)->data.size()) : 0;
}

int LoadStringW(HINSTANCE, UINT id, LPWSTR buffer, int max) {
  std::lock_guard<std::mutex> lock(R().mutex);
  auto it = R().strings.find(id);
  if (it == R().strings.end() || !buffer) {
    if (buffer && max > 0) buffer[0] = 0;
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // With max 0, buffer is really the address of a pointer, which is set to the stored text.
  // Nothing is copied, and the pointer holds until that id is registered again.
  if (max == 0) {
    *reinterpret_cast<const wchar_t**>(buffer) = it->second.c_str();
    return static_cast<int>(it->second.size());
  }
  // Leaves room for the terminator: "Hello" with max 4 copies "Hel", writes the NUL at index 3 and
  // returns 3.
  int n = std::min<int>(static_cast<int>(it->second.size()), max - 1);
  std::copy_n(it->second.c_str(), n, buffer);
  buffer[n] = 0;
  return n;
}

HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
  std::vector<orvik::win::MenuTemplateItem> items;
  {
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = IS_INTRESOURCE(name) ? R().menus.find(static_cast<int>(reinterpret_cast<ULONG_PTR>(name))) : R().menus.end();
    if (it == R().menus.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    // Copied so that the lock can be released before the menu is built, keeping the menu calls
    // outside it.
    items = it->second;
  }
  HMENU menu = CreateMenu();
  AddItems(menu, items);
  return menu;
}

// Makes a handle from the number alone, without a table lookup, so unregistered ids succeed too.
// Name 5 gives 0x30005; the remainder stays below 0x10000, which keeps icons clear of the cursor
// handles starting at 0x40000.
HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  return reinterpret_cast<HICON>(static_cast<ULONG_PTR>(0x30000 + reinterpret_cast<ULONG_PTR>(name) % 0x10000));
}

HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) {
  return reinterpret_cast<HCURSOR>(static_cast<ULONG_PTR>(0x40000 + reinterpret_cast<ULONG_PTR>(name) % 0x10000));
}
