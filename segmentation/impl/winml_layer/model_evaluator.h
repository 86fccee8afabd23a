/*
 * Declares a loaded model, the description of its tensors and the evaluator that runs it. A host
 * creates one InstantiatedModel, builds evaluators on it, reads inputs() and outputs() to size its
 * buffers, then calls Evaluate for each frame. Results arrive as FloatResultView objects passed to
 * callbacks.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "segmentation/impl/winml_layer/inference_error.h"
#include "segmentation/impl/winml_layer/learning_device.h"

namespace zirpa::winml {

// A loaded Windows ML model, shared by its wrapper and every evaluator built on it.
class InstantiatedModel {
 public:
  static std::shared_ptr<InstantiatedModel> Create(const std::filesystem::path& path);
  static std::shared_ptr<InstantiatedModel> Create(const void* data, uint64_t size);
  // Public because std::make_shared in both Create overloads has to call it.
  explicit InstantiatedModel(wml::LearningModel model) : model_(std::move(model)) {}
  const wml::LearningModel& Model() const { return model_; }

 private:
  wml::LearningModel model_;
};

struct TensorDescriptor {
  std::wstring name;
  std::vector<int64_t> shape;  // dimensions below 1 stored as 1
  bool is_float32 = true;
  // Product of the stored shape, so a free dimension counts once.
  int64_t element_count = 0;
};

// Read-only view of one float output, valid during its callback.
class FloatResultView {
 public:
  explicit FloatResultView(wml::TensorFloat::VectorView view) : view_(std::move(view)) {}
  uint32_t Size() const { return view_.Size(); }
  uint32_t GetMany(uint32_t start, float* destination, uint32_t count) const {
    return view_.GetMany(start, destination, count);
  }

 private:
  wml::TensorFloat::VectorView view_;
};

using ResultCallback = std::function<void(const FloatResultView&)>;

class ModelEvaluator {
 public:
  ModelEvaluator(std::shared_ptr<InstantiatedModel> model, LearningDeviceFactory& factory, int32_t intraOpThreads);
  // Defined in the .cc file, where Impl is complete, as unique_ptr needs for deletion.
  ~ModelEvaluator();
  ModelEvaluator(const ModelEvaluator&) = delete;
  ModelEvaluator& operator=(const ModelEvaluator&) = delete;

  const std::vector<TensorDescriptor>& inputs() const;
  const std::vector<TensorDescriptor>& outputs() const;
  // Entry i of each vector belongs to entry i of inputs() or outputs(); a differing count throws
  // before anything runs.
  void Evaluate(std::vector<DataInput>&& inputs, std::vector<ResultCallback>&& callbacks);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zirpa::winml
