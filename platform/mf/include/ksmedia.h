// Kernel-streaming identifiers of the stand-in: pin categories and camera profiles.
#pragma once

#include "ks.h"

inline constexpr GUID PINNAME_VIDEO_CAPTURE = ORVIK_MF_GUID(100);
inline constexpr GUID KSCAMERAPROFILE_Legacy = ORVIK_MF_GUID(101);
inline constexpr GUID KSCAMERAPROFILE_HighFrameRate = ORVIK_MF_GUID(102);
