// Files embedded in the executable as BINARY resources, found by file name.
#pragma once

#include <string>

namespace client {

// The BINARY resource type.
constexpr int kBinaryResourceType = 256;

// The resource number of an embedded file (exact, case-sensitive name), or 0.
int ResourceIdForName(const std::string& resource_name);
// The embedded file's bytes; false (out unchanged) when it is unknown, missing or empty.
bool LoadEmbeddedResourceText(const std::string& resource_name, std::string& resource_text);
// The BINARY resource `id`; false when it is missing or empty.
bool LoadBinaryResource(int id, std::string& data);

}  // namespace client
