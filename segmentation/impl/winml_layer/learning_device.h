#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <winml/machine_learning.h>

namespace zirpa::winml {

namespace wml = winrt::Microsoft::AI::MachineLearning;

// The caller's floats for one model input in one frame; valid until Evaluate returns.
struct DataInput {
  const float* data = nullptr;
  int64_t count = 0;
};

class LearningDevice {
 public:
  virtual ~LearningDevice() = default;
  virtual wml::LearningModelDevice& Device() = 0;
  virtual void SetInputs(std::vector<DataInput>&& inputs) = 0;
  virtual wml::TensorFloat InputValue(uint32_t index) = 0;
};

class LearningDeviceFactory {
 public:
  virtual ~LearningDeviceFactory() = default;
  virtual std::unique_ptr<LearningDevice> Create(const wml::LearningModel& model) = 0;
};

// Kind 0 default, 1 CPU, 2 DirectX, 3 DirectX high performance, 4 DirectX minimum power; any other
// value is taken as 0.
std::unique_ptr<LearningDeviceFactory> CreateSimpleLearningDeviceFactory(int32_t kind);
// The best GPU adapter, or the default device when there is none.
std::unique_ptr<LearningDeviceFactory> CreateOptimalLearningDeviceFactory();

// One line on the process's standard output that changes neither the orientation nor the state of
// the host's stdout stream.
void WriteConsoleLine(const std::string& line);

// The shape of model input i, free dimensions (below 1) taken as 1.
std::vector<int64_t> InputShape(const wml::LearningModel& model, uint32_t index);

// The kind a simple factory stores (for tests).
int32_t SimpleFactoryKind(const LearningDeviceFactory& factory);

}  // namespace zirpa::winml
