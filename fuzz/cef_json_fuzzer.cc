// The embedded browser's JSON reader (bridge messages and page answers): a value that parses is
// written and parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "include/cef_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CefRefPtr<CefValue> value = CefParseJSON(data, size, JSON_PARSER_RFC);
  if (!value) return 0;
  const CefString text = CefWriteJSON(value, JSON_WRITER_DEFAULT);
  if (!CefParseJSON(text, JSON_PARSER_RFC)) std::abort();
  CefString error;
  CefParseJSONAndReturnError(CefString(std::string(reinterpret_cast<const char*>(data), size)),
                             JSON_PARSER_ALLOW_TRAILING_COMMAS, error);
  return 0;
}
