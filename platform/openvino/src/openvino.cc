#include "openvino/openvino.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "winml/ort_runner.h"

namespace {
std::mutex g_mutex;
std::string g_cacheDir;
std::atomic<int> g_compiled{0};

size_t Count(const ov::Shape& shape) {
  size_t n = 1;
  for (size_t d : shape) n *= d;
  return n;
}

// Outputs keep the model's element type: 16-bit floats as they are, anything else as 32-bit floats.
ov::element::Type OutputType(int32_t onnxType) {
  return onnxType == static_cast<int32_t>(orvik::ort::ElementType::kFloat16) ? ov::element::f16 : ov::element::f32;
}

ov::Shape ToShape(const std::vector<int64_t>& dims) {
  ov::Shape s;
  for (int64_t d : dims) s.push_back(d < 0 ? 0 : static_cast<size_t>(d));
  return s;
}
}  // namespace

namespace ov {

struct ModelData {
  std::vector<uint8_t> bytes;
  std::vector<Output> inputs;
  std::vector<Output> outputs;
  std::vector<orvik::ort::TensorInfo> networkInputs;
  // Declared input tensor of the pre-processing (empty: the network's own input).
  std::optional<preprocess::InputTensorInfo> tensor;
};

struct CompiledData {
  std::shared_ptr<ModelData> model;
  std::unique_ptr<orvik::ort::Runner> runner;
  std::mutex mutex;
};

Tensor::Tensor(const element::Type& type, const Shape& shape, void* host) : type_(type), shape_(shape), data_(host) {}

Tensor::Tensor(const element::Type& type, const Shape& shape)
    : type_(type), shape_(shape), owned_(std::make_shared<std::vector<uint8_t>>(Count(shape) * type.size())) {
  data_ = owned_->data();
}

size_t Tensor::get_size() const { return Count(shape_); }

std::vector<Output> Model::inputs() const { return data_->inputs; }
std::vector<Output> Model::outputs() const { return data_->outputs; }

namespace preprocess {

InputTensorInfo& InputTensorInfo::set_element_type(const element::Type& type) {
  type_ = type;
  return *this;
}
InputTensorInfo& InputTensorInfo::set_shape(const Shape& shape) {
  shape_ = shape;
  return *this;
}
InputTensorInfo& InputTensorInfo::set_layout(const Layout& layout) {
  layout_ = layout;
  return *this;
}
InputTensorInfo& InputTensorInfo::set_color_format(ColorFormat format) {
  color_ = format;
  return *this;
}

PrePostProcessor::PrePostProcessor(const std::shared_ptr<Model>& model) : model_(model) {
  if (!model_) throw Exception("PrePostProcessor: no model");
}

// The declared tensor replaces the network input: same element count, u8 or f32 converted to the
// network's float. The declared layout is taken to be the network's own (no transposition).
std::shared_ptr<Model> PrePostProcessor::build() {
  auto data = std::make_shared<ModelData>(*model_->data());
  if (data->inputs.empty()) throw Exception("PrePostProcessor: the model has no input");
  const InputTensorInfo& t = input_.tensor_;
  Output& in = data->inputs[0];
  if (!t.shape_.empty()) {
    if (Count(t.shape_) != Count(in.shape_)) throw Exception("PrePostProcessor: the tensor shape does not fit the input");
    in.shape_ = t.shape_;
  }
  if (t.type_.type() != element::Type_t::undefined) in.type_ = t.type_;
  data->tensor = t;
  return std::make_shared<Model>(std::move(data));
}

}  // namespace preprocess

void InferRequest::set_input_tensor(const Tensor& tensor) {
  const Output& in = compiled_->model->inputs[0];
  if (!(tensor.get_element_type() == in.type_) || tensor.get_shape() != in.shape_) {
    throw Exception("set_input_tensor: the tensor does not match the compiled model's input");
  }
  input_ = tensor;
}

void InferRequest::infer() {
  if (!input_) throw Exception("infer: no input tensor");
  const auto& model = *compiled_->model;
  const size_t n = input_.get_size();
  std::vector<float> values(n);
  if (input_.get_element_type() == element::u8) {
    const uint8_t* src = input_.data<uint8_t>();
    for (size_t i = 0; i < n; ++i) values[i] = src[i];
  } else {
    const float* src = input_.data<float>();
    std::copy(src, src + n, values.begin());
  }
  std::vector<int64_t> shape = model.networkInputs[0].shape;
  for (auto& d : shape) d = d < 1 ? 1 : d;
  std::vector<orvik::ort::FloatTensor> outputs;
  try {
    std::lock_guard lock(compiled_->mutex);
    compiled_->runner->Run({values.data()}, {shape}, outputs);
  } catch (const orvik::ort::RunnerError& e) {
    throw Exception(e.message);
  }
  const orvik::ort::FloatTensor& result = outputs[0];
  const element::Type type = OutputType(result.elementType);
  Tensor out(type, ToShape(result.shape));
  if (type == element::f16) {
    std::copy(result.halves.begin(), result.halves.end(), static_cast<uint16_t*>(out.data()));
  } else {
    std::copy(result.values.begin(), result.values.end(), out.data<float>());
  }
  output_ = out;
}

Tensor InferRequest::get_output_tensor() const {
  if (!output_) throw Exception("get_output_tensor: no inference has run");
  return output_;
}

InferRequest CompiledModel::create_infer_request() const {
  InferRequest r;
  r.compiled_ = data_;
  return r;
}

Output CompiledModel::input() const { return data_->model->inputs.at(0); }
Output CompiledModel::output() const { return data_->model->outputs.at(0); }

Core::Core(const std::string&) {}

void Core::set_property(const std::map<std::string, std::string>& properties) {
  for (const auto& [k, v] : properties) properties_[k] = v;
}

namespace {
std::shared_ptr<Model> FromBytes(std::vector<uint8_t> bytes) {
  auto data = std::make_shared<ModelData>();
  try {
    orvik::ort::Runner probe(bytes, 1);
    data->networkInputs = probe.Inputs();
    for (const auto& i : probe.Inputs()) data->inputs.push_back({ToShape(i.shape), element::f32, i.name});
    for (const auto& o : probe.Outputs()) data->outputs.push_back({ToShape(o.shape), OutputType(o.elementType), o.name});
  } catch (const orvik::ort::RunnerError& e) {
    throw Exception(e.message);
  }
  data->bytes = std::move(bytes);
  return std::make_shared<Model>(std::move(data));
}
}  // namespace

std::shared_ptr<Model> Core::read_model(const std::string& path) const {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Model file " + path + " cannot be opened!");
  return FromBytes(std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::shared_ptr<Model> Core::read_model(const std::string& content, const Tensor&) const {
  return FromBytes(std::vector<uint8_t>(content.begin(), content.end()));
}

CompiledModel Core::compile_model(const std::shared_ptr<Model>& model, const std::string& device) const {
  if (device != "CPU") throw Exception("Device with \"" + device + "\" name is not registered in the OpenVINO Runtime");
  if (!model) throw Exception("compile_model: no model");
  CompiledModel c;
  c.data_ = std::make_shared<CompiledData>();
  c.data_->model = model->data();
  try {
    c.data_->runner = std::make_unique<orvik::ort::Runner>(c.data_->model->bytes, 1);
  } catch (const orvik::ort::RunnerError& e) {
    throw Exception(e.message);
  }
  {
    std::lock_guard lock(g_mutex);
    auto it = properties_.find("CACHE_DIR");
    g_cacheDir = it == properties_.end() ? std::string() : it->second;
  }
  ++g_compiled;
  return c;
}

}  // namespace ov

namespace ov_testing {
std::string LastCacheDir() {
  std::lock_guard lock(g_mutex);
  return g_cacheDir;
}
int CompiledModels() { return g_compiled; }
}  // namespace ov_testing
