/*
 * Implements the C calls around the mask calculation engine: creation, restart, synchronous and
 * asynchronous frames, measured durations, hardware queries and green-screen settings. A frame
 * call first binds the caller's spans to image headers in the handle and then gives those headers
 * to the engine, with no pixels copied here. The first span bound after creation or restart fixes
 * the geometry that later ones must repeat. Binding is refused while an asynchronous frame runs,
 * because that frame still uses the headers. The exports that work inside Guarded pass it the
 * value to return on failure.
 */
#include <stdexcept>
#include <string>

#include "segmentation/impl/c_interface/guarded_export.h"
#include "segmentation/impl/c_interface/zirpa_mce_engine_handle.h"
#include "segmentation/impl/c_interface/zirpa_mce_parsed_config.h"
#include "segmentation/impl/converters/color_conversion.h"
#include "segmentation/impl/green_screen_segmentation.h"
#include "zirpa/inventory.h"

using zirpa::detail::Guarded;
using zirpa::detail::GuardedVoid;
using zirpa::detail::kMceSource;
using zirpa::detail::LibraryLogger;
using zirpa::detail::LogAt;

namespace zirpa {

namespace {

std::string Describe(const zirpa_frame_span& s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + ", " + std::to_string(s.channels) +
         " channels, depth " + std::to_string(static_cast<uint32_t>(s.depth)) + ", stride " +
         std::to_string(s.stride);
}

// Does not compare the data pointers, so a caller may pass another buffer on each call as long as
// its layout stays the same.
bool SameGeometry(const zirpa_frame_span& a, const zirpa_frame_span& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels && a.depth == b.depth &&
         a.stride == b.stride;
}

// Checks that a span describes memory an image header may cover: a positive size, a known depth
// and a row stride that holds a whole row.
void CheckSpanShape(const zirpa_frame_span& s, const char* what) {
  if (s.data == nullptr) throw std::invalid_argument(std::string(what) + " has no data");
  if (s.width <= 0 || s.height <= 0) throw std::invalid_argument(std::string(what) + " has no pixels: " + Describe(s));
  const int depth = DepthTypeToImageDepth(s.depth);
  if (depth < 0 || s.channels < 1 || s.channels > 4) {
    throw std::invalid_argument(std::string(what) + " has an unsupported pixel type: " + Describe(s));
  }
  // Bytes per pixel, in 64 bits so that the product with the width cannot wrap. An 8-bit span of 3
  // channels and 640 columns needs a stride of at least 3 * 640 = 1920.
  const uint64_t element = static_cast<uint64_t>(CV_ELEM_SIZE1(depth)) * static_cast<uint64_t>(s.channels);
  // The remainder test keeps rows aligned to whole channel values, which cv::Mat requires: a
  // 32-bit float stride must be a multiple of 4.
  if (s.stride < element * static_cast<uint64_t>(s.width) || s.stride % CV_ELEM_SIZE1(depth) != 0) {
    throw std::invalid_argument(std::string(what) + " has a row stride too small for its width: " + Describe(s));
  }
}

// The first span is checked in full and its geometry recorded; later ones need just the comparison
// and a data check, since equal geometry has passed already. A rejected span throws before the
// header is rebuilt, so the previous image stays.
void Bind(BoundImage& b, const zirpa_frame_span& span, const char* what) {
  if (b.bound) {
    if (!SameGeometry(b.geometry, span)) {
      throw std::invalid_argument(std::string(what) + " differs from the first one since creation or restart: expected " +
                                  Describe(b.geometry) + ", got " + Describe(span));
    }
    if (span.data == nullptr) throw std::invalid_argument(std::string(what) + " has no data");
  } else {
    CheckSpanShape(span, what);
    b.geometry = span;
    // The stored geometry is for comparison, so it does not keep a pointer to a caller's buffer
    // that may be gone by the next call.
    b.geometry.data = nullptr;
    b.bound = true;
  }
  // Rebuilt on every call because the data pointer may have changed. The header does not own the
  // pixels, so the caller keeps them valid while the engine uses them.
  b.image = cv::Mat(span.height, span.width, CV_MAKETYPE(DepthTypeToImageDepth(span.depth), span.channels), span.data,
                    static_cast<size_t>(span.stride));
}

// The camera frame must match the configured colour space: 8-bit with its channel count, and for
// the 4:2:0 layouts a luma plane of even size with the chroma below it.
void BindFrame(zirpa_mce_engine& e, const zirpa_frame_span* span) {
  if (!span) throw std::invalid_argument("Frame is null");
  // Checked for the first frame; Bind then holds later frames to the same depth, channels and
  // size, so they need no second look. The colour space comes from the handle's own configuration.
  if (!e.frame.bound) {
    const unsigned cs = e.config->Get().frames_color_space;
    const int channels = cs == kYCrCb ? 3 : ColorSpaceChannels(cs);
    if (span->depth != ZIRPA_DEPTH_8U || span->channels != channels) {
      throw std::invalid_argument("Frame does not match the frames colour space " +
                                  std::string(ColorSpaceName(static_cast<zirpa_color_space>(cs))) + ": " +
                                  Describe(*span));
    }
    // The three tests accept a 640x480 picture stored as 640x720: 720 is divisible by 3, 640 is
    // even and 720 / 3 = 240 is even. A height of 405 fails, as 405 / 3 = 135 is odd.
    if (IsYuv420Layout(cs) && (span->height % 3 != 0 || span->width % 2 != 0 || (span->height / 3) % 2 != 0)) {
      throw std::invalid_argument("Frame rows do not hold a 4:2:0 image: " + Describe(*span));
    }
  }
  Bind(e.frame, *span, "Frame");
}

// Size of the mask for the bound frame. A 4:2:0 frame also holds chroma rows, so 720 stored rows
// give 720 * 2 / 3 = 480. The frame must be bound first, since its image header is what is
// measured.
cv::Size OutputSize(const zirpa_mce_engine& e) {
  const cv::Size s = e.frame.image.size();
  if (IsYuv420Layout(e.config->Get().frames_color_space)) return {s.width, s.height * 2 / 3};
  return s;
}

// The size and type are tested at the first binding, against the current frame; after that Bind
// compares with the recorded geometry. The mask and the previous mask are bound separately, so one
// may be 8-bit and the other float here.
void BindMask(zirpa_mce_engine& e, BoundImage& b, const zirpa_frame_span& span, const char* what) {
  if (!b.bound) {
    const cv::Size want = OutputSize(e);
    if (span.channels != 1 || (span.depth != ZIRPA_DEPTH_8U && span.depth != ZIRPA_DEPTH_32F) ||
        span.width != want.width || span.height != want.height) {
      throw std::invalid_argument(std::string(what) + " must be one 8-bit or 32-bit float channel of " +
                                  std::to_string(want.width) + "x" + std::to_string(want.height) + ": " +
                                  Describe(span));
    }
  }
  Bind(b, span, what);
}

// Binds the three spans of the three-image calls; a previous mask may be absent.
void BindThree(zirpa_mce_engine& e, const zirpa_frame_span* frame, const zirpa_frame_span* previous,
               const zirpa_frame_span* mask) {
  if (e.engine->NextFrameAsyncInProgress()) throw std::logic_error("An asynchronous frame is still running");
  // The frame goes first: BindMask takes the expected size from it.
  BindFrame(e, frame);
  if (!mask) throw std::invalid_argument("Mask is null");
  BindMask(e, e.mask, *mask, "Mask");
  if (previous && previous->data) {
    BindMask(e, e.previous_mask, *previous, "Previous mask");
  } else {
    e.previous_mask.Unbind();
  }
}

}  // namespace

std::unique_ptr<zirpa_mce_engine> MakeEngineHandle(const zirpa_mce_engine_config& config) {
  auto handle = std::make_unique<zirpa_mce_engine>();
  handle->config = std::make_unique<OwnedEngineConfig>(config);
  handle->logger = GetVessikLogger();
  handle->output_frame = MakeFrame(true);
  void* greenScreen = nullptr;
  // The engine receives the address of the handle's durations, so the handle must outlive it and
  // stay at one place in memory. The factory reports the green-screen segmentation, if there is
  // one, through the void pointer; the last argument is the segmentation spec index, 0 at
  // creation.
  handle->engine = CreateMaskCalcEngine(handle->config->Get(), &greenScreen, handle->logger, &handle->durations, 0);
  handle->green_screen = greenScreen;
  return handle;
}

}  // namespace zirpa

extern "C" {

int zirpa_mce_engine_create(const zirpa_mce_engine_config* config, zirpa_mce_engine** out) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    LogAt(zirpa::GetVessikLogger(), site, spdlog::level::info, "Initializing mask calculation engine");
    if (!config || !out) throw std::invalid_argument("Engine configuration or output handle is null");
    *out = zirpa::MakeEngineHandle(*config).release();
    return 0;
  }, 1);
}

namespace {

// The handle takes over the parsed configuration's registry and config source, so the models they
// made live as long as the engine.
int CreateFromParsed(std::unique_ptr<zirpa_mce_parsed_config> parsed, const zirpa::detail::ExportSite& site,
                     zirpa_mce_engine** out) {
  LogAt(zirpa::GetVessikLogger(), site, spdlog::level::info, "Initializing mask calculation engine");
  if (!out) throw std::invalid_argument("Output handle is null");
  // Built while parsed still owns the registry and config source. The moves below hand over the
  // pointers and leave the objects where they are; until then a throw frees the lot with parsed.
  auto handle = zirpa::MakeEngineHandle(*parsed->config_source->GetConfig());
  handle->registry = std::move(parsed->registry);
  handle->config_source = std::move(parsed->config_source);
  *out = handle.release();
  return 0;
}

}  // namespace

int zirpa_mce_engine_create_from_json_file(const char* path, const zirpa_mce_config_source_context* context,
                                           zirpa_mce_engine** out) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    return CreateFromParsed(zirpa::ParseMCEConfigFile(path, context, zirpa::GetVessikLogger()), site, out);
  }, 1);
}

int zirpa_mce_engine_create_from_json_string(const char* text, size_t length,
                                             const zirpa_mce_config_source_context* context, zirpa_mce_engine** out) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    return CreateFromParsed(zirpa::ParseMCEConfigText(text, length, context, zirpa::GetVessikLogger()), site, out);
  }, 1);
}

int zirpa_mce_engine_destroy(zirpa_mce_engine* engine) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  if (!engine) return 0;
  std::shared_ptr<spdlog::logger> logger = engine->logger;
  return Guarded<int>(site, spdlog::level::err, logger, [&] {
    LogAt(logger, site, spdlog::level::info, "Finalizing mask calculation engine");
    delete engine;
    LogAt(logger, site, spdlog::level::info, "Finalizing mask calculation engine done");
    return 0;
  }, 1);
}

// Replaces the engine but keeps the handle, its configuration and its logger. Spans are unbound,
// so the next frame may have a new geometry. A frame returned earlier by
// zirpa_mce_engine_next_frame is dead after this call, since the output frame that backed it is
// replaced.
int zirpa_mce_engine_restart(zirpa_mce_engine* engine, size_t spec_index) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<int>(site, spdlog::level::err, LibraryLogger{}, [&] {
    auto logger = zirpa::GetVessikLogger();
    LogAt(logger, site, spdlog::level::info, "Restarting mask calculation engine with segmentation spec index {}",
          spec_index);
    if (!engine) throw std::invalid_argument("Engine is null");
    // The running frame uses the bound headers; let it finish before they change.
    engine->engine->WaitForAsyncResult();
    engine->output_frame = zirpa::MakeFrame(true);
    // The pointer came with the old engine. If the creation below throws, that engine stays in
    // place and the green-screen accessors answer false.
    engine->green_screen = nullptr;
    engine->frame.Unbind();
    engine->previous_mask.Unbind();
    engine->mask.Unbind();
    engine->default_request_id = 0;
    engine->durations.RestartClear();
    void* greenScreen = nullptr;
    auto fresh = zirpa::CreateMaskCalcEngine(engine->config->Get(), &greenScreen, engine->logger, &engine->durations,
                                             spec_index);
    // Swapped after the new engine exists, so a failed creation does not leave the handle without
    // one. The reset then destroys the old engine before the new green-screen pointer is
    // published.
    std::swap(engine->engine, fresh);
    fresh.reset();
    engine->green_screen = greenScreen;
    LogAt(logger, site, spdlog::level::info, "Restarted mask calculation engine with segmentation spec index {}",
          spec_index);
    return 0;
  }, 1);
}

// Runs one frame and returns a record owned by the handle. Its contents change with the next call,
// so a caller that wants to keep the mask makes a deep copy. Null means failure, and the flag is
// then false.
const zirpa_frame* zirpa_mce_engine_next_frame(zirpa_mce_engine* engine, const zirpa_frame_span* frame,
                                               bool* out_flag) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  if (out_flag) *out_flag = false;
  return Guarded<const zirpa_frame*>(site, spdlog::level::err, engine ? engine->logger : zirpa::GetVessikLogger(), [&]() -> const zirpa_frame* {
    if (engine->engine->NextFrameAsyncInProgress()) throw std::logic_error("An asynchronous frame is still running");
    zirpa::BindFrame(*engine, frame);
    auto [mask, flag] = engine->engine->NextFrame(engine->frame.image);
    if (!zirpa::FillFrameFromMat(engine->output_frame.get(), mask)) return nullptr;
    if (out_flag) *out_flag = flag;
    return engine->output_frame.get();
  }, nullptr);
}

// The return value and the flag answer different questions: true means the call ran without error,
// while out_flag passes on what the engine's NextFrame returned.
bool zirpa_mce_engine_next_frame_ext_mem(zirpa_mce_engine* engine, const zirpa_frame_span* frame,
                                         const zirpa_frame_span* previous_mask, const zirpa_frame_span* mask,
                                         bool* out_flag) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  if (out_flag) *out_flag = false;
  return Guarded<bool>(site, spdlog::level::err, engine ? engine->logger : zirpa::GetVessikLogger(), [&] {
    zirpa::BindThree(*engine, frame, previous_mask, mask);
    const bool written = engine->engine->NextFrame(engine->frame.image, engine->previous_mask.image, engine->mask.image);
    if (out_flag) *out_flag = written;
    return true;
  }, false);
}

bool zirpa_mce_engine_next_frame_async(zirpa_mce_engine* engine, const zirpa_frame_span* frame,
                                       const zirpa_frame_span* previous_mask, const zirpa_frame_span* mask,
                                       zirpa_mce_next_frame_async_callback callback, void* user_data,
                                       uint64_t* request_id) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<bool>(site, spdlog::level::err, engine ? engine->logger : zirpa::GetVessikLogger(), [&] {
    zirpa::BindThree(*engine, frame, previous_mask, mask);
    // Without a callback this stays empty, and the caller learns the outcome through the wait and
    // result calls.
    zirpa::MaskCalcEngine::NextFrameAsyncCallback completion;
    if (callback) {
      engine->proxy.callback = callback;
      engine->proxy.user_data = user_data;
      // Captures the proxy by value, so a later call that stores another callback in the handle
      // does not change this one. user_data is copied as a pointer and must stay valid until the
      // callback has run.
      completion = [proxy = engine->proxy](const zirpa::MaskCalcEngine::NextFrameAsyncResult& r) mutable {
        proxy(r);
      };
    }
    // The handle's default_request_id takes the id when the caller passes no place for it.
    return engine->engine->NextFrameAsync(engine->frame.image, engine->previous_mask.image, engine->mask.image,
                                          std::move(completion), request_id ? request_id : &engine->default_request_id);
  }, false);
}

bool zirpa_mce_engine_next_frame_async_in_progress(zirpa_mce_engine* engine) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<bool>(site, spdlog::level::err, engine->logger,
                       [&] { return engine->engine->NextFrameAsyncInProgress(); }, false);
}

void zirpa_mce_engine_wait_for_async_result(zirpa_mce_engine* engine) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  GuardedVoid(site, spdlog::level::err, engine->logger, [&] { engine->engine->WaitForAsyncResult(); });
}

bool zirpa_mce_engine_wait_for_async_result_for(zirpa_mce_engine* engine, int64_t milliseconds) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<bool>(site, spdlog::level::err, engine->logger, [&] {
    // True means the wait ended before the time ran out.
    return engine->engine->WaitForAsyncResult(milliseconds) == std::cv_status::no_timeout;
  }, false);
}

bool zirpa_mce_engine_get_async_result(zirpa_mce_engine* engine, zirpa_mce_next_frame_async_result* out) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<bool>(site, spdlog::level::err, engine->logger, [&] {
    const auto r = engine->engine->GetAsyncResult();
    // The details are written even when the frame failed, so error_value can be read after a false
    // return. If GetAsyncResult throws, out is left untouched.
    if (out) {
      out->error_value = zirpa::InterfaceErrorValue(r.error);
      out->request_id = r.requestId;
      out->success = r.success;
    }
    return r.success;
  }, false);
}

bool zirpa_mce_engine_get_current_model_traits(zirpa_mce_engine* engine, zirpa_nn_model_traits* out) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<bool>(site, spdlog::level::err, engine->logger, [&] {
    if (!out) throw std::invalid_argument("Traits output is null");
    *out = engine->engine->CurrentModelTraits();
    return true;
  }, false);
}

void zirpa_mce_set_last_frame_proc_duration(zirpa_mce_engine* engine, uint64_t milliseconds) {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  // Feeds the durations object whose address the engine was given at creation.
  GuardedVoid(site, spdlog::level::err, engine->logger, [&] { engine->durations.Push(milliseconds); });
}

bool zirpa_mce_is_powerful_enough_to_run_nn_only() {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  // A query that throws is logged as info, not as an error, and answered with false.
  return Guarded<bool>(site, spdlog::level::info, LibraryLogger{}, [] { return zirpa::IsPowerfulEnoughToRunNNOnly(); },
                       false);
}

bool zirpa_mce_is_a_low_end_machine() {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<bool>(site, spdlog::level::info, LibraryLogger{}, [] { return zirpa::Inventory().IsLowEndMachine(); },
                       false);
}

uint64_t zirpa_mce_discrete_gpu_video_memory_bytes() {
  const auto site = ZIRPA_EXPORT_SITE(kMceSource);
  return Guarded<uint64_t>(site, spdlog::level::info, LibraryLogger{},
                           [] { return zirpa::Inventory().GetVRAMSizeOfDiscreteGPU(); }, uint64_t{0});
}

// The green-screen accessors answer false, touching nothing, when the engine has no green-screen
// segmentation; they may be called from any thread (the segmentation locks its own state).
namespace {
zirpa::GreenScreenSegmentation* GreenScreen(zirpa_mce_engine* engine) {
  // A static_cast from void* is right only if the factory stored a GreenScreenSegmentation pointer
  // of exactly that type, so the two must change together.
  return engine ? static_cast<zirpa::GreenScreenSegmentation*>(engine->green_screen) : nullptr;
}
}  // namespace

#define ZIRPA_GREEN_SCREEN_GETTER(name, type, expr)  \
  bool name(zirpa_mce_engine* engine, type* out) {   \
    auto* gs = GreenScreen(engine);                  \
    if (!gs || !out) return false;                   \
    *out = gs->expr;                                 \
    return true;                                     \
  }
// call is pasted after gs-> and may use the names value and gs, which the macro declares.
#define ZIRPA_GREEN_SCREEN_SETTER(name, type, call)  \
  bool name(zirpa_mce_engine* engine, type value) {  \
    auto* gs = GreenScreen(engine);                  \
    if (!gs) return false;                           \
    gs->call;                                        \
    return true;                                     \
  }

ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_colors, zirpa_mce_green_screen_colors, GetColors())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_config, zirpa_mce_green_screen_config, GetConfig())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_key_red, uint8_t, GetKeyRed())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_key_green, uint8_t, GetKeyGreen())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_key_blue, uint8_t, GetKeyBlue())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_lower_threshold, double, GetLowerThreshold())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_upper_threshold, double, GetUpperThreshold())
ZIRPA_GREEN_SCREEN_GETTER(zirpa_mce_green_screen_get_thresholds, zirpa_mce_green_screen_thresholds, GetThresholds())

bool zirpa_mce_green_screen_request_estimation(zirpa_mce_engine* engine) {
  auto* gs = GreenScreen(engine);
  if (!gs) return false;
  gs->RequestEstimation();
  return true;
}

// The setters below that take a pointer write the current setting back when given null and still
// return true.
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_automation, bool, SetAutomation(value))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_colors, const zirpa_mce_green_screen_colors*,
                          SetColors(value ? *value : gs->GetColors()))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_config, const zirpa_mce_green_screen_config*,
                          SetConfig(value ? *value : gs->GetConfig()))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_key_red, uint8_t, SetKeyRed(value))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_key_green, uint8_t, SetKeyGreen(value))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_key_blue, uint8_t, SetKeyBlue(value))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_lower_threshold, double, SetLowerThreshold(value))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_upper_threshold, double, SetUpperThreshold(value))
ZIRPA_GREEN_SCREEN_SETTER(zirpa_mce_green_screen_set_thresholds, const zirpa_mce_green_screen_thresholds*,
                          SetThresholds(value ? *value : gs->GetThresholds()))

}  // extern "C"
