/*
 * Runs an external function as the segmenter and receives its mask through a callback. Segment
 * puts the image into a shared frame, opens a call window and invokes the function, which hands a
 * span to ExternalSegmentationResultCallback. The callback turns that span into a float mask of
 * the image's size and stores it, and Segment returns it once the function reports status 0. The
 * two sides meet in requested, inCall, result and isFinal, which resultMutex guards.
 */
#include <mutex>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <spdlog/spdlog.h>

#include "segmentation/impl/decorators.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

namespace {

// Shares a float plane that already has the size (copied when it views someone else's memory),
// else resizes it bilinearly.
void ResizeOrShare(const cv::Mat& plane, cv::Size size, cv::Mat& out) {
  if (plane.size() == size) {
    // A null u marks a header over memory that the Mat does not own, which may be gone after the
    // call; a reference-counted plane can be kept without a copy.
    if (plane.u != nullptr) {
      out = plane;
    } else {
      plane.copyTo(out);
    }
  } else {
    cv::Mat resized;
    cv::resize(plane, resized, size, 0, 0, cv::INTER_LINEAR);
    out = resized;
  }
}

}  // namespace

ExternalSegmentation::ExternalSegmentation(zirpa_external_segmentation_function function, void* userData)
    : function_(function), userData_(userData), frame_(MakeFrame(true)) {}

Predictions ExternalSegmentation::Segment(const cv::Mat& image, const cv::Mat&) {
  const cv::Mat* source = &image;
  // An image that is a region of a larger one has gaps between its rows, so it is packed into
  // continuous_ first. Being a member, that buffer is reused while size and type stay the same.
  if (!image.isContinuous()) {
    image.copyTo(continuous_);
    source = &continuous_;
  }
  if (!FillFrameFromMat(frame_.get(), *source)) throw std::runtime_error("assigning mat to shared frame failed");
  // The call's window opens and closes under the result's lock: a callback either writes its whole
  // result inside the window or sees it closed, never while the result is read below.
  struct CallScope {
    ExternalSegmentation& self;
    CallScope(ExternalSegmentation& s, cv::Size size) : self(s) {
      // The lock ends with the constructor: the callback takes the same non-recursive mutex while
      // function_ runs, and would deadlock if it were still held.
      std::lock_guard lock(self.resultMutex);
      self.requested = size;
      self.inCall = true;
    }
    // Runs also when function_ throws, so the window closes on that path too.
    ~CallScope() {
      std::lock_guard lock(self.resultMutex);
      self.inCall = false;
    }
  };
  // Starts as a failure, so a null function_ ends in the exception below.
  int32_t status = 1;
  if (function_) {
    const CallScope scope(*this, cv::Size(image.cols, image.rows));
    status = function_(frame_.get(), userData_, &ExternalSegmentationResultCallback, this);
  }
  if (status != 0) throw std::runtime_error("external segmenting function failed");
  std::lock_guard lock(resultMutex);
  Predictions p;
  // Shares the pixels. The callback replaces result with another header and does not write into
  // the old buffer, so a mask returned earlier keeps its values.
  p.mask = result;
  p.is_final = isFinal;
  return p;
}

void CreatePredictionsFromDNNScoring(const cv::Mat& scores, cv::Size size, cv::Mat& output) {
  if (scores.dims != 4) throw std::runtime_error("CreatePredictionsFromDNNScoring: only 1 and 2 channels supported.");
  const int channels = scores.size[1];
  if (channels != 1 && channels != 2) {
    throw std::runtime_error("CreatePredictionsFromDNNScoring: only 1 and 2 channels supported.");
  }
  const int h = scores.size[2];
  const int w = scores.size[3];
  // The last channel is the one used: index 1 for shape {1, 2, H, W}, index 0 for {1, 1, H, W}.
  const int c = channels == 2 ? 1 : 0;
  // A view of the first batch item, with step[2] as the byte distance between rows. The scores
  // must already be CV_32F; the callback checks that before it calls.
  const cv::Mat plane(h, w, CV_32F, const_cast<uchar*>(scores.ptr(0, c)), scores.step[2]);
  ResizeOrShare(plane, size, output);
}

void ExternalSegmentationResultCallback(const zirpa_ndarray_span* span, void* context) {
  auto* self = static_cast<ExternalSegmentation*>(context);
  // Errors are logged and end here, so no exception passes through the external function that
  // called back.
  try {
    // A result delivered after the segmenting function returned would race with the next frame.
    std::lock_guard lock(self->resultMutex);
    if (!self->inCall) throw std::runtime_error("external segmentation result outside the segmenting call ignored");
    self->isFinal = false;
    if (!span) throw std::invalid_argument("external segmentation result is null");
    const cv::Mat m = NdarraySpanToMat(*span);
    cv::Mat out;
    bool set = true;
    if (m.dims == 4) {
      if (m.depth() != CV_32F) throw std::runtime_error("external segmentation result must be float");
      CreatePredictionsFromDNNScoring(m, self->requested, out);
    } else if (m.dims == 3) {
      const int planes = m.size[0];
      if (planes != 1 && planes != 2) {
        throw std::runtime_error("CreatePredictionsFromDNNScoring: only 1 and 2 channels supported.");
      }
      if (m.depth() != CV_32F) throw std::runtime_error("external segmentation result must be float");
      // (P, A, B): the plane's A x B values are read as B rows of A columns.
      cv::Mat plane(m.size[1], m.size[2], CV_32F, const_cast<uchar*>(m.ptr(planes - 1)), m.step[1]);
      // Changing the row count with reshape needs rows without gaps. For a (2, 256, 144) result
      // the second plane starts as 256 x 144 and becomes 144 rows of 256 columns.
      if (!plane.isContinuous()) plane = plane.clone();
      ResizeOrShare(plane.reshape(1, m.size[2]), self->requested, out);
    } else if (m.dims == 2 && m.depth() == CV_32F) {
      ResizeOrShare(m, self->requested, out);
    } else if (m.dims == 2 && m.depth() == CV_8U) {
      cv::Mat converted;
      // Scales bytes from 0..255 to 0..1, so 255 becomes 1 and 51 becomes 0.2.
      m.convertTo(converted, CV_32F, 0.00392156862745098);
      ResizeOrShare(converted, self->requested, out);
    } else {
      // Other shapes and depths leave the stored result as it was, without an error.
      set = false;
    }
    if (set) self->result = out;
  } catch (const std::exception& e) {
    GetVessikLogger()->log(spdlog::source_loc{"segmentation/impl/external_segmentation", __LINE__,
                                              "ExternalSegmentationResultCallback"},
                           spdlog::level::err, "{}", e.what());
  } catch (...) {
    GetVessikLogger()->log(spdlog::source_loc{"segmentation/impl/external_segmentation", __LINE__,
                                              "ExternalSegmentationResultCallback"},
                           spdlog::level::err, "unknown error");
  }
}

}  // namespace zirpa
