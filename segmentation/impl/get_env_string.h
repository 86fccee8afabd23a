#pragma once

#include <string>

namespace zirpa {

// The value of an environment variable; empty when it is unset or cannot be read.
std::string GetEnvString(const char* name);

}  // namespace zirpa
