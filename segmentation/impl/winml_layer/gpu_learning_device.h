#pragma once

#include <memory>

#include "segmentation/impl/winml_layer/gpu_devices.h"
#include "segmentation/impl/winml_layer/learning_device.h"

namespace zirpa::winml {

// A learning device on the adapter of the entry, through a Direct3D 12 device and command queue
// of its own; inputs are uploaded into GPU buffers.
std::unique_ptr<LearningDevice> CreateGPULearningDevice(const wml::LearningModel& model, const GPUDeviceInfo& info);

}  // namespace zirpa::winml
