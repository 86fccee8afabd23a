/*
 * Converts between OpenCV images and the plain C records for frames, spans and arrays. A library
 * frame is a FrameObject, a public record with a cv::Mat behind it; MakeFrame creates it,
 * FillFrameFromMat attaches an image and derives the record's fields from it, and FramePtr
 * releases it. The span functions make headers over existing pixels and own nothing. Depth values
 * pass through one pair of functions, so the C enumeration and the OpenCV numbering must stay in
 * step.
 */
#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "segmentation/impl/c_interface/guarded_export.h"

namespace zirpa {

void FrameDeleter::operator()(zirpa_frame* frame) const { zirpa_delete_frame(frame); }

FramePtr MakeFrame(bool throwing) {
  FrameObject* object = throwing ? new FrameObject() : new (std::nothrow) FrameObject();
  if (object == nullptr) return FramePtr();
  // Clears just the public part. The cast and the size keep the memset off the cv::Mat, whose
  // constructor has already run.
  std::memset(static_cast<zirpa_frame*>(object), 0, sizeof(zirpa_frame));
  return FramePtr(object);
}

cv::Mat& FrameImage(zirpa_frame* frame) { return static_cast<FrameObject*>(frame)->image; }

const cv::Mat& FrameImage(const zirpa_frame* frame) { return static_cast<const FrameObject*>(frame)->image; }

bool FillFrameFromMat(zirpa_frame* frame, const cv::Mat& image) {
  try {
    cv::Mat& held = FrameImage(frame);
    held = image;
    frame->data = held.data;
    // The last step is the size of a whole pixel. A 640x480 8-bit BGR image gives 3 * 307200 =
    // 921600 bytes, without row padding; bytes_per_element is 1, the size of one channel. An image
    // with no dimensions has no last step, hence the 0.
    const uint64_t element_bytes = held.dims > 0 ? static_cast<uint64_t>(held.step[held.dims - 1]) : 0;
    frame->size_bytes = element_bytes * static_cast<uint64_t>(held.total());
    frame->bytes_per_element = static_cast<uint64_t>(CV_ELEM_SIZE1(held.type()));
    frame->width = held.cols;
    frame->height = held.rows;
    // The type bits hold the channel count minus one: for CV_8UC3, 16 >> 3 = 2, plus 1 is 3.
    frame->channels = ((held.flags >> CV_CN_SHIFT) & (CV_CN_MAX - 1)) + 1;
    frame->depth = ImageDepthToDepthType(held.depth());
    return true;
  } catch (const std::exception& e) {
    detail::LogExportFailure(GetVessikLogger(),
                             detail::ExportSite{detail::kFrameHelpersSource, __LINE__, "zirpa::FillFrameFromMat"},
                             spdlog::level::err, e.what());
  } catch (...) {
    detail::LogExportFailure(GetVessikLogger(),
                             detail::ExportSite{detail::kFrameHelpersSource, __LINE__, "zirpa::FillFrameFromMat"},
                             spdlog::level::err, "unknown error");
  }
  return false;
}

const char* ColorSpaceName(zirpa_color_space color_space) {
  switch (color_space) {
    case ZIRPA_COLOR_SPACE_GRAY: return "GRAY";
    case ZIRPA_COLOR_SPACE_RGB: return "RGB";
    case ZIRPA_COLOR_SPACE_BGR: return "BGR";
    case ZIRPA_COLOR_SPACE_RGBA: return "RGBA";
    case ZIRPA_COLOR_SPACE_BGRA: return "BGRA";
    case ZIRPA_COLOR_SPACE_YCrCb: return "YCrCb";
    case ZIRPA_COLOR_SPACE_YUV422: return "YUV422";
    case ZIRPA_COLOR_SPACE_YUV420: return "YUV420";
    case ZIRPA_COLOR_SPACE_NV12: return "NV12";
  }
  return "";
}

zirpa_depth_type ImageDepthToDepthType(int depth) {
  // Values outside 1 to 6, 0 included, become ZIRPA_DEPTH_8U; this direction has no failure value.
  if (depth >= 1 && depth <= 6) return static_cast<zirpa_depth_type>(depth);
  return ZIRPA_DEPTH_8U;
}

int DepthTypeToImageDepth(zirpa_depth_type depth) {
  if (static_cast<uint32_t>(depth) <= 6) return static_cast<int>(depth);
  return -1;
}

zirpa_frame_span MatToFrameSpan(const cv::Mat& image) {
  zirpa_frame_span span;
  span.data = image.data;
  span.width = image.cols;
  span.height = image.rows;
  span.channels = image.channels();
  span.depth = ImageDepthToDepthType(image.depth());
  span.stride = static_cast<uint64_t>(image.step[0]);
  return span;
}

cv::Mat FrameSpanToMat(const zirpa_frame_span& span) {
  const int depth = DepthTypeToImageDepth(span.depth);
  if (depth < 0) throw std::invalid_argument("Invalid frame depth type");
  if (span.channels < 1 || span.channels > CV_CN_MAX) throw std::invalid_argument("Invalid frame channel count");
  if (span.width < 0 || span.height < 0) throw std::invalid_argument("Invalid frame size");
  // A stride of 0 is OpenCV's AUTO_STEP, which means rows without padding.
  return cv::Mat(span.height, span.width, CV_MAKETYPE(depth, span.channels), span.data,
                 static_cast<size_t>(span.stride));
}

constexpr int kMaxArrayDims = 32;  // the image library's limit

cv::Mat NdarraySpanToMat(const zirpa_ndarray_span& span) {
  const int depth = DepthTypeToImageDepth(span.depth);
  if (depth < 0) throw std::invalid_argument("Invalid array depth type");
  if (span.dims < 1 || span.dims > kMaxArrayDims || span.sizes == nullptr)
    throw std::invalid_argument("Invalid array dimensions");
  // The cast below reads uint64_t steps as size_t, so a build where the sizes differ must stop
  // here.
  static_assert(sizeof(size_t) == sizeof(uint64_t));
  // Null steps make OpenCV compute packed ones. The array is single-channel, so channels have to
  // be a dimension of their own.
  return cv::Mat(span.dims, span.sizes, CV_MAKETYPE(depth, 1), span.data,
                 reinterpret_cast<const size_t*>(span.steps));
}

}  // namespace zirpa
