#pragma once

// Export and record conventions of the zirpa_segmentation interface.

#if defined(_WIN32)
#if defined(ZIRPA_SEGMENTATION_BUILD)
#define ZIRPA_EXPORT __declspec(dllexport)
#else
#define ZIRPA_EXPORT __declspec(dllimport)
#endif
#else
#define ZIRPA_EXPORT __attribute__((visibility("default")))
#endif

#define ZIRPA_EXTERN_C_BEGIN extern "C" {
#define ZIRPA_EXTERN_C_END }

// Every exported record (a struct marked ZIRPA_EXPORT) also exports its implicit copy and move
// assignment, which copy the record field by field.
