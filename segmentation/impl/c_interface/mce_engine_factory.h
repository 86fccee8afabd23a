/*
 * Declares the factories that turn an engine configuration record into a mask calculation engine
 * and its parts: frame converter, frame skipping and segmentations. The built objects come back by
 * unique_ptr or by value, so the caller owns them, while the duration history, converter and
 * stabilizer go in as plain pointers whose ownership the signatures do not transfer. A spec index
 * travels beside the configuration to tell which segmentation spec a call is about.
 */
#pragma once

#include <cstddef>
#include <memory>

#include <spdlog/logger.h>

#include "segmentation/impl/converters/mce_frame_converter.h"
#include "segmentation/impl/engines/mask_calc_engine.h"
#include "segmentation/impl/engines/model_update_decision.h"
#include "segmentation/impl/engines/segmentation.h"
#include "segmentation/impl/stages/frame_skipping.h"
#include "segmentation/impl/switchable_segmentation.h"
#include "zirpa/zirpa_mce_config.h"

namespace zirpa {

// Builds the engine of a configuration record for one segmentation spec. greenScreen receives the
// engine's green-screen segmentation (a GreenScreenSegmentation*) when it has one.
std::unique_ptr<MaskCalcEngine> CreateMaskCalcEngine(const zirpa_mce_engine_config& config, void** greenScreen,
                                                     const std::shared_ptr<spdlog::logger>& logger,
                                                     FrameDurationHistory* durations, size_t specIndex);
// Has no greenScreen output, unlike the other two engine factories, so a caller cannot get a
// green-screen segmentation pointer from here.
std::unique_ptr<MaskCalcEngine> CreateCombinedMaskCalcEngine(const zirpa_mce_engine_config& config,
                                                             const std::shared_ptr<spdlog::logger>& logger,
                                                             FrameDurationHistory* durations, size_t specIndex);
std::unique_ptr<MaskCalcEngine> CreateNNBasedMaskCalcEngine(const zirpa_mce_engine_config& config,
                                                            const std::shared_ptr<spdlog::logger>& logger,
                                                            FrameDurationHistory* durations, size_t specIndex,
                                                            void** greenScreen);
std::unique_ptr<MCEFrameConverter> CreateFrameConverter(const zirpa_mce_engine_config& config,
                                                        const std::shared_ptr<spdlog::logger>& logger,
                                                        size_t specIndex);
// Needs only the frame skipping record, with no spec index, so nothing in the call ties the result
// to one segmentation spec.
std::unique_ptr<FrameSkipping> CreateFrameSkipping(const zirpa_frame_skipping_config& config,
                                                   const std::shared_ptr<spdlog::logger>& logger);
// The converter and stabilizer stay with the caller, who must keep both alive for as long as the
// segmentation may use them.
std::unique_ptr<Segmentation> CreateNNSegmentation(const zirpa_mce_engine_config& config, MCEFrameConverter* converter,
                                                   PredictionsStabilizer* stabilizer,
                                                   const std::shared_ptr<spdlog::logger>& logger,
                                                   FrameDurationHistory* durations, size_t specIndex);
// Works from one spec instead of the whole record; the index is passed too because a spec alone
// does not tell its position in the array.
std::unique_ptr<Segmentation> CreateNNSegmentationImpl(const zirpa_mce_segmentation_spec& spec, size_t specIndex,
                                                       const std::shared_ptr<spdlog::logger>& logger);

// Takes the whole switching configuration with its spec array, hence no index parameter.
std::vector<SegmentationEntry> CreateAllNNSegmentations(const zirpa_mce_segmentation_switching_config& sw,
                                                        const std::shared_ptr<spdlog::logger>& logger);
// The WinML part of a spec is meaningful only when the spec's nn_segmentation_impl selects WinML.
std::unique_ptr<Segmentation> CreateWinMLSegmentationFromModelSource(const zirpa_mce_winml_segmentation_spec& spec,
                                                                     size_t specIndex,
                                                                     const std::shared_ptr<spdlog::logger>& logger);

// The build's source revision, 40 hexadecimal digits.
std::string_view GetRevision();

}  // namespace zirpa
