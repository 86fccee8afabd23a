// A command line as a later instance forwards it to the running one: parsed with the Windows
// quoting rules, then read back switch by switch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "include/cef_command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text(size / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString(CefString(text));
  CefCommandLine::SwitchMap switches;
  line->GetSwitches(switches);
  for (const auto& [name, value] : switches) line->GetSwitchValue(name);
  CefCommandLine::ArgumentList arguments;
  line->GetArguments(arguments);
  line->GetCommandLineString();
  line->HasSwitch("url");
  return 0;
}
