/*
 * Turns argument lists into a single Windows command line and back, and keeps the line of this
 * process. Joining quotes the arguments after the program name so that splitting restores them.
 * The process line is either set by SetProcessCommandLine or built from /proc on the first
 * GetCommandLineW, with one mutex over both. CommandLineToArgvW packs the split arguments into a
 * single heap block.
 */
#include "win/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "utf_internal.h"

namespace orvik::win {
namespace {

// Line breaks do not separate arguments, although QuoteCommandLineArg puts quotes around them too.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::mutex g_line_mutex;
std::wstring* g_line = nullptr;  // kept for the life of the process: GetCommandLineW hands it out

std::wstring LineFromProc() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::wstring> args;
  std::size_t start = 0;
  // Runs one step past the end to take a last argument that lacks its NUL.
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '\0') {
      // A NUL ends an argument even when it is empty, but the end of the data adds one only if
      // characters are left: "a\0\0" gives "a" and "", with no third.
      if (i > start || i < raw.size()) args.push_back(orvik_win_internal::Utf8ToWide(raw.substr(start, i - start)));
      start = i + 1;
    }
  }
  return JoinCommandLine(args);
}

}  // namespace

std::wstring QuoteCommandLineArg(const std::wstring& arg) {
  // Backslashes alone need no quotes, since they are literal unless a quote follows them.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Doubles the waiting backslashes and adds one to escape the quote: one backslash before a
      // quote becomes three.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes now stand before the closing quote; undoubled, the last one would escape
  // it and the argument would run on.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line.push_back(L' ');
    if (i == 0) {
      // The program name takes no backslash escapes: quote it plainly when needed.
      if (args[0].empty() || args[0].find_first_of(L" \t") != std::wstring::npos)
        line += L"\"" + args[0] + L"\"";
      else
        line += args[0];
    } else {
      line += QuoteCommandLineArg(args[i]);
    }
  }
  return line;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  if (n == 0) return args;

  // The program name: up to the closing quote, or the first blank.
  std::wstring program;
  // Backslashes are plain characters in the program name. A line that starts with a blank gives an
  // empty name, and text directly after the closing quote becomes the next argument.
  if (line[0] == L'"') {
    i = 1;
    while (i < n && line[i] != L'"') program.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(program);

  while (i < n && IsBlank(line[i])) ++i;
  while (i < n) {
    std::wstring arg;
    int quotes = 0;  // quote state as Windows counts it: odd while inside quotes
    std::size_t backslashes = 0;
    while (i < n) {
      wchar_t c = line[i];
      if (IsBlank(c) && quotes == 0) break;
      if (c == L'\\') {
        ++backslashes;
        // Backslashes are copied at once and trimmed later if a quote turns out to follow.
        arg.push_back(c);
        ++i;
        continue;
      }
      if (c == L'"') {
        if (backslashes % 2 == 0) {
          // 2n backslashes and a quote: n backslashes, and the quote toggles the state.
          arg.resize(arg.size() - backslashes / 2);
          ++quotes;
        } else {
          // 2n+1 backslashes and a quote: n backslashes and a literal quote.
          arg.resize(arg.size() - backslashes / 2 - 1);
          arg.push_back(L'"');
        }
        ++i;
        backslashes = 0;
        // Runs of quotes: every third one is literal.
        while (i < n && line[i] == L'"') {
          // In "a""b" the first quote opens, the second makes the count 2 and the third makes it
          // 3, which gives a"b. The count is then 0, so a following blank would end the argument.
          if (++quotes == 3) {
            arg.push_back(L'"');
            quotes = 0;
          }
          ++i;
        }
        // Opened and closed again, so blanks separate once more.
        if (quotes == 2) quotes = 0;
        continue;
      }
      backslashes = 0;
      arg.push_back(c);
      ++i;
    }
    args.push_back(std::move(arg));
    while (i < n && IsBlank(line[i])) ++i;
  }
  return args;
}

void SetProcessCommandLine(const std::wstring& line) {
  std::lock_guard<std::mutex> lock(g_line_mutex);
  if (g_line)
    *g_line = line;
  else
    g_line = new std::wstring(line);
}

}  // namespace orvik::win

LPWSTR GetCommandLineW() {
  using namespace orvik::win;
  std::lock_guard<std::mutex> lock(g_line_mutex);
  // Built once; a line set earlier by SetProcessCommandLine wins over the one from /proc.
  if (!g_line) g_line = new std::wstring(LineFromProc());
  // This is the shared buffer and not a copy, so the caller must not free it.
  return g_line->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::wstring> args;
  if (!lpCmdLine || !*lpCmdLine) {
    // An empty line gives the path of the running executable, as on Windows.
    char exe[4096];
    // readlink writes no terminator, so the length it returns bounds the text.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
      args.push_back(orvik_win_internal::Utf8ToWide(std::string_view(exe, static_cast<std::size_t>(n))));
    else
      args.push_back(orvik::win::SplitCommandLine(GetCommandLineW()).front());
  } else {
    args = orvik::win::SplitCommandLine(lpCmdLine);
  }
  std::size_t chars = 0;
  for (auto& a : args) chars += a.size() + 1;
  // The pointers and their null end come first, then the texts: for "a" and "bc" that is 3
  // pointers and 2 + 3 = 5 characters. A single free releases it all.
  std::size_t bytes = sizeof(LPWSTR) * (args.size() + 1) + sizeof(wchar_t) * chars;
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + sizeof(LPWSTR) * (args.size() + 1));
  for (std::size_t k = 0; k < args.size(); ++k) {
    argv[k] = text;
    std::memcpy(text, args[k].c_str(), sizeof(wchar_t) * (args[k].size() + 1));
    text += args[k].size() + 1;
  }
  // The end mark is not counted in *pNumArgs.
  argv[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return argv;
}
