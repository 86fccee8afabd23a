// One ONNX Runtime CPU session over a model's bytes, as the machine-learning stand-ins use it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace orvik::ort {

// ONNX element types the stand-ins report (ONNX numbering).
enum class ElementType : int32_t { kUndefined = 0, kFloat = 1, kUInt8 = 2, kInt64 = 7, kFloat16 = 10 };

struct TensorInfo {
  std::string name;
  int32_t elementType = 0;     // ONNX element type
  std::vector<int64_t> shape;  // -1 for a free dimension
  bool isTensor = true;
};

// One output as the model gave it: 16-bit floats keep their bits in `halves`; every other element
// type is read in its own type and widened to `values`.
struct FloatTensor {
  std::vector<int64_t> shape;
  int32_t elementType = static_cast<int32_t>(ElementType::kFloat);
  std::vector<float> values;
  std::vector<uint16_t> halves;
};

// IEEE 754 binary16 to binary32, exact (subnormals, infinities and NaNs included).
float HalfToFloat(uint16_t half);

// Thrown for every failure of the runtime, with its message.
struct RunnerError : std::exception {
  explicit RunnerError(std::string m) : message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string message;
};

class Runner {
 public:
  // intraThreads 0 leaves the runtime's default.
  Runner(const std::vector<uint8_t>& modelBytes, int intraThreads);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  const std::vector<TensorInfo>& Inputs() const { return inputs_; }
  const std::vector<TensorInfo>& Outputs() const { return outputs_; }

  // Runs once: one float input per model input, in order, each over the caller's memory with its
  // shape; fills every output in its element type.
  void Run(const std::vector<const float*>& data, const std::vector<std::vector<int64_t>>& shapes,
           std::vector<FloatTensor>& outputs);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::vector<TensorInfo> inputs_;
  std::vector<TensorInfo> outputs_;
};

}  // namespace orvik::ort
