// The process's command line as one Windows-quoted string, and its splitting by Windows rules.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"
#include "win/error.h"

// The command line of this process: argv joined with Windows quoting (unless set by the entry shim).
LPWSTR GetCommandLineW();

// Splits a command line as Windows does: the program name ends at the first blank (or its closing
// quote); later arguments follow the backslash and quote rules. An empty line gives the program's
// path. The result is one block (pointers and text) allocated with malloc, freed with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

namespace orvik::win {

// Joins arguments with the quoting that CommandLineToArgvW reverses.
std::wstring JoinCommandLine(const std::vector<std::wstring>& args);
// Quotes one argument when it is empty or holds blanks or quotes.
std::wstring QuoteCommandLineArg(const std::wstring& arg);
// Splits with the same rules as CommandLineToArgvW (an empty line gives no arguments).
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);
// Sets the line GetCommandLineW answers (the entry shim calls this with its argv).
void SetProcessCommandLine(const std::wstring& line);

}  // namespace orvik::win
