// The byte form of the embedded browser's page messages: a record that decodes encodes to bytes
// that decode again to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "page_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  cef_page::PageMessage message;
  if (!cef_page::DecodePageMessage(bytes, &message)) return 0;
  const std::string encoded = cef_page::EncodePageMessage(message);
  cef_page::PageMessage again;
  if (!cef_page::DecodePageMessage(encoded, &again)) std::abort();
  if (cef_page::EncodePageMessage(again) != encoded) std::abort();
  return 0;
}
