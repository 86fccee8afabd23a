/*
 * Each text gets its own list node, so earlier pointers stay valid.
 */
#include "segmentation/impl/owned_strings.h"

namespace zirpa {

const char* OwnedStrings::Store(std::string_view text) {
  texts_.emplace_front(text);
  return texts_.front().c_str();
}

}  // namespace zirpa
