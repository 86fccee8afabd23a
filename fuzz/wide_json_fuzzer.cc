// The wide-character JSON tree: parse, print and parse the printed text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "browser/wide_json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Narrow bytes through the multibyte conversion, and the same bytes as wide characters.
  auto narrow = orvik::WideJsonValue::ParseNarrow(reinterpret_cast<const char*>(data), size);
  std::wstring wide;
  for (std::size_t i = 0; i + sizeof(wchar_t) <= size; i += sizeof(wchar_t)) {
    wchar_t c;
    __builtin_memcpy(&c, data + i, sizeof c);
    if (c == 0) break;
    wide.push_back(c);
  }
  for (auto* tree : {narrow.get(), orvik::WideJsonValue::Parse(wide.c_str()).release()}) {
    if (!tree) continue;
    const std::wstring text = tree->Stringify(false);
    tree->Stringify(true);
    orvik::WideJsonValue copy(*tree);
    // Printed text parses again to the same shape (numbers may move by a rounding step, as the
    // reader sums digits in double, and infinite ones are printed as null).
    auto again = orvik::WideJsonValue::Parse(text.c_str());
    if (!again || again->CountChildren() != tree->CountChildren()) std::abort();
    if (again->kind != tree->kind && !(tree->IsNumber() && again->IsNull())) std::abort();
    bool found = false;
    if (wchar_t* s = tree->GetString(L"a", found)) std::free(s);
    tree->GetInt(L"a", found);
    tree->GetFloat(L"a", found);
    if (tree != narrow.get()) delete tree;
  }
  return 0;
}
