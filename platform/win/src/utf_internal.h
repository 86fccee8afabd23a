// UTF-8 and wide text conversions for the UI and command-line parts of the stand-in.
#pragma once

#include <string>
#include <string_view>

namespace orvik_win_internal {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace orvik_win_internal
