/*
 * Wraps the C interface of the mask calculation and face detection engines in C++ classes that
 * work on cv::Mat. Constructors create the engine, throw when the C call reports a failure, and
 * keep the handle together with its destroy function. The mask wrapper keeps spans for the frame,
 * the previous mask and the output mask, which Bind refreshes before a frame is passed on; the
 * face wrapper builds a new span for each call. Pixels are passed by pointer, so the wrappers keep
 * no image alive.
 */
#include "zirpa/wrappers.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"

namespace zirpa {

namespace {

// Turns a nonzero status into an exception, so that a constructor fails instead of leaving a
// wrapper around an engine that was not created.
zirpa_mce_engine* CheckedMce(int status, zirpa_mce_engine* engine) {
  if (status != 0) throw std::runtime_error("mask calculation engine creation failed");
  return engine;
}

zirpa_fde_engine* CheckedFde(int status, zirpa_fde_engine* engine) {
  if (status != 0) throw std::runtime_error("face detection engine creation failed");
  return engine;
}

// Runs create with the address of a local handle and returns the handle once the status has been
// checked.
template <typename Create>
zirpa_mce_engine* MakeMce(Create&& create) {
  zirpa_mce_engine* engine = nullptr;
  // Kept as a statement of its own: with create called inside the argument list of CheckedMce, the
  // handle could be read before create had written it, since the order of argument evaluation is
  // unspecified.
  const int status = create(&engine);
  return CheckedMce(status, engine);
}

template <typename Create>
zirpa_fde_engine* MakeFde(Create&& create) {
  zirpa_fde_engine* engine = nullptr;
  // Separate from the check for the same reason as in MakeMce: the handle must be written before
  // it is read.
  const int status = create(&engine);
  return CheckedFde(status, engine);
}

}  // namespace

MCEWrapperOCV::MCEWrapperOCV(const zirpa_mce_engine_config& config)
    : engine_(MakeMce([&](zirpa_mce_engine** out) { return zirpa_mce_engine_create(&config, out); }),
              &zirpa_mce_engine_destroy) {}

MCEWrapperOCV::MCEWrapperOCV(const boost::filesystem::path& path, const zirpa_mce_config_source_context* context)
    : engine_(MakeMce([&](zirpa_mce_engine** out) {
                // The temporary string behind c_str() lives until the end of this full expression,
                // which covers the call but nothing after it.
                return zirpa_mce_engine_create_from_json_file(path.string().c_str(), context, out);
              }),
              &zirpa_mce_engine_destroy) {}

MCEWrapperOCV::MCEWrapperOCV(const char* text, size_t length, const zirpa_mce_config_source_context* context)
    : engine_(MakeMce([&](zirpa_mce_engine** out) {
                // The length goes along with the text, so the wrapper itself needs no terminating
                // zero.
                return zirpa_mce_engine_create_from_json_string(text, length, context, out);
              }),
              &zirpa_mce_engine_destroy) {}

MCEWrapperOCV::~MCEWrapperOCV() = default;

// After the first frame only the data pointer changes; an image of another geometry gets its own
// full span, so that the engine refuses it instead of reading past its memory.
void MCEWrapperOCV::Bind(zirpa_frame_span& span, const cv::Mat& image) {
  const zirpa_frame_span fresh = MatToFrameSpan(image);
  // A null frame_.data marks that no frame is bound yet, whichever span is being filled. Stride is
  // compared too: a 640x480 crop with three 8-bit channels has a stride of 1920 when packed but
  // 3840 inside an image 1280 wide, and needs a full span then.
  if (frame_.data != nullptr && fresh.width == span.width && fresh.height == span.height &&
      fresh.channels == span.channels && fresh.depth == span.depth && fresh.stride == span.stride) {
    span.data = image.data;
  } else {
    span = fresh;
  }
}

// Returns the mask and the flag the engine sets. The returned Mat only wraps the engine's mask
// memory without owning it, so clone it to keep the pixels independently. When the engine returns
// no mask, the Mat is empty.
std::pair<cv::Mat, bool> MCEWrapperOCV::NextFrame(const cv::Mat& frame) {
  std::pair<cv::Mat, bool> result{cv::Mat(), false};
  Bind(frame_, frame);
  const zirpa_frame* mask = zirpa_mce_engine_next_frame(engine_.get(), &frame_, &result.second);
  // The mask has its own size: for the planar YUV layouts it is the picture's, not the buffer's.
  if (mask) {
    // A channel count of 0 is raised to 1, because CV_MAKETYPE subtracts one from the count and
    // would form an invalid type from 0. No step is given, so rows are taken as packed.
    result.first = cv::Mat(mask->height, mask->width,
                           CV_MAKETYPE(DepthTypeToImageDepth(mask->depth), std::max(mask->channels, 1)), mask->data);
  }
  return result;
}

// Returns success first and the engine's flag second, unlike the overload above. The engine sees
// only a span of mask, so the Mat must already be allocated with the wanted size and type; nothing
// here can allocate it.
std::pair<bool, bool> MCEWrapperOCV::NextFrame(const cv::Mat& frame, const cv::Mat& previous_mask, cv::Mat& mask) {
  // The masks are bound before the frame: after a restart frame_.data is still null at this point,
  // so Bind fills both mask spans completely.
  Bind(previous_mask_, previous_mask);
  Bind(mask_, mask);
  Bind(frame_, frame);
  bool flag = false;
  const bool ok = zirpa_mce_engine_next_frame_ext_mem(engine_.get(), &frame_, &previous_mask_, &mask_, &flag);
  return {ok, flag};
}

// Starts a request on the same three spans as the synchronous overload. They hold bare data
// pointers and add no reference to the Mats, so this class does not keep the pixels alive while
// the request runs.
bool MCEWrapperOCV::NextFrameAsync(const cv::Mat& frame, const cv::Mat& previous_mask, cv::Mat& mask,
                                   void (*callback)(const zirpa_mce_next_frame_async_result*, void*),
                                   void* user_data, uint64_t* request_id) {
  Bind(previous_mask_, previous_mask);
  Bind(mask_, mask);
  Bind(frame_, frame);
  return zirpa_mce_engine_next_frame_async(engine_.get(), &frame_, &previous_mask_, &mask_, callback, user_data,
                                           request_id);
}

bool MCEWrapperOCV::NextFrameAsyncInProgress() { return zirpa_mce_engine_next_frame_async_in_progress(engine_.get()); }

void MCEWrapperOCV::WaitForAsyncResult() { zirpa_mce_engine_wait_for_async_result(engine_.get()); }

// Waits longer than the signed 32-bit count allows are cut to the largest one instead of wrapping.
bool MCEWrapperOCV::WaitForAsyncResult(const std::chrono::milliseconds& timeout) {
  // For example, 30 days are 2,592,000,000 ms and become 2,147,483,647, while 500 ms stay 500. The
  // explicit int64_t gives both arguments of min one type.
  const int64_t ms = std::min<int64_t>(timeout.count(), std::numeric_limits<int32_t>::max());
  return zirpa_mce_engine_wait_for_async_result_for(engine_.get(), static_cast<int32_t>(ms));
}

void MCEWrapperOCV::GetAsyncResult(zirpa_mce_next_frame_async_result& result) {
  zirpa_mce_engine_get_async_result(engine_.get(), &result);
}

bool MCEWrapperOCV::CurrentModelTraits(zirpa_nn_model_traits& traits) {
  return zirpa_mce_engine_get_current_model_traits(engine_.get(), &traits);
}

bool MCEWrapperOCV::Restart(size_t spec_index) {
  // The C call reports success as 0. The spans are cleared below even when it fails, so the next
  // Bind fills them whole again.
  const bool ok = zirpa_mce_engine_restart(engine_.get(), spec_index) == 0;
  // The engine rebinds its spans after a restart; so does the wrapper.
  frame_ = previous_mask_ = mask_ = zirpa_frame_span{};
  return ok;
}

void MCEWrapperOCV::SetLastFrameProcDuration(const std::chrono::milliseconds& duration) {
  zirpa_mce_set_last_frame_proc_duration(engine_.get(), static_cast<uint64_t>(duration.count()));
}

// Both overloads lend out the handle for direct use of the C interface; engine_ still owns it, so
// the caller must not destroy it.
zirpa_mce_engine& MCEWrapperOCV::GetEngine() { return *engine_; }
const zirpa_mce_engine& MCEWrapperOCV::GetEngine() const { return *engine_; }

FDEWrapperOCV::FDEWrapperOCV(const zirpa_fde_engine_config& config)
    : engine_(MakeFde([&](zirpa_fde_engine** out) { return zirpa_fde_engine_create(&config, out); }),
              &zirpa_fde_engine_destroy) {}

FDEWrapperOCV::FDEWrapperOCV(const boost::filesystem::path& path, const zirpa_fde_config_source_context* context)
    : engine_(MakeFde([&](zirpa_fde_engine** out) {
                return zirpa_fde_engine_create_from_json_file(path.string().c_str(), context, out);
              }),
              &zirpa_fde_engine_destroy) {}

FDEWrapperOCV::FDEWrapperOCV(const char* text, size_t length, const zirpa_fde_config_source_context* context)
    : engine_(MakeFde([&](zirpa_fde_engine** out) {
                return zirpa_fde_engine_create_from_json_string(text, length, context, out);
              }),
              &zirpa_fde_engine_destroy) {}

FDEWrapperOCV::~FDEWrapperOCV() = default;

// Keeps no span between calls, so frames may change size freely as far as the wrapper is
// concerned.
cv::Rect FDEWrapperOCV::NextFrame(const cv::Mat& frame) {
  zirpa_frame_span span{};
  span.data = frame.data;
  span.width = frame.cols;
  span.height = frame.rows;
  span.channels = frame.channels();
  // The depth is fixed and not read from the Mat, so the frame must hold 8-bit samples.
  span.depth = ZIRPA_DEPTH_8U;
  // step[0] is the distance between rows in bytes, padding included, so crops of a larger image
  // are described correctly.
  span.stride = frame.step[0];
  const zirpa_fde_result r = zirpa_fde_engine_next_frame(engine_.get(), &span);
  return {r.x, r.y, r.width, r.height};
}

}  // namespace zirpa
