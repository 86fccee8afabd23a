/*
 * Encodes protobuf messages from the inside out: each nested message is built in its own string
 * and then appended to its parent, because its length has to be written before its bytes.
 * WriteOnnxModel does this for a whole OnnxGraph and wraps the graph in a model. CastModel and
 * Conv1x1Model only fill in an OnnxGraph and pass it on.
 */
#include "testing/tiny_onnx.h"

#include <cstring>

namespace orvik::testing {

namespace {

void Varint(std::string& out, uint64_t v) {
  // Seven bits go into each byte, lowest first, with the high bit set on all but the last: 300
  // becomes AC 02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The wire type takes the low three bits: field 20 with type 0 is 160, written as A0 01.
void Key(std::string& out, int field, int wire) { Varint(out, (static_cast<uint64_t>(field) << 3) | wire); }

void IntField(std::string& out, int field, int64_t v) {
  Key(out, field, 0);
  // A negative value wraps to a large unsigned one and takes ten bytes, as protobuf expects for
  // int64.
  Varint(out, static_cast<uint64_t>(v));
}

void BytesField(std::string& out, int field, const std::string& bytes) {
  Key(out, field, 2);
  Varint(out, bytes.size());
  out += bytes;
}

std::string ValueInfo(const std::string& name, const std::vector<OnnxDim>& shape, int32_t elementType = 1) {
  std::string dims;
  for (const auto& d : shape) {
    std::string dim;
    // A dimension is written either as a symbolic name or as a number, and the name wins when both
    // are set.
    if (!d.param.empty()) {
      BytesField(dim, 2, d.param);
    } else {
      IntField(dim, 1, d.value);
    }
    BytesField(dims, 1, dim);
  }
  std::string tensor;
  IntField(tensor, 1, elementType);
  BytesField(tensor, 2, dims);
  std::string type;
  BytesField(type, 1, tensor);
  std::string info;
  BytesField(info, 1, name);
  BytesField(info, 2, type);
  return info;
}

}  // namespace

std::string WriteOnnxModel(const OnnxGraph& g) {
  std::string graph;
  for (const auto& n : g.nodes) {
    std::string node;
    for (const auto& i : n.inputs) BytesField(node, 1, i);
    for (const auto& o : n.outputs) BytesField(node, 2, o);
    BytesField(node, 4, n.op);
    for (const auto& [name, ints] : n.intsAttributes) {
      std::string attr;
      BytesField(attr, 1, name);
      for (int64_t v : ints) IntField(attr, 8, v);
      IntField(attr, 20, 7);  // INTS
      BytesField(node, 5, attr);
    }
    for (const auto& [name, value] : n.intAttributes) {
      std::string attr;
      BytesField(attr, 1, name);
      IntField(attr, 3, value);
      IntField(attr, 20, 2);  // INT
      BytesField(node, 5, attr);
    }
    BytesField(graph, 1, node);
  }
  BytesField(graph, 2, "tiny");
  for (const auto& init : g.initializers) {
    std::string tensor;
    for (int64_t d : init.dims) IntField(tensor, 1, d);
    IntField(tensor, 2, 1);
    BytesField(tensor, 8, init.name);
    std::string raw(init.values.size() * sizeof(float), '\0');
    // Copied in host byte order, which matches ONNX raw data on a little-endian machine.
    std::memcpy(raw.data(), init.values.data(), raw.size());
    BytesField(tensor, 9, raw);
    BytesField(graph, 5, tensor);
  }
  BytesField(graph, 11, ValueInfo(g.inputName, g.inputShape));
  BytesField(graph, 12, ValueInfo(g.outputName, g.outputShape, g.outputElementType));

  std::string model;
  IntField(model, 1, 7);  // IR version
  BytesField(model, 2, "orvik-tests");
  BytesField(model, 7, graph);
  std::string opset;
  BytesField(opset, 1, "");
  IntField(opset, 2, g.opset);
  BytesField(model, 8, opset);
  return model;
}

std::string Conv1x1Model(int64_t batch, int64_t height, int64_t width, float w0, float w1, float w2, float bias,
                         bool sigmoid) {
  OnnxGraph g;
  // Input and output share this dimension, so a symbolic "N" ties their batch sizes together.
  const OnnxDim b = batch < 0 ? OnnxDim{0, "N"} : OnnxDim{batch, ""};
  g.inputShape = {b, {3, ""}, {height, ""}, {width, ""}};
  g.outputShape = {b, {1, ""}, {height, ""}, {width, ""}};
  // Shape is output channels, input channels, kernel height and width: one weight for each of the
  // three input channels.
  g.initializers.push_back({"W", {1, 3, 1, 1}, {w0, w1, w2}});
  g.initializers.push_back({"B", {1}, {bias}});
  // With a sigmoid the convolution writes an intermediate value, leaving the graph's output name
  // "mask" to the last node.
  const std::string convOut = sigmoid ? "logits" : "mask";
  g.nodes.push_back({"Conv", {"input", "W", "B"}, {convOut}, {{"kernel_shape", {1, 1}}}, {}});
  if (sigmoid) g.nodes.push_back({"Sigmoid", {"logits"}, {"mask"}, {}, {}});
  return WriteOnnxModel(g);
}

std::string CastModel(const std::vector<int64_t>& shape, int32_t elementType) {
  OnnxGraph g;
  for (int64_t d : shape) g.inputShape.push_back({d, ""});
  g.outputShape = g.inputShape;
  g.outputElementType = elementType;
  OnnxNode cast{"Cast", {"input"}, {"mask"}, {}, {}};
  // Must agree with the declared output type; both come from elementType.
  cast.intAttributes.push_back({"to", elementType});
  g.nodes.push_back(cast);
  return WriteOnnxModel(g);
}

}  // namespace orvik::testing
