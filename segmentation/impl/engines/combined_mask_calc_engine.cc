/*
 * Produces a mask for a stream of frames by running a slow segmentation model in the background
 * and carrying its latest mask forward with optical flow in between. ProcessNextFrameImpl decides
 * per frame whether to propagate, start a model update or both, and records frames in history
 * while an update runs. ModelUpdateTask segments one frame, then CatchUp replays the recorded ones
 * to bring the result up to date. Both sides meet in state, under state.mutex, where frame indexes
 * decide which mask stays. modelUpdateRunning limits updates to one at a time, and updateMutex is
 * held for the whole of each.
 */
#include "segmentation/impl/engines/combined_mask_calc_engine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "segmentation/impl/engines/frame_history.h"
#include "segmentation/impl/engines/log_macros.h"

namespace zirpa {

namespace {

// Rounds down to whole milliseconds: 1999999 ns gives 1.
int64_t Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000000;
}
// A matrix without u wraps memory it does not own, so it is cloned; otherwise the header shares
// the reference-counted data. Frames need this because history, state and the worker keep them
// after the caller's buffer may be gone.
cv::Mat Owning(const cv::Mat& m) { return m.u ? m : m.clone(); }

// One stored mask with the frame it belongs to.
struct FrameMask {
  cv::Mat frame;
  cv::Mat mask;
  ContourSet contours;
  uint64_t frameIndex = 0;
  // 1 when SetMaskState published the record, even if optical flow carried it on from the model's
  // frame; 0 when StoreIfNewer did.
  int fromModel = 0;
};

struct PropagateResult {
  // The mask at optical-flow resolution, used for the update decision; written tells whether the
  // caller's output was touched.
  cv::Mat currentMask;
  FrameMask lastModel;
  bool written = false;
};

}  // namespace

struct CombinedMaskCalcEngine::Impl {
  std::shared_ptr<spdlog::logger> logger = GetVessikLogger();
  std::shared_ptr<spdlog::logger> perf = GetVessikPerfLogger();
  std::unique_ptr<MCEFrameConverter> converter;
  std::unique_ptr<Segmentation> segmentation;
  std::unique_ptr<OpticalFlowBatchSegmentation> batchOpticalFlow;
  std::unique_ptr<OpticalFlowSegmentation> opticalFlow;
  std::unique_ptr<SceneStabilityCalculator> stability;
  std::unique_ptr<FrameSkipping> skipping;
  std::unique_ptr<ModelUpdateDecision> decision;
  // Two threads let an asynchronous frame and a model update run at the same time.
  boost::asio::thread_pool pool{2};
  FrameHistory history;
  struct {
    std::mutex mutex;
    FrameMask current;
    FrameMask lastModel;
    // True while PropagateMask works from a copy of current. It stops SetMaskState from replacing
    // a record of the same index in the meantime.
    bool propagating = false;
  } state;
  cv::Mat outputMask;
  // The worker's own copy of the previous mask, since the caller may change its matrix after the
  // frame returns.
  cv::Mat modelInputMask;
  ModelDurationStats durations;
  uint64_t frameCount = 0;
  // Index of the model result that opticalFlow was last reset to; -1 matches no frame.
  int64_t opticalFlowSeedIndex = -1;
  // Index of the record last written to the caller's mask, used to tell whether a mask is new.
  uint64_t lastOutputIndex = 0;
  std::atomic<bool> hasMask{false};
  std::atomic<bool> modelUpdateRunning{false};
  std::mutex updateMutex;
  std::condition_variable updateCondition;

  ~Impl();
  bool ProcessNextFrameImpl(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask);
  void UpdateModel(const cv::Mat& nnInput, const cv::Mat& ofFrame, const cv::Mat& previousMask, uint64_t i);
  void ModelUpdateTask(const cv::Mat& nnInput, const cv::Mat& ofFrame, uint64_t i);
  size_t CatchUp(const cv::Mat& nnFrame, const cv::Mat& nnMask, uint64_t i, bool isFinal);
  bool SetMaskState(const FrameMask& model, const FrameMask& latest, bool force);
  bool StoreIfNewer(const FrameMask& record);
  PropagateResult PropagateMask(const cv::Mat& ofFrame, uint64_t i, cv::Size frameSize, cv::Mat& mask);
  void Reset();
};

CombinedMaskCalcEngine::CombinedMaskCalcEngine(std::unique_ptr<Segmentation> segmentation,
                                               std::unique_ptr<OpticalFlowBatchSegmentation> batchOpticalFlow,
                                               std::unique_ptr<OpticalFlowSegmentation> opticalFlow,
                                               std::unique_ptr<MCEFrameConverter> converter,
                                               std::unique_ptr<SceneStabilityCalculator> stability,
                                               std::unique_ptr<FrameSkipping> skipping,
                                               std::unique_ptr<ModelUpdateDecision> decision)
    : AsyncFromSyncMCE(0), impl_(std::make_unique<Impl>()) {
  impl_->converter = std::move(converter);
  impl_->segmentation = std::move(segmentation);
  impl_->batchOpticalFlow = std::move(batchOpticalFlow);
  impl_->opticalFlow = std::move(opticalFlow);
  impl_->stability = std::move(stability);
  impl_->skipping = std::move(skipping);
  impl_->decision = std::move(decision);
  // The asynchronous frames run on the same pool as the model updates; nothing posts to it after
  // Shutdown, which runs before the pool goes.
  UsePool(&impl_->pool);
}

CombinedMaskCalcEngine::~CombinedMaskCalcEngine() {
  // Waits for a running asynchronous frame, which uses impl_. Destroying impl_ then stops the pool
  // and joins the model updates.
  Shutdown();
  impl_.reset();
}

CombinedMaskCalcEngine::Impl::~Impl() {
  try {
    // ModelUpdateTask holds this mutex throughout, so locking it lets an update that has begun
    // finish before the pool is stopped.
    std::unique_lock<std::mutex> lock(updateMutex);
    pool.stop();
    // A task that has just started may be waiting for this mutex, and joining while still holding
    // it would deadlock.
    lock.unlock();
    pool.join();
  } catch (const std::exception& e) {
    logger->log(spdlog::source_loc{__FILE__, __LINE__, "zirpa::CombinedMaskCalcEngine::Impl::~Impl"},
                spdlog::level::err, e.what());
  } catch (...) {
    logger->log(spdlog::source_loc{__FILE__, __LINE__, "zirpa::CombinedMaskCalcEngine::Impl::~Impl"},
                spdlog::level::err, "Error while stopping thread pool");
  }
}

bool CombinedMaskCalcEngine::NextFrame(const cv::Mat& frame, const cv::Mat& previousMask, cv::Mat& mask) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool written = impl_->ProcessNextFrameImpl(frame, previousMask, mask);
  ZIRPA_LOG_INFO(impl_->perf, "Process next frame duration took {} [ms]", Ms(std::chrono::steady_clock::now() - t0));
  return written;
}

std::pair<cv::Mat, bool> CombinedMaskCalcEngine::NextFrame(const cv::Mat& frame) {
  const auto t0 = std::chrono::steady_clock::now();
  // Later calls reuse outputMask as both previous mask and output. The returned matrix shares its
  // data, so a caller that needs the mask beyond the next call must copy it.
  if (impl_->frameCount == 0 || impl_->outputMask.empty()) {
    impl_->outputMask = cv::Mat::zeros(impl_->converter->FrameSize(frame.size()), CV_8UC1);
  }
  const bool written = impl_->ProcessNextFrameImpl(frame, impl_->outputMask, impl_->outputMask);
  ZIRPA_LOG_INFO(impl_->perf, "Process next frame duration took {} [ms]", Ms(std::chrono::steady_clock::now() - t0));
  return {impl_->outputMask, written};
}

zirpa_nn_model_traits CombinedMaskCalcEngine::CurrentModelTraits() { return impl_->converter->CurrentModelTraits(); }

void CombinedMaskCalcEngine::Reset() { impl_->Reset(); }

bool CombinedMaskCalcEngine::HasMask() const { return impl_->hasMask.load(); }
bool CombinedMaskCalcEngine::ModelUpdateRunning() const { return impl_->modelUpdateRunning.load(); }

void CombinedMaskCalcEngine::WaitForModelUpdate() {
  std::unique_lock<std::mutex> lock(impl_->updateMutex);
  // The predicate covers an update that has been posted but has not yet taken the mutex.
  impl_->updateCondition.wait(lock, [&] { return !impl_->modelUpdateRunning.load(); });
}

bool CombinedMaskCalcEngine::Impl::ProcessNextFrameImpl(const cv::Mat& frame, const cv::Mat& previousMask,
                                                        cv::Mat& mask) {
  // Skipped frames are counted too, so the indexes that reach the model and the flow can have
  // gaps.
  const uint64_t i = frameCount++;
  if (i == 0) ZIRPA_LOG_INFO(logger, "Camera frame resolution {}x{}", frame.cols, frame.rows);
  if (skipping->Skip(i)) return false;
  const cv::Mat ofFrame = Owning(converter->ToOFInput(frame, i));
  const cv::Size frameSize = frame.size();
  const bool has = hasMask.load();
  const bool running = modelUpdateRunning.load();
  // Nothing to show and nothing on the way: start the first update and report no mask.
  if (!has && !running) {
    UpdateModel(Owning(converter->ToNNInput(frame, i)), ofFrame, previousMask, i);
    return false;
  }
  // The first update is still running, so the frame is only recorded for the catch-up.
  if (!has) {
    history.Push(ofFrame, i);
    return false;
  }
  // The frame is recorded for the catch-up and also propagated from the old mask, so output
  // continues during the update.
  if (running) {
    history.Push(ofFrame, i);
    return PropagateMask(ofFrame, i, frameSize, mask).written;
  }
  // Propagation goes first because the decision uses its mask and the stability result it may
  // refresh. In the one-argument NextFrame, previousMask and mask are the same matrix, so the
  // model then receives the mask just written.
  PropagateResult r = PropagateMask(ofFrame, i, frameSize, mask);
  if (!stability->LastResult() &&
      decision->ShouldUpdate(durations, r.currentMask, i, r.lastModel.mask, r.lastModel.frameIndex)) {
    UpdateModel(Owning(converter->ToNNInput(frame, i)), ofFrame, previousMask, i);
  }
  return r.written;
}

void CombinedMaskCalcEngine::Impl::UpdateModel(const cv::Mat& nnInput, const cv::Mat& ofFrame,
                                               const cv::Mat& previousMask, uint64_t i) {
  try {
    previousMask.copyTo(modelInputMask);
    // Drops older frames, so the catch-up replays only those recorded after frame i.
    history.Clear();
    // Set before posting: a quick task could otherwise clear the flag first, and this store would
    // then leave it set with no update running.
    modelUpdateRunning.store(true);
    boost::asio::post(pool, [this, nnInput, ofFrame, i] { ModelUpdateTask(nnInput, ofFrame, i); });
  } catch (const std::exception& e) {
    // No task will run to clear the flag, so it is cleared here and waiters are woken before the
    // error goes on to the caller.
    modelUpdateRunning.store(false);
    {
      std::lock_guard<std::mutex> lock(updateMutex);
      updateCondition.notify_all();
    }
    ZIRPA_LOG_ERROR(logger, "{}", e.what());
    throw;
  } catch (...) {
    modelUpdateRunning.store(false);
    {
      std::lock_guard<std::mutex> lock(updateMutex);
      updateCondition.notify_all();
    }
    ZIRPA_LOG_ERROR(logger, "Unknown error");
    throw;
  }
}

void CombinedMaskCalcEngine::Impl::ModelUpdateTask(const cv::Mat& nnInput, const cv::Mat& ofFrame, uint64_t i) {
  using clock = std::chrono::steady_clock;
  // Held until the task ends, so WaitForModelUpdate, Reset and the destructor block for the whole
  // update, catch-up included.
  std::unique_lock<std::mutex> lock(updateMutex);
  const auto t0 = clock::now();
  try {
    const Predictions result = segmentation->Segment(nnInput, modelInputMask);
    const Predictions atOF{converter->ToOFResolution(result, i), result.is_final};
    // The mask is kept in state beyond this call, so it gets storage of its own.
    const cv::Mat m = converter->BinarizePredictions(atOF, i).clone();
    const auto t1 = clock::now();
    const size_t n = CatchUp(ofFrame, m, i, result.is_final);
    const auto t2 = clock::now();
    ZIRPA_LOG_INFO(perf, "Catch up durations - NN: {} [ms], OF (for {} frames): {} [ms]", Ms(t1 - t0), n, Ms(t2 - t1));
    // Counts segmentation plus catch-up, the full delay before a result is usable. Failed updates
    // add nothing.
    durations.Add(static_cast<uint64_t>(Ms(clock::now() - t0)));
  } catch (const std::exception& e) {
    ZIRPA_LOG_ERROR(logger, "{}", e.what());
    // The recorded frames belong to the failed update and are dropped. If there was no mask yet,
    // hasMask stays false and the next frame not skipped starts another update.
    history.Drain();
  } catch (...) {
    ZIRPA_LOG_ERROR(logger, "Unknown error");
    history.Drain();
  }
  modelUpdateRunning.store(false);
  updateCondition.notify_all();
}

size_t CombinedMaskCalcEngine::Impl::CatchUp(const cv::Mat& nnFrame, const cv::Mat& nnMask, uint64_t i, bool isFinal) {
  const ContourSet contours = ExtractContours(nnMask, !isFinal);
  const FrameMask model{nnFrame, nnMask, contours, i, 1};
  // There is no outline to carry forward, so the empty result is forced in even over a newer mask.
  // hasMask is left as it was.
  if (contours.empty()) {
    SetMaskState(model, model, true);
    return 0;
  }
  cv::Mat cur = nnFrame;
  uint64_t idx = i;
  size_t count = 0;
  // At most one history's worth of frames: a caller that records frames faster than the batch
  // flow replays them would otherwise keep the catch-up running for ever.
  constexpr size_t kMaxFrames = FrameHistory::kCapacity;
  for (;;) {
    // For a model run on frame 10 with 11, 12 and 13 recorded, the flow begins at 10, propagates
    // three times and yields a candidate with index 13. If publishing fails and 14 has arrived,
    // the next pass continues from 13 without a new Begin.
    while (count < kMaxFrames) {
      auto entry = history.Pop();
      if (!entry) break;
      if (count == 0) batchOpticalFlow->Begin(cur, ContourRecord{nnMask, contours});
      batchOpticalFlow->Propagate(entry->frame);
      cur = entry->frame;
      idx = entry->frameIndex;
      ++count;
    }
    ContourRecord latest = count == 0 ? ContourRecord{nnMask, contours} : batchOpticalFlow->Finish();
    const FrameMask candidate{cur, latest.mask, std::move(latest.contours), idx, 0};
    if (SetMaskState(model, candidate, false)) break;
    // The candidate was refused but more frames are recorded, so they are replayed to close the
    // gap.
    if (count < kMaxFrames && !history.Empty()) continue;
    bool callerAhead;
    {
      std::lock_guard<std::mutex> guard(state.mutex);
      callerAhead = state.current.frameIndex > idx;
    }
    if (callerAhead) {
      // No recorded frame is left to bridge to the caller, which has already propagated a newer
      // mask (frames were dropped, or it records faster than the catch-up replays): keep that
      // mask; the model's result serves as the new reference.
      break;
    }
    // The caller is propagating this very frame; its store clears the flag shortly.
    std::this_thread::yield();
  }
  // Set only after state is filled, so a frame that sees the flag finds a mask there.
  hasMask.store(true);
  return count;
}

bool CombinedMaskCalcEngine::Impl::SetMaskState(const FrameMask& model, const FrameMask& latest, bool force) {
  // The model's result becomes the new reference even when latest is refused. With current at 12,
  // a latest of 13 is accepted; with current at 13, it is accepted only if no propagation is under
  // way, because the caller's result from the old mask would soon replace it; with current at 14,
  // it is refused unless forced.
  std::lock_guard<std::mutex> lock(state.mutex);
  state.lastModel.frame = model.frame;
  state.lastModel.mask = model.mask;
  state.lastModel.contours = model.contours;
  state.lastModel.frameIndex = model.frameIndex;
  const bool accept = force || state.current.frameIndex < latest.frameIndex ||
                      (state.current.frameIndex == latest.frameIndex && !state.propagating);
  if (!accept) return false;
  state.current = latest;
  state.current.mask = Owning(state.current.mask);
  state.current.fromModel = 1;
  state.propagating = false;
  return true;
}

bool CombinedMaskCalcEngine::Impl::StoreIfNewer(const FrameMask& record) {
  std::lock_guard<std::mutex> lock(state.mutex);
  // Cleared whether or not the record is stored. If the worker published frame 13 while the caller
  // was propagating to 13, the indexes are equal and the worker's mask stays.
  state.propagating = false;
  if (state.current.frameIndex < record.frameIndex) {
    state.current = record;
    state.current.fromModel = 0;
    return true;
  }
  return false;
}

PropagateResult CombinedMaskCalcEngine::Impl::PropagateMask(const cv::Mat& ofFrame, uint64_t i, cv::Size frameSize,
                                                            cv::Mat& mask) {
  FrameMask current;
  FrameMask lastModel;
  {
    // Only matrix headers and contours are copied under the lock; the flow runs outside it, so the
    // worker can publish meanwhile.
    std::lock_guard<std::mutex> lock(state.mutex);
    state.propagating = true;
    current = state.current;
    lastModel = state.lastModel;
  }
  // A failure in the step must not leave the flag set: the worker's catch-up waits on it.
  struct Guard {
    Impl* impl;
    bool armed = true;
    ~Guard() {
      if (!armed) return;
      std::lock_guard<std::mutex> lock(impl->state.mutex);
      impl->state.propagating = false;
    }
  } guard{this};

  PropagateResult r;
  r.lastModel = lastModel;
  // The catch-up has already reached this frame, so its mask is written out directly and no flow
  // is needed.
  if (current.frameIndex == i) {
    mask.setTo(0);
    converter->ContoursToFrameMaskInto(ContourRecord{current.mask, current.contours}, frameSize, i, mask);
    lastOutputIndex = i;
    StoreIfNewer(FrameMask{ofFrame, current.mask, current.contours, i, 0});
    guard.armed = false;
    r.currentMask = current.mask;
    r.written = true;
    return r;
  }
  if (!current.contours.empty() && !lastModel.contours.empty()) {
    // The new frame is compared with the model's own frame, not with the one before it, so slow
    // movement adds up until it is noticed.
    const bool stable = stability->IsStable(lastModel.frame, ContourRecord{lastModel.mask, lastModel.contours},
                                            lastModel.frameIndex, ofFrame);
    if (!stable) {
      // Reseeds once per model result: with the seed at 10 and lastModel at 10 the flow keeps its
      // state, and when lastModel moves to 25 it is reset.
      if (opticalFlowSeedIndex != static_cast<int64_t>(lastModel.frameIndex)) {
        opticalFlow->Reset(ContourRecord{lastModel.mask, lastModel.contours});
        opticalFlowSeedIndex = static_cast<int64_t>(lastModel.frameIndex);
      }
      ContourRecord p =
          opticalFlow->Propagate(current.frame, ContourRecord{current.mask, current.contours}, ofFrame);
      StoreIfNewer(FrameMask{ofFrame, p.mask, p.contours, i, 0});
      // StoreIfNewer has cleared the flag by now. Had the flow thrown earlier, the guard would
      // have done so.
      guard.armed = false;
      mask.setTo(0);
      converter->ContoursToFrameMaskInto(p, frameSize, i, mask);
      lastOutputIndex = i;
      r.currentMask = p.mask;
      r.written = true;
      return r;
    }
    // In a stable scene the stored mask is reused. If the last output was 12, a current of 13 is
    // written; a current of 12 is written if it came from SetMaskState, but not if it came from
    // StoreIfNewer.
    if (lastOutputIndex < current.frameIndex || (lastOutputIndex == current.frameIndex && current.fromModel == 1)) {
      mask.setTo(0);
      converter->ContoursToFrameMaskInto(ContourRecord{current.mask, current.contours}, frameSize,
                                         current.frameIndex, mask);
      lastOutputIndex = current.frameIndex;
      r.written = true;
    }
    StoreIfNewer(current);
    guard.armed = false;
    r.currentMask = current.mask;
    return r;
  }
  // The current mask or the model's has no contours, so the output is blanked. Further frames with
  // the same current index report no write.
  r.written = lastOutputIndex != current.frameIndex;
  if (r.written) {
    mask.setTo(0);
    lastOutputIndex = current.frameIndex;
  }
  r.currentMask = current.mask;
  return r;  // the guard clears the flag
}

void CombinedMaskCalcEngine::Impl::Reset() {
  {
    std::unique_lock<std::mutex> lock(updateMutex);
    // A running update would still write to state and history after they were cleared, so it has
    // to end first.
    updateCondition.wait(lock, [&] { return !modelUpdateRunning.load(); });
  }
  history.Clear();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // frameCount keeps rising, so index 0 lets later records count as newer. Masks and frames stay
    // allocated, but the empty contours keep them from being propagated.
    state.current.frameIndex = 0;
    state.current.contours = ContourSet{};
    state.lastModel.frameIndex = 0;
    state.lastModel.contours = ContourSet{};
    state.propagating = false;
  }
  if (!outputMask.empty()) outputMask.setTo(0);
  opticalFlowSeedIndex = -1;
  lastOutputIndex = 0;
  // With no mask and no update running, the next frame not skipped starts a new update.
  hasMask.store(false);
}

}  // namespace zirpa
