#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "zirpa/zirpa_frame.h"

namespace zirpa {

// What the library allocates behind every zirpa_frame it hands out: the public record followed by
// the image that shares ownership of the pixels.
struct FrameObject : zirpa_frame {
  cv::Mat image;
};

struct FrameDeleter {
  void operator()(zirpa_frame* frame) const;
};
using FramePtr = std::unique_ptr<zirpa_frame, FrameDeleter>;

// A frame object with a zeroed record and an empty image. With throwing false an allocation
// failure yields null instead of an exception.
FramePtr MakeFrame(bool throwing);

// The image behind a frame made by the library.
cv::Mat& FrameImage(zirpa_frame* frame);
const cv::Mat& FrameImage(const zirpa_frame* frame);

// Makes the frame describe the image (sharing its pixels); false, after a log line, on failure.
bool FillFrameFromMat(zirpa_frame* frame, const cv::Mat& image);

// "GRAY", "RGB", ... ; "" for a value outside the enumeration.
const char* ColorSpaceName(zirpa_color_space color_space);

zirpa_depth_type ImageDepthToDepthType(int depth);
// -1 for a value outside the enumeration.
int DepthTypeToImageDepth(zirpa_depth_type depth);

// Views without copies; the caller keeps the pixels alive.
zirpa_frame_span MatToFrameSpan(const cv::Mat& image);
// Throws std::invalid_argument for a depth or channel count that no image can have.
cv::Mat FrameSpanToMat(const zirpa_frame_span& span);
cv::Mat NdarraySpanToMat(const zirpa_ndarray_span& span);

}  // namespace zirpa
