#pragma once

#include <cstddef>
#include <cstdint>

#include "zirpa/zirpa_enums.h"
#include "zirpa/zirpa_export.h"

// A view of pixels that the caller owns.
struct ZIRPA_EXPORT zirpa_frame_span {
  void* data;
  int32_t width;
  int32_t height;
  int32_t channels;
  zirpa_depth_type depth;
  uint64_t stride;  // bytes from one row to the next
};

// The public part of an image that the library made; it is always followed by the library's image.
struct ZIRPA_EXPORT zirpa_frame {
  void* data;
  uint64_t size_bytes;         // bytes of one element (all channels) times the element count
  uint64_t bytes_per_element;  // bytes of one channel element
  int32_t width;
  int32_t height;
  int32_t channels;
  zirpa_depth_type depth;
};

// An n-dimensional single-channel view used by external segmentations.
struct ZIRPA_EXPORT zirpa_ndarray_span {
  void* data;
  int32_t dims;
  const int32_t* sizes;
  const uint64_t* steps;  // bytes per step of each dimension
  zirpa_depth_type depth;
};

struct ZIRPA_EXPORT zirpa_coreml_model_config {
  zirpa_compute_units compute_units;
  bool allow_low_precision_accumulation_on_gpu;
};

// Width and height in pixels (a part of other records; not exported on its own).
struct zirpa_size {
  int32_t width;
  int32_t height;
};

static_assert(sizeof(zirpa_frame_span) == 32);
static_assert(offsetof(zirpa_frame_span, data) == 0);
static_assert(offsetof(zirpa_frame_span, width) == 8);
static_assert(offsetof(zirpa_frame_span, height) == 12);
static_assert(offsetof(zirpa_frame_span, channels) == 16);
static_assert(offsetof(zirpa_frame_span, depth) == 20);
static_assert(offsetof(zirpa_frame_span, stride) == 24);

static_assert(sizeof(zirpa_frame) == 40);
static_assert(offsetof(zirpa_frame, data) == 0);
static_assert(offsetof(zirpa_frame, size_bytes) == 8);
static_assert(offsetof(zirpa_frame, bytes_per_element) == 16);
static_assert(offsetof(zirpa_frame, width) == 24);
static_assert(offsetof(zirpa_frame, height) == 28);
static_assert(offsetof(zirpa_frame, channels) == 32);
static_assert(offsetof(zirpa_frame, depth) == 36);

static_assert(sizeof(zirpa_ndarray_span) == 40);
static_assert(offsetof(zirpa_ndarray_span, data) == 0);
static_assert(offsetof(zirpa_ndarray_span, dims) == 8);
static_assert(offsetof(zirpa_ndarray_span, sizes) == 16);
static_assert(offsetof(zirpa_ndarray_span, steps) == 24);
static_assert(offsetof(zirpa_ndarray_span, depth) == 32);

static_assert(sizeof(zirpa_coreml_model_config) == 8);
static_assert(offsetof(zirpa_coreml_model_config, compute_units) == 0);
static_assert(offsetof(zirpa_coreml_model_config, allow_low_precision_accumulation_on_gpu) == 4);

static_assert(sizeof(zirpa_size) == 8);
static_assert(offsetof(zirpa_size, width) == 0);
static_assert(offsetof(zirpa_size, height) == 4);

ZIRPA_EXTERN_C_BEGIN

// A new frame with its own copy of the pixels; null on failure. Free it with zirpa_delete_frame.
ZIRPA_EXPORT zirpa_frame* zirpa_deep_copy_frame(const zirpa_frame* frame);
// A new frame sharing the pixels of the given one; null on failure. Free it with zirpa_delete_frame.
ZIRPA_EXPORT zirpa_frame* zirpa_shallow_copy_frame(const zirpa_frame* frame);
// Frees a frame made by the library; null is ignored.
ZIRPA_EXPORT void zirpa_delete_frame(zirpa_frame* frame);
// Compute units all, low-precision accumulation off.
ZIRPA_EXPORT zirpa_coreml_model_config zirpa_create_default_coreml_model_config();

ZIRPA_EXTERN_C_END
