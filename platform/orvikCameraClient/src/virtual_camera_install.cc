/*
 * Tests a folder by loading its media source library and asking it for a class factory, and builds
 * the library's path from the install record without repeating that test.
 */
#include "orvikCameraClient/virtual_camera_install.h"

#include <dlfcn.h>
#include <unknwn.h>

#include "install_record.h"

namespace orvikCamera::implementation {
namespace {

// {9812588D-5CE9-4E4C-ABC1-049138D10DCE}, the virtual camera's activation class.
constexpr CLSID kVirtualCameraClsid = {0x9812588D, 0x5CE9, 0x4E4C, {0xAB, 0xC1, 0x04, 0x91, 0x38, 0xD1, 0x0D, 0xCE}};

}  // namespace

bool FolderHoldsMediaSource(const std::string& folder) {
  // A relative folder would depend on the current directory of whichever process uses it.
  if (folder.empty() || folder[0] != '/') return false;
  const std::string path = folder + "/" + kMediaSourceLibraryName;
  // RTLD_NOW makes unresolved functions fail here and not at a later call.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
  bool ok = false;
  if (getClassObject && dlsym(module, "DllCanUnloadNow")) {
    IClassFactory* factory = nullptr;
    ok = SUCCEEDED(getClassObject(kVirtualCameraClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))) &&
         factory != nullptr;
    // Released before dlclose, because the factory's code lives in the library.
    if (factory) factory->Release();
  }
  dlclose(module);
  return ok;
}

// Empty when there is no record or it names no folder.
std::string InstalledMediaSourceLibrary() {
  auto record = ReadInstallRecord();
  if (!record || record->folder.empty()) return {};
  return record->folder + "/" + kMediaSourceLibraryName;
}

}  // namespace orvikCamera::implementation
