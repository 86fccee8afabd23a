/*
 * Follows one face from frame to frame with a cheap tracker and refreshes it with a slower
 * detector on a worker thread. Each frame is converted to a tracker image; a known face is moved
 * by optical flow on the caller's thread, and the decision objects say when to detect again. While
 * a detection runs, the frames are also queued, and the worker replays them to bring its box,
 * which belongs to an old frame, up to date. Both threads publish through tracked_, where frame
 * indices settle whose box is newer. Boxes go from detector fractions to tracker pixels to frame
 * pixels.
 */
#include "segmentation/impl/face_detection/face_detection_engine.h"

#include <cmath>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <opencv2/imgproc.hpp>
#include <spdlog/spdlog.h>

#include "segmentation/impl/converters/color_conversion.h"
#include "segmentation/impl/optical_flow/dense_optical_flow.h"
#include "zirpa/vessik_logger.h"

namespace zirpa {

namespace {

constexpr const char* kSource = "segmentation/impl/face_detection/face_detection_engine";

// Rounds halves to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int RoundEven(float v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

OFFaceTracker::OFFaceTracker(int frameWidth, int frameHeight, int flowKind, float marginCoeff)
    : logger_(GetVessikLogger()),
      flowAlgorithm_(CreateDenseFlowAlgorithm(flowKind)),
      frameWidth_(frameWidth),
      frameHeight_(frameHeight),
      margin_(marginCoeff) {}

// Moves the box by the mean flow inside it and keeps its width and height. The result is not
// clipped, so it may leave the image.
cv::Rect OFFaceTracker::Track(const cv::Mat& frame, const cv::Mat& previous, const cv::Rect& r) {
  const cv::Size size = frame.size();
  // Flow between images of two sizes would read the face's region out of the wrong picture.
  if (previous.size() != size) throw std::runtime_error("face tracker frames differ in size");
  // The flow is computed on the box plus a margin on each side, cut to the image. With margin_
  // 0.25, a box at (100, 50) of 80 x 40 gives the region (80, 40) of 120 x 60.
  const int mx = static_cast<int>(static_cast<float>(r.width) * margin_);
  const int my = static_cast<int>(static_cast<float>(r.height) * margin_);
  const int x = std::max(0, r.x - mx);
  const int y = std::max(0, r.y - my);
  const cv::Rect region(x, y, std::min(r.width + 2 * mx, size.width - x), std::min(r.height + 2 * my, size.height - y));
  // flow_ outlives the call, so a field left from another frame size is dropped before it is used.
  if (flow_.size() != size) flow_.release();
  // A region of 11 pixels or less on either side is not used: the flow then gets no region at all.
  if (region.width > 11 && region.height > 11) {
    ComputeFlow(previous, frame, flow_, *flowAlgorithm_, region);
  } else {
    ComputeFlow(previous, frame, flow_, *flowAlgorithm_, std::nullopt);
  }
  // Taking a part of flow_ that reaches outside it would throw, so the mean is read from the
  // visible part of the box. With nothing visible the mean stays 0 and the box stays put.
  const cv::Rect clipped = r & cv::Rect(0, 0, size.width, size.height);
  cv::Scalar mean(0, 0);
  if (!clipped.empty() && !flow_.empty()) mean = cv::mean(flow_(clipped));
  // The flow runs from previous to frame, so adding it moves the box forward: a mean of (2.6,
  // -1.2) takes (100, 50) to (103, 49).
  return {r.x + RoundEven(static_cast<float>(mean[0])), r.y + RoundEven(static_cast<float>(mean[1])), r.width,
          r.height};
}

FDEFullFrameConverter::FDEFullFrameConverter(cv::Size detectorSize, cv::Size trackerSize, unsigned frameColorSpace,
                                             unsigned detectorColorSpace, unsigned trackerColorSpace)
    : detectorSize_(detectorSize),
      trackerSize_(trackerSize),
      planarYuv_(IsYuv420Layout(frameColorSpace)),
      detectorCode_(OptionalColorConversion(frameColorSpace, detectorColorSpace)),
      trackerCode_(OptionalColorConversion(frameColorSpace, trackerColorSpace)) {}

namespace {

// Bilinear resize to the size, then the colour conversion when one is set. A size of 0 x 0 (the
// reader's default for the tracker) keeps the frame's size.
template <typename Code>
cv::Mat ResizeAndConvert(const cv::Mat& frame, cv::Size size, const Code& code) {
  cv::Mat resized;
  if (size.area() > 0 && size != frame.size()) {
    cv::resize(frame, resized, size, 0, 0, cv::INTER_LINEAR);
  } else {
    // Shares the frame's pixels. Without a colour conversion the caller gets the same buffer back,
    // which is why ProcessNextFrameImpl compares data pointers.
    resized = frame;
  }
  return code ? ConvertColor(resized, *code) : resized;
}

// A planar YUV buffer (luma rows, then the chroma rows) cannot be resized as one image: its colours
// are converted at full size first, then the picture is resized.
template <typename Code>
cv::Mat ConvertAndResize(const cv::Mat& frame, cv::Size size, const Code& code) {
  const cv::Mat converted = code ? ConvertColor(frame, *code) : frame;
  // The empty code makes this a plain resize, as the colours are already converted.
  return ResizeAndConvert(converted, size, std::optional<int>());
}

}  // namespace

cv::Mat FDEFullFrameConverter::ToDetectorImage(const cv::Mat& frame, uint64_t) {
  if (planarYuv_) return ConvertAndResize(frame, detectorSize_, detectorCode_);
  return ResizeAndConvert(frame, detectorSize_, detectorCode_);
}

cv::Mat FDEFullFrameConverter::ToTrackerImage(const cv::Mat& frame, uint64_t) {
  if (planarYuv_) return ConvertAndResize(frame, trackerSize_, trackerCode_);
  return ResizeAndConvert(frame, trackerSize_, trackerCode_);
}

// Scales the edges, not the width, and truncates each one: x 0.25 and width 0.5 on a 320 pixel
// image give edges 80 and 240, so a width of 160. A negative width or height is turned into a
// positive one. Nothing is clipped here.
cv::Rect FDEFullFrameConverter::DetectionToTrackerRect(const Detection& d, cv::Size t, uint64_t) {
  const int x0 = static_cast<int>(d.x * static_cast<float>(t.width));
  const int x1 = static_cast<int>((d.x + d.width) * static_cast<float>(t.width));
  const int y0 = static_cast<int>(d.y * static_cast<float>(t.height));
  const int y1 = static_cast<int>((d.y + d.height) * static_cast<float>(t.height));
  return {std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

cv::Size FDEFullFrameConverter::PictureSize(cv::Size buffer) const {
  // The picture of a planar YUV buffer is its top two thirds.
  return planarYuv_ ? cv::Size(buffer.width, buffer.height * 2 / 3) : buffer;
}

cv::Rect FDEFullFrameConverter::TrackerRectToFrameRect(const cv::Rect& r, cv::Size t, cv::Size buffer, uint64_t) {
  // Scaling by the whole buffer would stretch the box into the chroma rows. For a 1280 x 1080
  // planar buffer the picture is 1280 x 720, so a 320 x 180 tracker image gives a factor of 4 both
  // ways.
  const cv::Size f = PictureSize(buffer);
  const float sx = static_cast<float>(f.width) / static_cast<float>(t.width);
  const float sy = static_cast<float>(f.height) / static_cast<float>(t.height);
  const cv::Rect scaled(RoundEven(static_cast<float>(r.x) * sx), RoundEven(static_cast<float>(r.y) * sy),
                        RoundEven(static_cast<float>(r.width) * sx), RoundEven(static_cast<float>(r.height) * sy));
  const cv::Rect clipped = scaled & cv::Rect(0, 0, f.width, f.height);
  // A box wholly outside the picture becomes 0 x 0 at the origin.
  return clipped.empty() ? cv::Rect() : clipped;
}

// The clock starts at construction, so the first yes comes only after a full interval.
TimeFaceDetectionDecision::TimeFaceDetectionDecision(int64_t intervalMs)
    : intervalMs_(intervalMs), last_(std::chrono::steady_clock::now()) {}

bool TimeFaceDetectionDecision::ShouldCall(const cv::Rect&, const cv::Mat&) {
  const auto now = std::chrono::steady_clock::now();
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count();
  // The comparison is strict on whole milliseconds: with an interval of 4000, 4000 elapsed is a no
  // and 4001 a yes.
  if (intervalMs_ < elapsed) {
    last_ = now;
    return true;
  }
  return false;
}

void TimeFaceDetectionDecision::Reset() { last_ = std::chrono::steady_clock::now(); }

DistanceFaceDetectionCallDecision::DistanceFaceDetectionCallDecision(float threshold) : threshold_(threshold) {}

// Sums the path of the face's centre, measured in fractions of the picture's width and height, so
// moves back and forth add up. With a threshold of 0.3, steps of 0.1, 0.1 and 0.15 reach 0.35 and
// give a yes. Calling it changes the sum, so it should be asked once per tracked frame.
bool DistanceFaceDetectionCallDecision::ShouldCall(const cv::Rect& r, const cv::Mat& frame) {
  const float cx = static_cast<float>(RoundEven(static_cast<float>(2 * r.x + r.width) * 0.5f)) /
                   static_cast<float>(frame.cols);
  const float cy = static_cast<float>(RoundEven(static_cast<float>(2 * r.y + r.height) * 0.5f)) /
                   static_cast<float>(frame.rows);
  const double dx = static_cast<double>(cx) - last_.x;
  const double dy = static_cast<double>(cy) - last_.y;
  const auto d = static_cast<float>(std::sqrt(dx * dx + dy * dy));
  last_ = {cx, cy};
  accumulated_ += d;
  if (accumulated_ > threshold_) {
    accumulated_ = 0;
    return true;
  }
  return false;
}

// Keeps last_, so the next step is still measured from the last centre seen.
void DistanceFaceDetectionCallDecision::Reset() { accumulated_ = 0; }

FaceDetectionCallDecisionChain::FaceDetectionCallDecisionChain(
    std::vector<std::unique_ptr<FaceDetectionCallDecision>> decisions)
    : decisions_(std::move(decisions)) {}

// The first yes ends the loop, and the members after it are not asked for this frame. Then all are
// reset, so time and distance both count anew from the same detection. An empty chain answers no.
bool FaceDetectionCallDecisionChain::ShouldCall(const cv::Rect& face, const cv::Mat& frame) {
  bool any = false;
  for (auto& d : decisions_) {
    if (d->ShouldCall(face, frame)) {
      any = true;
      break;
    }
  }
  if (any) Reset();
  return any;
}

void FaceDetectionCallDecisionChain::Reset() {
  for (auto& d : decisions_) d->Reset();
}

// mutex_ guards tracked_ and processing_, while running_ is atomic. counter_, last_,
// callerTracker_ and decision_ are used by the caller's thread alone, so NextFrame must not be
// called from two threads at once.
class DefaultFaceDetectionEngine::Impl {
 public:
  Impl(std::unique_ptr<FaceDetector> detector, std::unique_ptr<FaceTracker> callerTracker,
       std::unique_ptr<FaceTracker> workerTracker, std::unique_ptr<FDEFrameConverter> converter,
       std::unique_ptr<FaceDetectionCallDecision> decision, float minScore)
      : logger_(GetVessikLogger()),
        detector_(std::move(detector)),
        callerTracker_(std::move(callerTracker)),
        workerTracker_(std::move(workerTracker)),
        converter_(std::move(converter)),
        decision_(std::move(decision)),
        minScore_(minScore),
        pool_(1) {}

  ~Impl() {
    // Waits for a posted detection, which uses this object's members through its captured pointer,
    // before any of them is destroyed.
    pool_.join();
    history_.Clear();
  }

  cv::Rect ProcessNextFrameImpl(const cv::Mat& frame);
  void UpdateModel(const cv::Mat& detectorImage, const cv::Mat& trackerImage, uint64_t index);
  bool Running() const { return running_.load(); }

 private:
  // The box is in pixels of image, the tracker picture it was found on; index is that frame's
  // number. The three are replaced together under mutex_.
  struct TrackedFace {
    cv::Mat image;
    cv::Rect rect;
    uint64_t index = 0;
  };

  void Detect(const cv::Mat& d, const cv::Mat& t, uint64_t i);
  void LogError(const char* text, int line, const char* function) {
    logger_->log(spdlog::source_loc{kSource, line, function}, spdlog::level::err, "{}", text);
  }

  std::shared_ptr<spdlog::logger> logger_;
  std::mutex mutex_;
  TrackedFace tracked_;
  // Set while the caller's thread is working on a frame taken from tracked_; Detect reads it to
  // settle a tie between equal indices.
  bool processing_ = false;
  std::atomic<bool> running_{false};
  uint64_t counter_ = 0;
  cv::Rect last_;
  std::unique_ptr<FaceDetector> detector_;
  std::unique_ptr<FaceTracker> callerTracker_;
  // Separate from callerTracker_ because both may track at the same time, and OFFaceTracker keeps
  // its flow buffer between calls.
  std::unique_ptr<FaceTracker> workerTracker_;
  std::unique_ptr<FDEFrameConverter> converter_;
  std::unique_ptr<FaceDetectionCallDecision> decision_;
  float minScore_;
  boost::asio::thread_pool pool_;
  FrameHistory history_;
};

namespace {
// Copies only a header over memory that the Mat does not own; a reference-counted image is shared.
cv::Mat Owned(const cv::Mat& m) { return m.u == nullptr && !m.empty() ? m.clone() : m; }
}  // namespace

cv::Rect DefaultFaceDetectionEngine::Impl::ProcessNextFrameImpl(const cv::Mat& frame) {
  const uint64_t i = counter_++;
  if (i == 0) {
    logger_->log(spdlog::source_loc{kSource, __LINE__, "zirpa::DefaultFaceDetectionEngine::Impl::ProcessNextFrameImpl"},
                 spdlog::level::info, "Camera frame resolution {}x{}", frame.cols, frame.rows);
  }
  // A view of the caller's memory (or a plain header over it) is copied: the worker keeps it.
  cv::Mat t = converter_->ToTrackerImage(frame, i);
  if (t.u == nullptr || t.data == frame.data) t = t.clone();
  TrackedFace face;
  {
    std::lock_guard lock(mutex_);
    processing_ = true;
    face = tracked_;
  }
  // A face tracked on images of another size (a tracker of the frame's size, and the frame size
  // changed) cannot be followed: it is detected again.
  if (face.rect.width > 0 && face.rect.height > 0 && face.image.size() == t.size()) {
    // Queued before tracking, so that by the time the box for frame i is published the worker can
    // already replay that frame.
    if (running_) history_.Push(t, i);
    const cv::Rect r = callerTracker_->Track(t, face.image, face.rect);
    last_ = converter_->TrackerRectToFrameRect(r, t.size(), frame.size(), i);
    {
      std::lock_guard lock(mutex_);
      processing_ = false;
      // The worker may have published a box for this frame or a later one in the meantime. That
      // box comes from a fresh detection, so it is kept.
      if (tracked_.index < i) tracked_ = {t, r, i};
    }
    if (!running_) {
      // The face is measured against the picture, which a planar YUV buffer holds in its top rows.
      const cv::Size picture = converter_->PictureSize(frame.size());
      const cv::Mat image = picture == frame.size() ? frame : frame(cv::Rect(cv::Point(), picture));
      // last_ is passed in frame pixels, matching image, whose size the distance rule divides by.
      if (decision_->ShouldCall(last_, image)) UpdateModel(Owned(converter_->ToDetectorImage(frame, i)), t, i);
    }
  } else {
    // With no face to follow, a running detection only needs the frame for its replay. Otherwise a
    // new one starts at once, without asking decision_.
    if (running_) {
      history_.Push(t, i);
    } else {
      cv::Mat d = converter_->ToDetectorImage(frame, i);
      // The detector image is read later on the worker, so it must not point into the caller's
      // frame.
      if (d.u == nullptr || d.data == frame.data) d = d.clone();
      UpdateModel(d, t, i);
    }
    last_ = cv::Rect();
  }
  return last_;
}

// Starts a detection on frame i. Both callers check first that running_ is false, which keeps
// detections from overlapping.
void DefaultFaceDetectionEngine::Impl::UpdateModel(const cv::Mat& d, const cv::Mat& t, uint64_t i) {
  // Frames queued for an earlier detection, or frame i itself when that one ended just after the
  // push, must not be replayed on top of the new box. Clearing comes before running_ is set.
  history_.Clear();
  running_ = true;
  try {
    // The task owns clones of both images, so the caller is free to reuse its buffers.
    boost::asio::post(pool_, [this, d = d.clone(), t = t.clone(), i] { Detect(d, t, i); });
  } catch (const std::exception& e) {
    // Left true, the flag would block every later detection, since none starts while it is set.
    running_ = false;
    LogError(e.what(), __LINE__, "zirpa::DefaultFaceDetectionEngine::Impl::UpdateModel");
    throw;
  } catch (...) {
    running_ = false;
    LogError("Unknown error", __LINE__, "zirpa::DefaultFaceDetectionEngine::Impl::UpdateModel");
    throw;
  }
}

// Runs on the pool's thread. It catches everything, because an exception escaping a handler there
// would terminate the process.
void DefaultFaceDetectionEngine::Impl::Detect(const cv::Mat& d, const cv::Mat& t, uint64_t i) {
  static constexpr const char* fn = "zirpa::DefaultFaceDetectionEngine::Impl::UpdateModel";
  try {
    // Without a detector the default result has zero width, which counts as no face below.
    const Detection det = detector_ ? detector_->Detect(d) : Detection{};
    if (det.score < minScore_ || det.width <= 0 || det.height <= 0) {
      std::lock_guard lock(mutex_);
      // A later frame that reads this empty box takes the branch without a face.
      tracked_ = {cv::Mat(), cv::Rect(), i};
      processing_ = false;
    } else {
      cv::Mat prev = t;
      cv::Rect r = converter_->DetectionToTrackerRect(det, t.size(), i);
      uint64_t b = i;
      while (true) {
        const uint64_t from = b;
        // Carries the box along the queued frames, each tracked against the one before. A
        // detection on frame 10 with 11, 12 and 13 queued ends with a box for 13.
        while (auto entry = history_.Pop()) {
          r = workerTracker_->Track(entry->frame, prev, r);
          prev = entry->frame;
          b = entry->frameIndex;
        }
        {
          std::lock_guard lock(mutex_);
          // Suppose the box has reached frame 15 and tracked_ holds 15 as well. If the caller's
          // thread is idle, the detected box replaces the tracked one. If it is busy with 16, the
          // loop goes on, pops 16 and then wins with the higher index.
          if (b > tracked_.index || (b == tracked_.index && !processing_)) {
            tracked_ = {prev, r, b};
            processing_ = false;
            break;
          }
        }
        // Behind what the caller's thread has tracked: go on with the frames it queues meanwhile,
        // and give up once nothing new arrives.
        if (b == from && history_.Empty()) break;
      }
    }
  } catch (const std::exception& e) {
    LogError(e.what(), __LINE__, fn);
    history_.Drain();
  } catch (...) {
    LogError("Unknown error", __LINE__, fn);
    history_.Drain();
  }
  // Cleared last, after tracked_ is settled, and also after an error, so that a later frame can
  // start another detection.
  running_ = false;
}

DefaultFaceDetectionEngine::DefaultFaceDetectionEngine(std::unique_ptr<FaceDetector> detector,
                                                       std::unique_ptr<FaceTracker> callerTracker,
                                                       std::unique_ptr<FaceTracker> workerTracker,
                                                       std::unique_ptr<FDEFrameConverter> converter,
                                                       std::unique_ptr<FaceDetectionCallDecision> decision,
                                                       float minScore)
    : impl_(std::make_unique<Impl>(std::move(detector), std::move(callerTracker), std::move(workerTracker),
                                   std::move(converter), std::move(decision), minScore)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
DefaultFaceDetectionEngine::~DefaultFaceDetectionEngine() = default;

cv::Rect DefaultFaceDetectionEngine::NextFrame(const cv::Mat& frame) { return impl_->ProcessNextFrameImpl(frame); }

bool DefaultFaceDetectionEngine::DetectionRunning() const { return impl_->Running(); }

}  // namespace zirpa
