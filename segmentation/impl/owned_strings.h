#pragma once

#include <forward_list>
#include <string>
#include <string_view>

namespace zirpa {

// Copies of texts that a parsed record points to; they live as long as this object.
class OwnedStrings {
 public:
  // A NUL-terminated copy of text.
  const char* Store(std::string_view text);

 private:
  std::forward_list<std::string> texts_;  // newest first
};

}  // namespace zirpa
