// The camera service's command line: "-install" and "-remove" (also with "/", in any case), or run
// as the service when started by the service control manager.
#pragma once

#include <string>

// The program's main function; `out` receives the console lines (standard output when null).
int CameraServiceMain(int argc, wchar_t** argv, std::wstring* out = nullptr);

void InstallService(std::wstring* out);
void UninstallService(std::wstring* out);
