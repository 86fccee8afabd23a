// The byte form of the messages between a view and its page's web process (both sides).
#pragma once

#include <glib.h>

#include <string>

namespace cef_page {

inline GVariant* BytesVariant(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// The bytes of a message's parameters; empty when they are not bytes.
inline std::string VariantBytes(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) return "";
  gsize n = 0;
  const void* data = g_variant_get_fixed_array(v, &n, 1);
  return std::string(static_cast<const char*>(data), n);
}

}  // namespace cef_page
