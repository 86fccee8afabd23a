/*
 * Chooses where a model runs and supplies the devices for it. The simple factory creates a device
 * of a fixed kind, whose inputs stay in the caller's memory; the optimal factory ranks the listed
 * GPUs and falls back to the default kind when there are none. The caller gives a device its
 * inputs with SetInputs before asking for the tensors with InputValue. The shape and console
 * helpers also serve the GPU device.
 */
#include "segmentation/impl/winml_layer/learning_device.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "segmentation/impl/winml_layer/gpu_devices.h"
#include "segmentation/impl/winml_layer/gpu_learning_device.h"
#include "segmentation/impl/winml_errors.h"

namespace zirpa::winml {

// The host's stdio buffer goes first, so that the lines stay in order; the line itself is written to
// the descriptor, which leaves the stream's byte or wide orientation as the host set it (or unset).
void WriteConsoleLine(const std::string& line) {
  std::fflush(stdout);
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the line without a report, since console output must not
    // stop inference.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::vector<int64_t> InputShape(const wml::LearningModel& model, uint32_t index) {
  const auto features = model.InputFeatures();
  const auto& feature = features.at(index);
  if (feature.Kind() != wml::LearningModelFeatureKind::Tensor) {
    throw std::runtime_error("Non-tensor descriptor is not supported");
  }
  std::vector<int64_t> shape = feature.Shape();
  // Open dimensions are often given as -1 and become 1 here: {-1, 3, 256, 256} turns into {1, 3,
  // 256, 256}.
  for (auto& d : shape) d = d < 1 ? 1 : d;
  return shape;
}

namespace {

// Keeps only the pointers and counts from SetInputs, so the caller's data must stay valid until
// InputValue has built the tensors. The model is held by reference and must outlive the device.
class SimpleLearningDevice : public LearningDevice {
 public:
  SimpleLearningDevice(const wml::LearningModel& model, wml::LearningModelDevice device)
      : model_(model), device_(std::move(device)) {}
  wml::LearningModelDevice& Device() override { return device_; }
  void SetInputs(std::vector<DataInput>&& inputs) override { inputs_ = std::move(inputs); }
  wml::TensorFloat InputValue(uint32_t index) override {
    const DataInput& in = inputs_.at(index);
    return wml::TensorFloat::CreateFromArray(InputShape(model_, index), in.data, static_cast<uint32_t>(in.count));
  }

 private:
  const wml::LearningModel& model_;
  wml::LearningModelDevice device_;
  std::vector<DataInput> inputs_;
};

class SimpleLearningDeviceFactory : public LearningDeviceFactory {
 public:
  // Kinds 0 to 4 are kept and anything else becomes 0, so the later cast to the enum stays within
  // that range.
  explicit SimpleLearningDeviceFactory(int32_t kind) : kind_(kind < 0 || kind > 4 ? 0 : kind) {}
  std::unique_ptr<LearningDevice> Create(const wml::LearningModel& model) override {
    return std::make_unique<SimpleLearningDevice>(
        model, wml::LearningModelDevice(static_cast<wml::LearningModelDeviceKind>(kind_)));
  }
  int32_t Kind() const { return kind_; }

 private:
  int32_t kind_;
};

class OptimalLearningDeviceFactory : public LearningDeviceFactory {
 public:
  std::unique_ptr<LearningDevice> Create(const wml::LearningModel& model) override {
    // The list must outlive the choice below, because the candidates are pointers into it. A DXGI
    // failure leaves as an exception and does not select the CPU.
    const std::vector<GPUDeviceInfo> devices = EnumerateGPUDevices(false);
    if (devices.empty()) {
      WriteConsoleLine("No GPU available - WinML inference will be run on CPU");
      return std::make_unique<SimpleLearningDevice>(model,
                                                    wml::LearningModelDevice(wml::LearningModelDeviceKind::Default));
    }
    std::vector<const GPUDeviceInfo*> candidates;
    for (auto wanted : {GPUDeviceInfo::DeviceType::kHighPerformance, GPUDeviceInfo::DeviceType::kMinimumPower,
                        GPUDeviceInfo::DeviceType::kDefault}) {
      for (const auto& d : devices) {
        if (d.type == wanted) candidates.push_back(&d);
      }
      // The first preference with entries supplies all candidates, so the same adapter is not
      // compared again under another type.
      if (!candidates.empty()) break;
    }
    const GPUDeviceInfo* picked = nullptr;
    uint64_t best = 0;
    for (const GPUDeviceInfo* d : candidates) {
      const uint64_t total = d->dedicated_video_memory + d->dedicated_system_memory + d->shared_system_memory;
      // The first candidate is taken even when its total is 0, and on a tie the earlier one stays.
      // With 8 GB dedicated and 16 GB shared, a card totals 24 GB and beats one with 2 GB and 16
      // GB.
      if (!picked || total > best) {
        picked = d;
        best = total;
      }
    }
    std::wostringstream text;
    text << L"WinML inference will be run on GPU; " << *picked;
    WriteConsoleLine(NarrowText(text.str()));
    return CreateGPULearningDevice(model, *picked);
  }
};

}  // namespace

std::unique_ptr<LearningDeviceFactory> CreateSimpleLearningDeviceFactory(int32_t kind) {
  return std::make_unique<SimpleLearningDeviceFactory>(kind);
}

std::unique_ptr<LearningDeviceFactory> CreateOptimalLearningDeviceFactory() {
  return std::make_unique<OptimalLearningDeviceFactory>();
}

// Gives the kind after the range check in the constructor, or -1 for a factory of another type.
int32_t SimpleFactoryKind(const LearningDeviceFactory& factory) {
  const auto* simple = dynamic_cast<const SimpleLearningDeviceFactory*>(&factory);
  return simple ? simple->Kind() : -1;
}

}  // namespace zirpa::winml
