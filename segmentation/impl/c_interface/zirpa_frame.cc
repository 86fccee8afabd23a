/*
 * Copies and deletes library-made frames and supplies default CoreML settings. Both copy calls go
 * through CopyFrame, which takes the image behind the frame and builds a new record from it, so
 * edits made by hand to the old record's fields are not carried over. A copy is freed with
 * zirpa_delete_frame.
 */
#include "zirpa/zirpa_frame.h"

#include <cstring>

#include "segmentation/impl/c_interface/guarded_export.h"
#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"

using zirpa::detail::kFrameSource;

namespace {

zirpa_frame* CopyFrame(const zirpa_frame* frame, bool deep) {
  if (frame == nullptr) return nullptr;
  cv::Mat image;
  if (deep) {
    // Cloning allocates and can throw, so it is guarded; the site is spelled out to name the
    // export instead of this helper.
    const bool cloned = zirpa::detail::Guarded(
        zirpa::detail::ExportSite{kFrameSource, __LINE__, "zirpa_deep_copy_frame"}, spdlog::level::err,
        zirpa::detail::LibraryLogger{},
        [&] {
          image = zirpa::FrameImage(frame).clone();
          return true;
        },
        false);
    if (!cloned) return nullptr;
  } else {
    // Shares the reference-counted pixels: a write through one frame shows in the other, and
    // either may be deleted first.
    image = zirpa::FrameImage(frame);
  }
  zirpa::FramePtr copy = zirpa::MakeFrame(false);
  if (!copy) return nullptr;
  if (!zirpa::FillFrameFromMat(copy.get(), image)) return nullptr;
  return copy.release();
}

}  // namespace

extern "C" {

zirpa_frame* zirpa_deep_copy_frame(const zirpa_frame* frame) { return CopyFrame(frame, true); }

zirpa_frame* zirpa_shallow_copy_frame(const zirpa_frame* frame) { return CopyFrame(frame, false); }

void zirpa_delete_frame(zirpa_frame* frame) {
  if (frame == nullptr) return;
  // The cast is needed so that delete runs the destructor of FrameObject, and with it that of the
  // image.
  auto* object = static_cast<zirpa::FrameObject*>(frame);
  zirpa::detail::GuardedVoid(ZIRPA_EXPORT_SITE(kFrameSource), spdlog::level::err, zirpa::detail::LibraryLogger{},
                             [&] { object->image.release(); });
  delete object;
}

zirpa_coreml_model_config zirpa_create_default_coreml_model_config() {
  zirpa_coreml_model_config config;
  std::memset(static_cast<void*>(&config), 0, sizeof(config));
  config.compute_units = ZIRPA_COMPUTE_UNITS_ALL;
  config.allow_low_precision_accumulation_on_gpu = false;
  return config;
}

}  // extern "C"
