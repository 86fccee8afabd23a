#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvik::testing {

// Writes small ONNX models (a ModelProto, protobuf-encoded by hand) for tests: float inputs and
// initializers, an output of any element type.
struct OnnxDim {
  int64_t value = 0;
  std::string param;  // a symbolic dimension when set
};

struct OnnxNode {
  std::string op;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::pair<std::string, std::vector<int64_t>>> intsAttributes;
  std::vector<std::pair<std::string, int64_t>> intAttributes;
};

struct OnnxInitializer {
  std::string name;
  std::vector<int64_t> dims;
  std::vector<float> values;
};

struct OnnxGraph {
  std::string inputName = "input";
  std::vector<OnnxDim> inputShape;
  std::string outputName = "mask";
  std::vector<OnnxDim> outputShape;
  int32_t outputElementType = 1;  // ONNX numbering: 1 float, 7 int64, 10 float16
  std::vector<OnnxNode> nodes;
  std::vector<OnnxInitializer> initializers;
  int64_t opset = 13;
};

std::string WriteOnnxModel(const OnnxGraph& graph);

// One Cast node from a float input of the shape to an output of the same shape and the element type.
std::string CastModel(const std::vector<int64_t>& shape, int32_t elementType);

// NCHW input [batch, 3, h, w] to output [batch, 1, h, w]: out = w0*c0 + w1*c1 + w2*c2 + bias, then a
// sigmoid when asked. A batch of -1 writes a symbolic batch dimension.
std::string Conv1x1Model(int64_t batch, int64_t height, int64_t width, float w0, float w1, float w2, float bias = 0.0f,
                         bool sigmoid = false);

}  // namespace orvik::testing
