// Process entry of the desktop executable.
#pragma once

#include <windows.h>

#include <string>

// The whole run of a process of the executable; returns its exit code. The command line is
// always that of GetCommandLineW.
int AppMain(HINSTANCE hInstance);
// Starts the crash reporter with the database folder (empty: no folder is set).
void InitCrashReporter(const std::wstring& database_folder);
// Closes the installed splash screen, if any; the object stays in its slot.
void CloseSplashCallback();

int wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
