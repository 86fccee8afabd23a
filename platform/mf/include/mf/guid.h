// Identifiers of the Media Foundation stand-in. They only need to be unique and to agree between
// the modules of the project; media subtypes use the FourCC form of Windows.
#pragma once

#include "com/iid.h"

#define ORVIK_MF_IID(base, n) \
  ORVIK_COM_IID(base, 0x6d660000u + (n), 0x4f52, 0x564b, 0x4d, 0x46, 0x53, 0x54, 0x41, 0x4e, 0x44, 0x49)
#define ORVIK_MF_GUID(n) \
  ORVIK_COM_GUID(0x6d668000u + (n), 0x4f52, 0x564b, 0x4d, 0x46, 0x41, 0x54, 0x54, 0x52, 0x49, 0x42)
#define ORVIK_MF_FOURCC_GUID(fourcc) \
  ORVIK_COM_GUID(fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)
#define ORVIK_MAKEFOURCC(a, b, c, d)                                              \
  (static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |                   \
   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |            \
   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |           \
   (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24))
