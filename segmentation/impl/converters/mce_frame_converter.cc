/*
 * Scales and recolours camera frames for the network and for optical flow, then turns scores or
 * tracked contours back into masks at frame size. ToNNInput and ToOFInput run the same conversion
 * with two caches, each looking into the other's, so that one resize can serve both. The placement
 * recorded on the way in is used on the way out to leave letterbox bars behind, so input
 * conversions come before the mask calls that rely on them. Scratch matrices are reused from frame
 * to frame, so mask calls on one object must not overlap.
 */
#include "segmentation/impl/converters/mce_frame_converter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "segmentation/impl/converters/color_conversion.h"

namespace zirpa {

namespace {

// Width goes in the upper 32 bits and height in the lower, so one atomic holds both and a reader
// cannot pair a new width with an old height. A stored 0 unpacks to 0x0, which Positive rejects.
uint64_t PackSize(cv::Size s) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(s.width)) << 32) | static_cast<uint32_t>(s.height);
}
cv::Size UnpackSize(uint64_t v) {
  return {static_cast<int>(v >> 32), static_cast<int>(v & 0xffffffffu)};
}
bool Positive(cv::Size s) { return s.width > 0 && s.height > 0; }

}  // namespace

// Sizes the buffer for a target and works out where the image goes. A 1280x720 source in a 256x256
// letterbox is the wider shape, so w = 256, h = 256 * 720 / 1280 = 144 and the placement is (0,
// 56, 256, 144). Resizes write only through the view, so the bars stay zero.
void ResizeCache::Prepare(const cv::Mat& source, cv::Size target) {
  buffer = cv::Mat::zeros(target, source.type());
  if (!letterbox) {
    placement = cv::Rect(0, 0, target.width, target.height);
  } else {
    const double sw = source.cols, sh = source.rows, tw = target.width, th = target.height;
    int w, h;
    if (sw / sh > tw / th) {
      w = target.width;
      h = static_cast<int>(std::nearbyint(tw * sh / sw));
    } else {
      w = static_cast<int>(std::nearbyint(th * sw / sh));
      h = target.height;
    }
    placement = cv::Rect((target.width - w) / 2, (target.height - h) / 2, w, h);
  }
  view = buffer(placement);
  // Nothing has been drawn into the new buffer yet, so the next ResizeFrameCached call must not
  // take it for filled.
  lastIndex = ~0ull;
  prepared = true;
}

MCEFrameConverter::MCEFrameConverter(const FrameConverterParams& p, bool letterbox)
    : singleSpec_(p.singleSpec),
      traits_(p.traits),
      ofSize_(p.ofSize),
      framesColorSpace_(p.framesColorSpace),
      ofColorSpace_(p.ofColorSpace),
      cachedTargetColorSpace_(p.traits.target_color_space),
      nnCode_(OptionalColorConversion(p.framesColorSpace, p.traits.target_color_space)),
      ofCode_(OptionalColorConversion(p.framesColorSpace, p.ofColorSpace)),
      maskValue_(p.maskValue),
      threshold_(p.traits.score_threshold),
      bottomAlpha_(p.bottomAlphaThreshold),
      upperAlpha_(p.upperAlphaThreshold),
      blurMask_(p.blurMask),
      smoothingSize_(p.smoothingSize),
      twoStep_(p.twoStepUpsampling) {
  cacheA_.letterbox = cacheB_.letterbox = cacheC_.letterbox = letterbox;
}

cv::Size MCEFrameConverter::FrameSize(cv::Size m) const {
  // The matrix has one and a half times the image's rows: 640x720 stands for 640x480. Multiplying
  // first keeps 720 * 2 / 3 exact.
  if (IsYuv420Layout(framesColorSpace_)) return {m.width, m.height * 2 / 3};
  return m;
}

zirpa_nn_model_traits MCEFrameConverter::CurrentModelTraits() const {
  // With a single spec the copy is made without the lock, which relies on SetCurrentModelTraits
  // not running at the same time.
  if (singleSpec_) return traits_;
  std::lock_guard<std::mutex> lock(traitsMutex_);
  return traits_;
}

void MCEFrameConverter::SetCurrentModelTraits(const zirpa_nn_model_traits& traits) {
  std::lock_guard<std::mutex> lock(traitsMutex_);
  traits_ = traits;
}

void MCEFrameConverter::UseBottomAlphaAsScoreThreshold() {
  // Lasts only until the next ToNNInput, which stores the model's own threshold again, so it
  // belongs between that call and BinarizePredictions. The comparison is in double: a bottom alpha
  // of 0.02f is slightly below 0.02 and changes nothing.
  if (static_cast<double>(bottomAlpha_) >= 0.02) threshold_.exchange(bottomAlpha_);
}

cv::Mat MCEFrameConverter::ToNNInput(const cv::Mat& frame, uint64_t frameIndex) {
  // One copy serves the whole call, so size, colour space and threshold belong to the same model
  // even if new traits are set meanwhile.
  const zirpa_nn_model_traits traits = CurrentModelTraits();
  if (traits.target_color_space != cachedTargetColorSpace_) {
    nnCode_ = OptionalColorConversion(framesColorSpace_, traits.target_color_space);
    cachedTargetColorSpace_ = traits.target_color_space;
  }
  threshold_.exchange(traits.score_threshold);
  return ConvertFrameForModel(frame, frameIndex,
                              cv::Size(static_cast<int>(traits.width), static_cast<int>(traits.height)), nnCode_,
                              cacheB_, &cacheC_);
}

cv::Mat MCEFrameConverter::ToOFInput(const cv::Mat& frame, uint64_t frameIndex) {
  cv::Mat out = ConvertFrameForModel(frame, frameIndex, ofSize_, ofCode_, cacheC_, &cacheB_);
  lastOFInputSize_.store(PackSize(out.size()));
  return out;
}

cv::Mat MCEFrameConverter::ConvertFrameForModel(const cv::Mat& frame, uint64_t frameIndex, cv::Size size,
                                                std::optional<int> code, ResizeCache& primary,
                                                ResizeCache* secondary) {
  const bool resize = Positive(size);
  if (IsYuv420Layout(framesColorSpace_)) {
    // Colour comes first here: the matrix stacks luma and chroma rows, and resizing it as one
    // picture would blend the planes.
    cv::Mat converted = code ? ConvertColor(frame, *code) : frame;
    if (!resize) return converted;
    // The two conversions store differently coloured images, so the other cache is not consulted;
    // the result is copied because callers keep it beyond the next frame.
    return ResizeFrameCached(converted, frameIndex, size, primary, nullptr).clone();
  }
  cv::Mat resized = resize ? ResizeFrameCached(frame, frameIndex, size, primary, secondary) : frame;
  if (code) return ConvertColor(resized, *code);
  // The cache buffer is cloned because a later frame overwrites it; ConvertColor above already
  // returned a matrix of its own. With neither step the caller's frame comes back, sharing its
  // pixels.
  return resize ? resized.clone() : frame;
}

cv::Mat MCEFrameConverter::ResizeFrameCached(const cv::Mat& source, uint64_t frameIndex, cv::Size size,
                                             ResizeCache& primary, ResizeCache* secondary) {
  // The other cache serves only if it holds this frame at the same size and type. The index stands
  // for the content, so two different images must not share one, and ~0ull is taken as the mark of
  // an empty cache.
  if (secondary && secondary->lastIndex == frameIndex && secondary->buffer.size() == size &&
      secondary->buffer.type() == source.type()) {
    return secondary->buffer;
  }
  if (!primary.prepared || primary.buffer.size() != size || primary.buffer.type() != source.type()) {
    primary.Prepare(source, size);
  }
  if (primary.lastIndex != frameIndex) {
    cv::resize(source, primary.view, primary.view.size(), 0, 0, cv::INTER_LINEAR);
    primary.lastIndex = frameIndex;
  }
  return primary.buffer;
}

cv::Mat MCEFrameConverter::BinarizePredictions(const Predictions& predictions, uint64_t) {
  binarized_.create(predictions.mask.size(), CV_8UC1);
  binarized_.setTo(0);
  // Strictly above: with a threshold of 0.5 a score of 0.5 stays 0. The returned matrix shares
  // binarized_, which the next call overwrites.
  binarized_.setTo(cv::Scalar(maskValue_), predictions.mask > threshold_.load());
  return binarized_;
}

cv::Mat MCEFrameConverter::ToOFResolution(const Predictions& predictions, uint64_t frameIndex) {
  cv::Size target = Positive(ofSize_) ? ofSize_ : UnpackSize(lastOFInputSize_.load());
  if (!Positive(target) || predictions.mask.size() == target) return predictions.mask;
  // A letterboxed network input holds the frame inside its placement: only that part is brought to
  // the flow input, which letterboxes the frame in its own way (otherwise the bars would be
  // letterboxed a second time and the mask would no longer lie on the person).
  const cv::Mat& m = predictions.mask;
  const bool letterboxed = cacheA_.letterbox && cacheB_.prepared && cacheB_.buffer.size() == m.size();
  // With content (0, 56, 256, 144) in a 256x256 input and a 320x240 flow input, the 144 rows
  // become 320 * 144 / 256 = 180 rows at y = 30, just where a 1280x720 frame is placed.
  const cv::Mat content = letterboxed ? m(cacheB_.placement) : m;
  return ResizeFrameCached(content, frameIndex, target, cacheA_, nullptr).clone();
}

cv::Rect MCEFrameConverter::OFPlacement(const ContourRecord& record) const {
  if (cacheC_.prepared) return cacheC_.placement;
  return cv::Rect(0, 0, record.mask.cols, record.mask.rows);
}

void MCEFrameConverter::DrawContoursScaled(const ContourRecord& record, cv::Size frame, cv::Size2f scale,
                                           cv::Point2f origin, cv::Mat& out) const {
  (void)frame;
  const cv::Rect r = cv::boundingRect(record.mask);
  const float sx = scale.width, sy = scale.height;
  std::vector<std::vector<cv::Point>> mapped(record.contours.subpixel.size());
  for (size_t c = 0; c < record.contours.subpixel.size(); ++c) {
    const auto& src = record.contours.subpixel[c];
    auto& dst = mapped[c];
    dst.reserve(src.size());
    for (const cv::Point2f& p : src) {
      // The stretch term needs a box wider and taller than one pixel.
      const float stretchX = r.width > 1 ? (p.x - r.x) * (sx - 1.0f) / static_cast<float>(r.width - 1) : 0.0f;
      const float stretchY = r.height > 1 ? (p.y - r.y) * (sy - 1.0f) / static_cast<float>(r.height - 1) : 0.0f;
      const float x = stretchX + (p.x - origin.x) * sx;
      const float y = stretchY + (p.y - origin.y) * sy;
      dst.emplace_back(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)));
    }
  }
  cv::drawContours(out, mapped, -1, cv::Scalar(1), cv::FILLED, cv::LINE_8);
  // The caller cleared out, so only the drawn region and the reach of the filters (10 pixels of the
  // box blur, 5 more of the Gaussian) can change; filters on a region read the pixels around it,
  // so the result equals filtering the whole mask.
  cv::Rect reach;
  for (const auto& c : mapped) {
    if (!c.empty()) reach |= cv::boundingRect(c);
  }
  if (reach.empty()) return;
  const int margin = blurMask_ ? 16 : 11;
  reach = cv::Rect(reach.x - margin, reach.y - margin, reach.width + 2 * margin, reach.height + 2 * margin) &
          cv::Rect(0, 0, out.cols, out.rows);
  if (reach.empty()) return;
  cv::Mat region = out(reach);
  // On an 8-bit mask of 0 and 1 this is a majority vote: the mean of 441 pixels rounds to 1 from
  // 221 set pixels on, which smooths the outline. Contours drawn with a larger value would leave
  // grey levels instead.
  cv::blur(region, region, cv::Size(21, 21));
  // Raising 1 to maskValue_ waits until after the vote, and precedes the Gaussian so that a value
  // like 255 can fade through grey levels at the edge.
  if (maskValue_ != 1 && out.depth() == CV_8U) cv::threshold(region, region, 0, maskValue_, cv::THRESH_BINARY);
  if (blurMask_) cv::GaussianBlur(region, region, cv::Size(11, 11), 2.0);
}

void MCEFullFrameConverter::ContoursToFrameMaskInto(const ContourRecord& record, cv::Size frameSize, uint64_t,
                                                    cv::Mat& out) {
  const cv::Size wh = FrameSize(frameSize);
  const cv::Size2f scale(static_cast<float>(wh.width) / static_cast<float>(record.mask.cols),
                         static_cast<float>(wh.height) / static_cast<float>(record.mask.rows));
  DrawContoursScaled(record, wh, scale, cv::Point2f(0, 0), out);
}

void MCEAspectRatioPreserveFFConverter::ContoursToFrameMaskInto(const ContourRecord& record, cv::Size frameSize,
                                                                uint64_t, cv::Mat& out) {
  const cv::Size wh = FrameSize(frameSize);
  // Scale and origin come from the placement, not the whole mask: with (0, 30, 320, 180) and a
  // 1280x720 frame both scales are 4, and mask row 75 starts from (75 - 30) * 4 = 180.
  const cv::Rect c = OFPlacement(record);
  const cv::Size2f scale(static_cast<float>(wh.width) / static_cast<float>(c.width),
                         static_cast<float>(wh.height) / static_cast<float>(c.height));
  DrawContoursScaled(record, wh, scale, cv::Point2f(static_cast<float>(c.x), static_cast<float>(c.y)), out);
}

cv::Mat MCEFrameConverter::ContoursToFrameMask(const ContourRecord& record, cv::Size frameSize, uint64_t frameIndex) {
  cv::Mat out = cv::Mat::zeros(FrameSize(frameSize), CV_8UC1);
  ContoursToFrameMaskInto(record, frameSize, frameIndex, out);
  return out;
}

void MCEFrameConverter::ResizeCropped(const cv::Mat& mask, cv::Size size, const cv::Rect& rect, cv::Mat& destination,
                                      cv::Mat* intermediate) {
  const cv::Mat view = mask(rect);
  // The stop at twice the mask is made only when the target exceeds it on both axes: a 256x256
  // mask goes through 512x512 for 1280x720, but straight to 640x480, as 480 is not above 512.
  if (intermediate && size.height > 2 * mask.rows && size.width > 2 * mask.cols) {
    cv::resize(view, *intermediate, cv::Size(2 * mask.cols, 2 * mask.rows), 0, 0, cv::INTER_LINEAR);
    cv::resize(*intermediate, destination, size, 0, 0, cv::INTER_LINEAR);
  } else {
    cv::resize(view, destination, size, 0, 0, cv::INTER_LINEAR);
  }
}

void MCEFrameConverter::SmoothstepInRect(cv::Mat& m, const cv::Rect& box) {
  cv::Mat roi = m(box);
  // The two limits must differ, since the range is a divisor. With 0.2 and 0.8, a score of 0.35
  // gives t = 0.25 and 3 * 0.0625 - 2 * 0.015625 = 0.15625. m must be CV_32F, or the last step
  // would allocate a new matrix and leave m unchanged.
  const double range = static_cast<double>(upperAlpha_) - bottomAlpha_;
  // t = clamp((m - bottom) / (upper - bottom), 0, 1); m = 3 t^2 - 2 t^3, in reused buffers.
  roi.convertTo(smoothTemp_, CV_32F, 1.0 / range, -static_cast<double>(bottomAlpha_) / range);
  cv::max(smoothTemp_, 0.0, smoothTemp_);
  cv::min(smoothTemp_, 1.0, smoothTemp_);
  cv::multiply(smoothTemp_, smoothTemp_, squared_);
  cv::multiply(squared_, smoothTemp_, cubed_);
  cv::addWeighted(squared_, 3.0, cubed_, -2.0, 0.0, roi);
}

namespace {

// The span [lo, hi) of a source axis of length srcLen widened by two pixels and aligned outwards to
// the steps on which a resize to dstLen maps whole source pixels onto whole destination pixels, and
// the destination span it maps to.
void AlignedSpan(int lo, int hi, int srcLen, int dstLen, int& s0, int& s1, int& d0, int& d1) {
  // From 256 to 640 the divisor is 128, so 2 source pixels make 5. A span [11, 20) widens to [9,
  // 22), aligns to [8, 22) and maps to [20, 55). Lengths with no common divisor above 1 make the
  // span the whole axis.
  const int g = std::gcd(srcLen, dstLen);
  const int step = srcLen / g, scaled = dstLen / g;
  // The extra pixels are zero scores or stop at the true edge, so the cut-out's border reads the
  // same neighbours as a resize of the whole axis.
  lo = std::max(0, lo - 2);
  hi = std::min(srcLen, hi + 2);
  s0 = lo / step * step;
  s1 = std::min(srcLen, (hi + step - 1) / step * step);
  d0 = s0 / step * scaled;
  d1 = s1 / step * scaled;
}

}  // namespace

// The scores are zero outside the gate's box, and so is their bilinear resize outside the box's
// reach: only the part of the frame that box reaches is resized, smoothstepped and converted, row
// strip by row strip so that each strip stays in the cache; the rest of the mask is zero.
void MCEFrameConverter::ScoresToFrameMask8U(const cv::Mat& m, const cv::Rect& rect, const cv::Rect& box,
                                            cv::Size wh, cv::Mat& out) {
  // Taking off the placement's corner moves the box from buffer to content coordinates; a box
  // lying wholly in the bars gives an all-zero mask.
  const cv::Rect inView = (box - rect.tl()) & cv::Rect(0, 0, rect.width, rect.height);
  if (inView.empty()) {
    out.setTo(0);
    return;
  }
  int sx0, sx1, dx0, dx1, sy0, sy1, dy0, dy1;
  AlignedSpan(inView.x, inView.x + inView.width, rect.width, wh.width, sx0, sx1, dx0, dx1);
  AlignedSpan(inView.y, inView.y + inView.height, rect.height, wh.height, sy0, sy1, dy0, dy1);
  const cv::Rect source(rect.x + sx0, rect.y + sy0, sx1 - sx0, sy1 - sy0);
  const cv::Rect reach(dx0, dy0, dx1 - dx0, dy1 - dy0);
  cv::resize(m(source), resizeTarget_, reach.size(), 0, 0, cv::INTER_LINEAR);

  // The smoothstep's box in the frame, as for a resize of the whole scores.
  const float sx = static_cast<float>(wh.width) / static_cast<float>(rect.width);
  const float sy = static_cast<float>(wh.height) / static_cast<float>(rect.height);
  // PredictionsToFrameMaskInto computes its box by the same formula; the two must change together,
  // or the two routes would smoothstep different pixels.
  const int x = std::max(0, static_cast<int>(static_cast<float>(box.x - rect.x) * sx - 1.0f));
  const int y = std::max(0, static_cast<int>(static_cast<float>(box.y - rect.y) * sy - 1.0f));
  const int w = std::min(static_cast<int>(static_cast<float>(box.width) * sx + 2.0f), wh.width - x);
  const int h = std::min(static_cast<int>(static_cast<float>(box.height) * sy + 2.0f), wh.height - y);
  const cv::Rect smooth = (cv::Rect(x, y, w, h) & reach) - reach.tl();

  // The four sides around the reach are cleared because out may still hold an earlier mask.
  if (reach.y > 0) out.rowRange(0, reach.y).setTo(0);
  if (reach.y + reach.height < wh.height) out.rowRange(reach.y + reach.height, wh.height).setTo(0);
  if (reach.x > 0) out(cv::Rect(0, reach.y, reach.x, reach.height)).setTo(0);
  if (reach.x + reach.width < wh.width) {
    out(cv::Rect(reach.x + reach.width, reach.y, wh.width - reach.x - reach.width, reach.height)).setTo(0);
  }
  constexpr int kStrip = 16;
  for (int r = 0; r < reach.height; r += kStrip) {
    const cv::Rect strip(0, r, reach.width, std::min(kStrip, reach.height - r));
    const cv::Rect part = smooth & strip;
    if (!part.empty()) SmoothstepInRect(resizeTarget_, part);
    // target is a window on out with the right size and type, so convertTo writes into out itself.
    // Scores are scaled and rounded: 0.6 becomes 153 for a maskValue_ of 255.
    cv::Mat target = out(strip + reach.tl());
    resizeTarget_(strip).convertTo(target, CV_8U, maskValue_);
  }
}

// Gates the scores with the contours, smooths them if asked, scales them to the frame and applies
// the smoothstep; final predictions are only scaled and converted. The type that out arrives with
// picks the result: 8-bit is multiplied by maskValue_, CV_32FC1 keeps the scores.
void MCEFrameConverter::PredictionsToFrameMaskInto(const Predictions& predictions, const ContourRecord& record,
                                                   cv::Size frameSize, uint64_t, cv::Mat& out) {
  const cv::Size wh = FrameSize(frameSize);
  const cv::Mat& p = predictions.mask;
  // The placement applies only while the mask has the size of the network buffer; otherwise the
  // whole mask counts as content.
  const cv::Rect rect = cacheB_.prepared && cacheB_.buffer.size() == p.size() ? cacheB_.placement
                                                                              : cv::Rect(0, 0, p.cols, p.rows);
  const bool out8 = out.depth() == CV_8U;
  const bool outFloat = out.type() == CV_32FC1;
  cv::Mat* inter = twoStep_ ? &intermediate_ : nullptr;

  cv::Mat a;
  // An out of the right shape doubles as the gate, which saves a buffer; the result overwrites it
  // at the end.
  if (out8 && out.channels() == 1 && out.size() == p.size()) {
    a = out;
  } else {
    gate_.create(p.size(), CV_8UC1);
    a = gate_;
  }
  a.setTo(0);
  cv::Mat m;
  if (outFloat && out.size() == p.size()) {
    m = out;
  } else {
    work_.create(p.size(), CV_32FC1);
    m = work_;
  }
  m.setTo(0);

  if (predictions.is_final) {
    if (p.size() == wh) {
      if (!out8) {
        p.copyTo(out);
        return;
      }
      m = p;
    } else if (outFloat) {
      ResizeCropped(p, wh, rect, out, inter);
      return;
    } else {
      ResizeCropped(p, wh, rect, resizeTarget_, inter);
      m = resizeTarget_;
    }
    m.convertTo(out, CV_8U, maskValue_);
    return;
  }

  cv::drawContours(a, record.contours.contours, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  // The 5x5 dilation widens the filled contours by two pixels, so soft scores just outside the
  // outline pass the gate.
  cv::dilate(a, a, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)), cv::Point(-1, -1), 1,
             cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
  cv::Rect box = cv::boundingRect(a);
  if (box.width < 1 || box.height < 1) {
    out.setTo(0);
    return;
  }
  // Scores outside the gate stay at the zero set above, so blobs without a contour vanish.
  p.copyTo(m, a);
  // smoothingSize_ only turns this on; the kernel stays 9. medianBlur takes kernels above 5 for
  // 8-bit images only, so the scores go through bytes and back, borrowing the gate, which is no
  // longer needed. With a maskValue_ of 1 they are rounded to 0 or 1.
  if (smoothingSize_ >= 3) {
    cv::Mat gateBox = a(box);
    cv::Mat workBox = m(box);
    workBox.convertTo(gateBox, CV_8U, maskValue_);
    const cv::Mat source = gateBox.clone();
    cv::medianBlur(source, gateBox, 9);
    gateBox.convertTo(workBox, CV_32F, 1.0 / maskValue_);
  }
  // The strip route writes into out in place, so out must already be a single-channel 8-bit matrix
  // of the frame's size; it has no two-step resize.
  if (p.size() != wh && out8 && out.channels() == 1 && out.size() == wh && !inter && rect.size() != wh) {
    ScoresToFrameMask8U(m, rect, box, wh, out);
    return;
  }
  if (p.size() != wh) {
    if (outFloat) {
      ResizeCropped(m, wh, rect, out, inter);
      m = out;
    } else {
      ResizeCropped(m, wh, rect, resizeTarget_, inter);
      m = resizeTarget_;
    }
    if (rect.size() != wh) {
      const float sx = static_cast<float>(wh.width) / static_cast<float>(rect.width);
      const float sy = static_cast<float>(wh.height) / static_cast<float>(rect.height);
      // The box moves to frame pixels with a margin of one: at scale 5 and content from (0, 56), a
      // box (100, 96, 40, 50) becomes (499, 199, 202, 252).
      const int x = std::max(0, static_cast<int>(static_cast<float>(box.x - rect.x) * sx - 1.0f));
      const int y = std::max(0, static_cast<int>(static_cast<float>(box.y - rect.y) * sy - 1.0f));
      const int w = std::min(static_cast<int>(static_cast<float>(box.width) * sx + 2.0f), wh.width - x);
      const int h = std::min(static_cast<int>(static_cast<float>(box.height) * sy + 2.0f), wh.height - y);
      box = cv::Rect(x, y, w, h) & cv::Rect(0, 0, wh.width, wh.height);
    }
  }
  if (box.width > 0 && box.height > 0) SmoothstepInRect(m, box);
  if (!out8) return;
  m.convertTo(out, CV_8U, maskValue_);
}

cv::Mat MCEFrameConverter::PredictionsToFrameMask(const Predictions& predictions, const ContourRecord& record,
                                                  cv::Size frameSize, uint64_t frameIndex) {
  // An empty matrix counts as CV_8U, so output_ takes the 8-bit route from the first call. The
  // result shares output_ and changes with the next call; clone it to keep it.
  PredictionsToFrameMaskInto(predictions, record, frameSize, frameIndex, output_);
  return output_;
}

}  // namespace zirpa
