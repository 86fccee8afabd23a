// The four formats that the virtual camera offers.
#pragma once

#include <mfapi.h>

#include <string>
#include <vector>

namespace orvikCamera::implementation {

struct StreamFormat {
  UINT32 width;
  UINT32 height;
  GUID subtype;
  UINT32 frameRate;
  UINT32 bitrate;
  std::string name;
};

// In offering order; row 0 is a new stream's current type.
extern const std::vector<StreamFormat> StreamFormatTable;

}  // namespace orvikCamera::implementation
