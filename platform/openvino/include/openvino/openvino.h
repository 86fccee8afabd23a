// OpenVINO stand-in: the runtime classes the segmentation library uses. Models are ONNX files run by
// ONNX Runtime on the CPU; the only device is "CPU".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov {

struct Exception : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Shape : public std::vector<size_t> {
 public:
  using std::vector<size_t>::vector;
  Shape() = default;
  Shape(std::vector<size_t> v) : std::vector<size_t>(std::move(v)) {}
};

namespace element {
enum class Type_t { undefined, u8, f32, f16 };
class Type {
 public:
  constexpr Type(Type_t t = Type_t::undefined) : t_(t) {}
  constexpr bool operator==(const Type& o) const { return t_ == o.t_; }
  size_t size() const { return t_ == Type_t::u8 ? 1 : t_ == Type_t::f16 ? 2 : t_ == Type_t::f32 ? 4 : 0; }
  Type_t type() const { return t_; }

 private:
  Type_t t_;
};
inline constexpr Type u8{Type_t::u8};
inline constexpr Type f16{Type_t::f16};
inline constexpr Type f32{Type_t::f32};
}  // namespace element

class Layout {
 public:
  Layout() = default;
  Layout(const char* text) : text_(text) {}
  const std::string& to_string() const { return text_; }

 private:
  std::string text_;
};

class Tensor {
 public:
  Tensor() = default;
  // Wraps the caller's memory without copying.
  Tensor(const element::Type& type, const Shape& shape, void* host);
  Tensor(const element::Type& type, const Shape& shape);
  const Shape& get_shape() const { return shape_; }
  const element::Type& get_element_type() const { return type_; }
  size_t get_size() const;
  void* data() const { return data_; }
  template <typename T>
  T* data() const {
    return static_cast<T*>(data_);
  }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  element::Type type_;
  Shape shape_;
  void* data_ = nullptr;
  std::shared_ptr<std::vector<uint8_t>> owned_;
};

// One port of a model: its shape (free dimensions read as 0) and element type.
class Output {
 public:
  Shape get_shape() const { return shape_; }
  const element::Type& get_element_type() const { return type_; }
  const std::string& get_any_name() const { return name_; }

  Shape shape_;
  element::Type type_;
  std::string name_;
};

struct ModelData;

class Model {
 public:
  explicit Model(std::shared_ptr<ModelData> data) : data_(std::move(data)) {}
  std::vector<Output> inputs() const;
  std::vector<Output> outputs() const;
  const std::shared_ptr<ModelData>& data() const { return data_; }

 private:
  std::shared_ptr<ModelData> data_;
};

namespace preprocess {

enum class ColorFormat { UNDEFINED, RGB, BGR };

class InputTensorInfo {
 public:
  InputTensorInfo& set_element_type(const element::Type& type);
  InputTensorInfo& set_shape(const Shape& shape);
  InputTensorInfo& set_layout(const Layout& layout);
  InputTensorInfo& set_color_format(ColorFormat format);

  element::Type type_;
  Shape shape_;
  Layout layout_;
  ColorFormat color_ = ColorFormat::UNDEFINED;
};

class InputInfo {
 public:
  InputTensorInfo& tensor() { return tensor_; }
  InputTensorInfo tensor_;
};

class PrePostProcessor {
 public:
  explicit PrePostProcessor(const std::shared_ptr<Model>& model);
  InputInfo& input() { return input_; }
  std::shared_ptr<Model> build();

 private:
  std::shared_ptr<Model> model_;
  InputInfo input_;
};

}  // namespace preprocess

struct CompiledData;

class InferRequest {
 public:
  InferRequest() = default;
  void set_input_tensor(const Tensor& tensor);
  void infer();
  Tensor get_output_tensor() const;

 private:
  friend class CompiledModel;
  std::shared_ptr<CompiledData> compiled_;
  Tensor input_;
  Tensor output_;
};

class CompiledModel {
 public:
  CompiledModel() = default;
  InferRequest create_infer_request() const;
  Output input() const;
  Output output() const;
  explicit operator bool() const { return data_ != nullptr; }

 private:
  friend class Core;
  std::shared_ptr<CompiledData> data_;
};

class Core {
 public:
  Core() = default;
  explicit Core(const std::string& xmlConfigFile);
  void set_property(const std::map<std::string, std::string>& properties);
  std::shared_ptr<Model> read_model(const std::string& path) const;
  std::shared_ptr<Model> read_model(const std::string& content, const Tensor& weights) const;
  CompiledModel compile_model(const std::shared_ptr<Model>& model, const std::string& device) const;

 private:
  std::map<std::string, std::string> properties_;
};

}  // namespace ov

namespace ov_testing {
// The "CACHE_DIR" property of the last core that compiled a model.
std::string LastCacheDir();
int CompiledModels();
}  // namespace ov_testing
