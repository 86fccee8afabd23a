// UTF-8 and wide text of the camera service (paths, pipe messages, event texts).
#pragma once

#include <string>

namespace orvikCamera::implementation {

std::string Narrow(const std::wstring& wide);
std::wstring Widen(const std::string& utf8);

}  // namespace orvikCamera::implementation
