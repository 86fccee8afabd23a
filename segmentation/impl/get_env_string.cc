/*
 * Copies an environment variable into a string, giving an empty one for a null name.
 */
#include "segmentation/impl/get_env_string.h"

#include <cstdlib>

namespace zirpa {

std::string GetEnvString(const char* name) {
  if (name == nullptr) return {};
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  return std::string(value);
}

}  // namespace zirpa
