/*
 * Finds a file embedded in the executable in two steps: a fixed table turns its name into a
 * resource number, and the Win32 resource calls turn that number into bytes copied to the caller's
 * string. Initialising a file-level constant registers the resources, so lookups belong after
 * static initialisation. The numbers in the table have to agree with those that
 * RegisterResourceScript uses.
 */
#include "browser/resource_util_win.h"

#include <windows.h>

#include <utility>

namespace client {

void RegisterResourceScript();

namespace {

// What the resource compiler puts into the image on Windows is registered when this file's
// helpers are linked in.
const bool kResourcesRegistered = (RegisterResourceScript(), true);

const std::pair<const char*, int> kResourceNames[] = {
    {"binding.html", 1000},      {"dialogs.html", 1001},        {"draggable.html", 1002},
    {"localstorage.html", 1003}, {"logo.png", 1004},            {"media_router.html", 1005},
    {"menu_icon.1x.png", 1006},  {"menu_icon.2x.png", 1007},    {"osr_test.html", 1008},
    {"other_tests.html", 1009},  {"pdf.html", 1010},            {"pdf.pdf", 1011},
    {"performance.html", 1012},  {"performance2.html", 1013},   {"preferences.html", 1014},
    {"response_filter.html", 1015}, {"server.html", 1016},      {"transparency.html", 1017},
    {"urlrequest.html", 1018},   {"websocket.html", 1019},      {"window.html", 1020},
    {"window_icon.1x.png", 1021}, {"window_icon.2x.png", 1022}, {"xmlhttprequest.html", 1023},
};

}  // namespace

int ResourceIdForName(const std::string& resource_name) {
  (void)kResourcesRegistered;
  // A linear search is enough for 24 names. 0 can mean "not found" because the numbers start at
  // 1000.
  for (const auto& [name, id] : kResourceNames)
    if (resource_name == name) return id;
  return 0;
}

bool LoadBinaryResource(int id, std::string& data) {
  // A null name selects the executable itself, so resources of a DLL are not searched.
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(kBinaryResourceType));
  if (!res) return false;
  HGLOBAL handle = LoadResource(module, res);
  if (!handle) return false;
  DWORD size = SizeofResource(module, res);
  // The pointer leads into the loaded module, so there is nothing to unlock or free. The copy
  // below takes an explicit size because the data may contain zero bytes.
  const void* bytes = LockResource(handle);
  if (!bytes || size == 0) return false;
  data.assign(static_cast<const char*>(bytes), size);
  return true;
}

bool LoadEmbeddedResourceText(const std::string& resource_name, std::string& resource_text) {
  int id = ResourceIdForName(resource_name);
  return id != 0 && LoadBinaryResource(id, resource_text);
}

}  // namespace client
