/*
 * Loads a Windows ML model from a path or from memory and evaluates it one frame at a time.
 * Building an evaluator creates the device, then a session on it, then reads the tensor
 * descriptors that later supply the names and shapes for binding. Evaluate pairs inputs and
 * callbacks with those descriptors by position, runs the session and hands each output to its
 * callback before returning. Loading and building pass whatever is thrown through ConvertAll,
 * whereas Evaluate converts just HRESULT errors and lets its runtime_error texts through.
 */
#include "segmentation/impl/winml_layer/model_evaluator.h"

#include <future>
#include <stdexcept>
#include <utility>

namespace zirpa::winml {

namespace {

namespace streams = winrt::Windows::Storage::Streams;

// The text is looked up from the code alone; the message carried by the exception itself is not
// used.
InferenceError FromHResult(const winrt::hresult_error& e) { return InferenceError(winrt::ErrorMessage(e.code()), e.code()); }

// Runs body converting at a creation boundary: HRESULT errors keep code and text, anything else
// becomes "Unknown error", -1.
template <typename Body>
auto ConvertAll(Body&& body) {
  try {
    return body();
  } catch (const winrt::hresult_error& e) {
    throw FromHResult(e);
  } catch (...) {
    // A runtime_error thrown inside body ends here too, so a text such as "invalid model" does not
    // reach the caller.
    throw UnknownInferenceError();
  }
}

// The blocking get() calls run on a thread of their own because C++/WinRT does not allow such
// waits on a single-threaded apartment thread. The writer is captured by reference, so it must
// outlive the returned future.
std::future<std::pair<uint32_t, bool>> StoreAndFlush(streams::DataWriter& writer) {
  return std::async(std::launch::async, [&writer] {
    const uint32_t stored = writer.StoreAsync().get();
    const bool flushed = writer.FlushAsync().get();
    return std::make_pair(stored, flushed);
  });
}

// Throws nonTensor for maps, sequences and the like, and accepts just Float and Float16 elements.
TensorDescriptor Describe(const wml::ILearningModelFeatureDescriptor& feature, const char* nonTensor) {
  if (feature.Kind() != wml::LearningModelFeatureKind::Tensor) throw std::runtime_error(nonTensor);
  TensorDescriptor d;
  if (feature.ElementKind() == wml::TensorKind::Float) {
    d.is_float32 = true;
  } else if (feature.ElementKind() == wml::TensorKind::Float16) {
    d.is_float32 = false;
  } else {
    throw std::runtime_error("Unsupported tensor type");
  }
  d.name = feature.Name();
  d.shape = feature.Shape();
  d.element_count = 1;
  // Free dimensions are raised to 1 before multiplying: {-1, 3, 144, 256} is stored as {1, 3, 144,
  // 256} with element_count 110592.
  for (auto& dim : d.shape) {
    if (dim < 1) dim = 1;
    d.element_count *= dim;
  }
  return d;
}

}  // namespace

std::shared_ptr<InstantiatedModel> InstantiatedModel::Create(const std::filesystem::path& path) {
  return ConvertAll([&] {
    return std::make_shared<InstantiatedModel>(wml::LearningModel::LoadFromFilePath(path.wstring()));
  });
}

std::shared_ptr<InstantiatedModel> InstantiatedModel::Create(const void* data, uint64_t size) {
  return ConvertAll([&] {
    streams::InMemoryRandomAccessStream stream;
    streams::DataWriter writer(stream);
    writer.WriteBytes(static_cast<const uint8_t*>(data), static_cast<uint32_t>(size));
    const auto [stored, flushed] = StoreAndFlush(writer).get();
    if (!flushed) throw std::runtime_error("Unable to create model data stream");
    // Compared with the full 64-bit size: a size beyond 32 bits was cut by the cast above, so it
    // fails here instead of loading a truncated model.
    if (stored != size) throw std::runtime_error("Unable to populate model data stream");
    return std::make_shared<InstantiatedModel>(
        wml::LearningModel::LoadFromStream(streams::RandomAccessStreamReference::CreateFromStream(stream)));
  });
}

struct ModelEvaluator::Impl {
  std::shared_ptr<InstantiatedModel> model;
  std::unique_ptr<LearningDevice> device;
  int32_t intraOpThreads = 0;
  std::unique_ptr<wml::LearningModelSession> session;
  std::vector<TensorDescriptor> inputs;
  std::vector<TensorDescriptor> outputs;

  // Builds the new session before the old one is released, so if construction throws, the previous
  // session stays in place. Needs model and device to be set.
  void CreateSession() {
    // Zero leaves the runtime's own thread count in force.
    if (intraOpThreads != 0) {
      wml::LearningModelSessionOptions options;
      options.SetIntraOpNumThreadsOverride(static_cast<uint32_t>(intraOpThreads));
      session = std::make_unique<wml::LearningModelSession>(model->Model(), device->Device(), options);
    } else {
      session = std::make_unique<wml::LearningModelSession>(model->Model(), device->Device());
    }
  }
};

ModelEvaluator::ModelEvaluator(std::shared_ptr<InstantiatedModel> model, LearningDeviceFactory& factory,
                               int32_t intraOpThreads)
    : impl_(std::make_unique<Impl>()) {
  impl_->model = std::move(model);
  ConvertAll([&] {
    // Checked inside the lambda so that a null model is reported like the other creation failures.
    if (!impl_->model) throw std::runtime_error("invalid model");
    impl_->device = factory.Create(impl_->model->Model());
    impl_->intraOpThreads = intraOpThreads;
    impl_->CreateSession();
    const auto ins = impl_->model->Model().InputFeatures();
    const auto outs = impl_->model->Model().OutputFeatures();
    impl_->inputs.reserve(ins.size());
    impl_->outputs.reserve(outs.size());
    for (const auto& f : ins) impl_->inputs.push_back(Describe(f, "Non-tensor input descriptor is not supported"));
    for (const auto& f : outs) impl_->outputs.push_back(Describe(f, "Non-tensor output descriptor is not supported"));
    // Guarantees at least one input and one output, so users may read the first descriptor of each
    // list.
    if (impl_->inputs.empty() || impl_->outputs.empty()) throw std::runtime_error("invalid model");
    return 0;
  });
}

ModelEvaluator::~ModelEvaluator() {
  if (!impl_) return;
  // The session goes before the device and the model it was created from.
  impl_->outputs.clear();
  impl_->inputs.clear();
  impl_->session.reset();
  impl_->device.reset();
  impl_->model.reset();
}

const std::vector<TensorDescriptor>& ModelEvaluator::inputs() const { return impl_->inputs; }
const std::vector<TensorDescriptor>& ModelEvaluator::outputs() const { return impl_->outputs; }

void ModelEvaluator::Evaluate(std::vector<DataInput>&& inputs, std::vector<ResultCallback>&& callbacks) {
  // Taking both vectors over first means the caller's are emptied even when a count check below
  // throws.
  std::vector<DataInput> frameInputs = std::move(inputs);
  std::vector<ResultCallback> frameCallbacks = std::move(callbacks);
  if (frameInputs.size() != impl_->inputs.size()) {
    throw std::runtime_error("number data inputs must match number of model inputs");
  }
  if (frameCallbacks.size() != impl_->outputs.size()) {
    throw std::runtime_error("number result callbacks must match number of model outputs");
  }
  try {
    wml::LearningModelBinding binding(*impl_->session);
    // Must come before the InputValue calls, which fetch the tensors for this frame's data.
    impl_->device->SetInputs(std::move(frameInputs));
    for (uint32_t i = 0; i < impl_->inputs.size(); ++i) {
      binding.Bind(impl_->inputs[i].name, impl_->device->InputValue(i));
    }
    // Each output gets a tensor of the stored shape, whose dimensions are all at least 1 and
    // therefore concrete.
    for (const auto& out : impl_->outputs) binding.Bind(out.name, wml::TensorFloat::Create(out.shape));
    const wml::LearningModelEvaluationResult result = impl_->session->Evaluate(binding, L"");
    if (!result.Succeeded()) {
      const HRESULT status = result.ErrorStatus();
      // After a lost or reset device the session is rebuilt for the next call. The current frame
      // is not retried: the caller gets the "transient error" text and may evaluate again.
      if (status == DXGI_ERROR_DEVICE_REMOVED || status == DXGI_ERROR_DEVICE_RESET) {
        impl_->CreateSession();
        throw std::runtime_error("WinML evaluation failed with a transient error");
      }
      throw std::runtime_error("WinML evaluation failed");
    }
    // Callbacks run on the calling thread in output order; one that throws stops the remaining
    // ones.
    for (size_t j = 0; j < impl_->outputs.size(); ++j) {
      const TensorDescriptor& out = impl_->outputs[j];
      const FloatResultView view(out.is_float32 ? result.Lookup(out.name).GetAsVectorView()
                                                : result.LookupFloat16(out.name).GetAsVectorView());
      frameCallbacks[j](view);
    }
  } catch (const winrt::hresult_error& e) {
    throw FromHResult(e);
  }
}

}  // namespace zirpa::winml
