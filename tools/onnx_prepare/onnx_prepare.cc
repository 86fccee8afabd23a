// Rewrites an ONNX model (protobuf ModelProto) by splicing nodes into its graph.
//
//   onnx_prepare blazeface <in> <out>
//     A BlazeFace detector (NHWC input "input:0", score logits "Identity:0"/"Identity_1:0", box
//     regressors "Identity_2:0"/"Identity_3:0") becomes a model with a planar input "image"
//     [1, 3, S, S] and two outputs: "scores" [1, 896, 2] (background, face probability) and
//     "boxes" [1, 896, 4] (x1, y1, x2, y2 as fractions of the input), the anchors decoded in the graph.
//
//   onnx_prepare scale-input <in> <out> <factor>
//     The graph input X becomes "X_raw" of the same shape, multiplied by factor before the graph.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---- protobuf wire format -------------------------------------------------------------------

struct Field {
  uint32_t number = 0;
  uint32_t wire = 0;
  // Both views point into the buffer given to ReadFields, so a Field must not outlive it.
  std::string_view whole;    // tag and payload, as in the message
  std::string_view payload;  // length-delimited payload (wire type 2)
  uint64_t value = 0;        // varint value (wire type 0)
};

// Reads one varint at pos and moves pos past it. AC 02 gives 0x2C plus 2 << 7, which is 300. After
// ten bytes without an end the shift reaches 70 and the value is refused.
uint64_t ReadVarint(std::string_view data, size_t& pos) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos >= data.size()) throw std::runtime_error("truncated varint");
    const auto b = static_cast<uint8_t>(data[pos++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  throw std::runtime_error("varint too long");
}

// Splits one message level into its fields, in their order, without interpreting them. Nested
// messages stay as payload bytes until a caller passes them in again; empty input gives an empty
// list.
std::vector<Field> ReadFields(std::string_view data) {
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < data.size()) {
    // Taken before the tag is read, so that whole covers the tag too and can be copied back
    // unchanged.
    const size_t start = pos;
    const uint64_t key = ReadVarint(data, pos);
    Field f;
    f.number = static_cast<uint32_t>(key >> 3);
    f.wire = static_cast<uint32_t>(key & 7);
    switch (f.wire) {
      case 0:
        f.value = ReadVarint(data, pos);
        break;
      case 1:
        // Fixed-width values are only skipped; the check after the switch catches a step past the
        // end.
        pos += 8;
        break;
      case 2: {
        const uint64_t n = ReadVarint(data, pos);
        // Compared with the bytes that remain, because pos + n could wrap around for a huge n.
        if (n > data.size() - pos) throw std::runtime_error("truncated field");
        f.payload = data.substr(pos, n);
        pos += n;
        break;
      }
      case 5:
        pos += 4;
        break;
      default:
        throw std::runtime_error("unsupported wire type " + std::to_string(f.wire));
    }
    if (pos > data.size()) throw std::runtime_error("truncated message");
    f.whole = data.substr(start, pos - start);
    fields.push_back(f);
  }
  return fields;
}

// The inverse of ReadVarint: 127 fits in one byte, 128 becomes 80 01.
void Varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// For example, a graph input (field 11, type 2) gets the tag 90, or 5A.
void Key(std::string& out, int field, int wire) { Varint(out, (static_cast<uint64_t>(field) << 3) | wire); }
void IntField(std::string& out, int field, int64_t v) {
  Key(out, field, 0);
  Varint(out, static_cast<uint64_t>(v));
}
// The length precedes the content, so a nested message must be complete before it is passed here.
void Bytes(std::string& out, int field, std::string_view bytes) {
  Key(out, field, 2);
  Varint(out, bytes.size());
  out.append(bytes);
}

// ---- ONNX messages ----------------------------------------------------------------------------

// GraphProto fields.
constexpr int kGraphNode = 1;
constexpr int kGraphInitializer = 5;
constexpr int kGraphInput = 11;
constexpr int kGraphOutput = 12;
// Unlike the numbers above, this one is a field of ModelProto.
constexpr int kModelGraph = 7;

// Describes a float tensor, built from the inside out: dimensions, shape, tensor type, type, and
// last the named entry.
std::string ValueInfo(const std::string& name, const std::vector<int64_t>& shape) {
  std::string dims;
  for (int64_t d : shape) {
    std::string dim;
    IntField(dim, 1, d);
    Bytes(dims, 1, dim);
  }
  std::string tensor;
  IntField(tensor, 1, 1);  // FLOAT
  Bytes(tensor, 2, dims);
  std::string type;
  Bytes(type, 1, tensor);
  std::string info;
  Bytes(info, 1, name);
  Bytes(info, 2, type);
  return info;
}

// The product of dims must equal the number of values, which is not checked here: {1, 896, 4}
// needs 3584 floats, or 14336 raw bytes.
std::string FloatTensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<float>& values) {
  std::string t;
  for (int64_t d : dims) IntField(t, 1, d);
  IntField(t, 2, 1);  // FLOAT
  Bytes(t, 8, name);
  Bytes(t, 9, std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
  return t;
}

// Always one-dimensional, with the length taken from the values.
std::string Int64Tensor(const std::string& name, const std::vector<int64_t>& values) {
  std::string t;
  IntField(t, 1, static_cast<int64_t>(values.size()));
  IntField(t, 2, 7);  // INT64
  Bytes(t, 8, name);
  Bytes(t, 9, std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(int64_t)));
  return t;
}

struct Attribute {
  std::string name;
  std::vector<int64_t> ints;  // written as INTS when more than one or when list is set
  bool list = false;
};

std::string Node(const std::string& op, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                 const std::vector<Attribute>& attributes = {}) {
  std::string n;
  for (const auto& i : inputs) Bytes(n, 1, i);
  for (const auto& o : outputs) Bytes(n, 2, o);
  // The node is named after its first output, so outputs must not be empty.
  Bytes(n, 3, outputs.front() + "_node");
  Bytes(n, 4, op);
  for (const auto& a : attributes) {
    std::string attr;
    Bytes(attr, 1, a.name);
    if (a.list) {
      for (int64_t v : a.ints) IntField(attr, 8, v);
      IntField(attr, 20, 7);  // INTS
    } else {
      // The list flag alone decides: without it only the first number is written, so ints must
      // hold at least one.
      IntField(attr, 3, a.ints.front());
      IntField(attr, 20, 2);  // INT
    }
    Bytes(n, 5, attr);
  }
  return n;
}

// Returns an empty string when the entry has no name field.
std::string ValueInfoName(std::string_view info) {
  for (const auto& f : ReadFields(info)) {
    if (f.number == 1 && f.wire == 2) return std::string(f.payload);
  }
  return {};
}

// Descends from the entry through type (2), tensor type (1), shape (2) and dimension (1), skipping
// whatever else it meets. An entry without a shape gives an empty vector, the same result as a
// scalar.
std::vector<int64_t> ValueInfoShape(std::string_view info) {
  std::vector<int64_t> shape;
  for (const auto& f : ReadFields(info)) {
    if (f.number != 2 || f.wire != 2) continue;
    for (const auto& t : ReadFields(f.payload)) {
      if (t.number != 1 || t.wire != 2) continue;
      for (const auto& s : ReadFields(t.payload)) {
        if (s.number != 2 || s.wire != 2) continue;
        for (const auto& d : ReadFields(s.payload)) {
          if (d.number != 1 || d.wire != 2) continue;
          // Stays -1 when the dimension has no number, as with a symbolic one.
          int64_t value = -1;
          for (const auto& v : ReadFields(d.payload)) {
            if (v.number == 1 && v.wire == 0) value = static_cast<int64_t>(v.value);
          }
          shape.push_back(value);
        }
      }
    }
  }
  return shape;
}

// The edits RewriteGraph applies in one pass. The strings hold encoded messages without their
// outer tag and length, which RewriteGraph adds.
struct Splice {
  std::vector<std::string> dropInputs;  // graph inputs to remove, by name
  bool dropOutputs = false;             // remove every graph output
  // ONNX wants nodes in topological order, so nodes that produce values for the model's own nodes
  // belong here, and nodes that consume the model's results belong in nodesAfter.
  std::vector<std::string> nodesBefore;  // written before the model's own nodes
  std::vector<std::string> nodesAfter;
  std::vector<std::string> initializers;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// Copies the graph field by field, leaving out what the splice drops and adding its new parts. The
// two seen lists receive the name of every input and output met, dropped ones included, so a
// caller can still check what the model had.
std::string RewriteGraph(std::string_view graph, const Splice& s, std::vector<std::string>& seenOutputs,
                         std::vector<std::string>& seenInputs) {
  std::string out;
  bool nodesWritten = false;
  // Called at each node field and once more after the loop. The flag lets only the first call
  // write, and the last one covers a graph with no nodes.
  auto writeBefore = [&] {
    if (nodesWritten) return;
    for (const auto& n : s.nodesBefore) Bytes(out, kGraphNode, n);
    nodesWritten = true;
  };
  for (const auto& f : ReadFields(graph)) {
    if (f.number == kGraphNode) writeBefore();
    if (f.number == kGraphInput && f.wire == 2) {
      const std::string name = ValueInfoName(f.payload);
      seenInputs.push_back(name);
      bool drop = false;
      for (const auto& d : s.dropInputs) drop = drop || d == name;
      // Skipping the append below is what removes the input.
      if (drop) continue;
    }
    if (f.number == kGraphOutput && f.wire == 2) {
      seenOutputs.push_back(ValueInfoName(f.payload));
      if (s.dropOutputs) continue;
    }
    out.append(f.whole);
  }
  writeBefore();
  // Protobuf lets entries of a repeated field lie apart, and only the order among nodes matters,
  // so the new entries can all go at the end.
  for (const auto& n : s.nodesAfter) Bytes(out, kGraphNode, n);
  for (const auto& t : s.initializers) Bytes(out, kGraphInitializer, t);
  for (const auto& i : s.inputs) Bytes(out, kGraphInput, i);
  for (const auto& o : s.outputs) Bytes(out, kGraphOutput, o);
  return out;
}

// The result is a view into model, which must stay alive while the graph is in use.
std::string_view FindGraph(std::string_view model) {
  for (const auto& f : ReadFields(model)) {
    if (f.number == kModelGraph && f.wire == 2) return f.payload;
  }
  throw std::runtime_error("the model has no graph");
}

std::vector<int64_t> InputShape(std::string_view graph, const std::string& name) {
  for (const auto& f : ReadFields(graph)) {
    if (f.number == kGraphInput && f.wire == 2 && ValueInfoName(f.payload) == name) return ValueInfoShape(f.payload);
  }
  throw std::runtime_error("the graph has no input " + name);
}

// Puts the new graph where the old one was and copies every other model field byte for byte, so
// versions and metadata survive.
std::string RewriteModel(std::string_view model, const std::string& graph) {
  std::string out;
  for (const auto& f : ReadFields(model)) {
    if (f.number == kModelGraph && f.wire == 2) {
      Bytes(out, kModelGraph, graph);
    } else {
      out.append(f.whole);
    }
  }
  return out;
}

// Throws for the first wanted name that is missing; extra names are accepted.
void Require(const std::vector<std::string>& have, const std::vector<std::string>& want, const char* what) {
  for (const auto& w : want) {
    bool found = false;
    for (const auto& h : have) found = found || h == w;
    if (!found) throw std::runtime_error(std::string("the graph has no ") + what + " " + w);
  }
}

// ---- commands --------------------------------------------------------------------------------

// Anchors of the two BlazeFace heads: a 16x16 grid with 2 anchors per cell, then an 8x8 grid with 6.
std::vector<float> BlazeFaceAnchors() {
  // The order of grid, row, column and anchor must match the rows of the model's outputs, since
  // anchors are added by position. The count is 16 * 16 * 2 + 8 * 8 * 6 = 512 + 384 = 896.
  std::vector<float> a;
  const int grids[2][2] = {{16, 2}, {8, 6}};
  for (const auto& g : grids) {
    const int cells = g[0];
    for (int row = 0; row < cells; ++row) {
      for (int col = 0; col < cells; ++col) {
        for (int k = 0; k < g[1]; ++k) {
          // The centre of the cell as a fraction of the image: column 0 of 16 gives 0.5 / 16 =
          // 0.03125.
          const float cx = (static_cast<float>(col) + 0.5f) / static_cast<float>(cells);
          const float cy = (static_cast<float>(row) + 0.5f) / static_cast<float>(cells);
          // The centre appears twice because it is added to both corners, (x1, y1) and (x2, y2).
          a.insert(a.end(), {cx, cy, cx, cy});
        }
      }
    }
  }
  return a;
}

// Puts a layout change in front of the detector and score and box decoding behind it. The
// detector's own nodes stay as they are, because the new nodes connect to them by value name.
std::string PrepareBlazeFace(std::string_view model) {
  const std::string_view graph = FindGraph(model);
  const std::vector<int64_t> shape = InputShape(graph, "input:0");
  if (shape.size() != 4 || shape[1] != shape[2] || shape[3] != 3) {
    throw std::runtime_error("input:0 is not a square NHWC image");
  }
  const int64_t size = shape[1];
  const std::vector<float> anchors = BlazeFaceAnchors();
  const auto count = static_cast<int64_t>(anchors.size() / 4);
  // Turns input pixels into fractions. With a size of 128, a regressor row (0, 0, 64, 32) times k
  // gives the corner offsets (-0.25, -0.125, 0.25, 0.125).
  const float s = 1.0f / static_cast<float>(size);
  // (dx, dy, w, h) times K gives the corner offsets from the anchor centre.
  const std::vector<float> k = {s, 0, s, 0,  //
                                0, s, 0, s,  //
                                -0.5f * s, 0, 0.5f * s, 0,
                                0, -0.5f * s, 0, 0.5f * s};

  Splice sp;
  sp.dropInputs = {"input:0"};
  sp.dropOutputs = true;
  // The result takes the old input's name, so the model's nodes read it unchanged; that graph
  // input must be dropped, or the name would be defined twice. The permutation turns [1, 3, S, S]
  // into [1, S, S, 3].
  sp.nodesBefore.push_back(Node("Transpose", {"image"}, {"input:0"}, {{"perm", {0, 2, 3, 1}, true}}));
  // Both heads are joined along axis 1 in anchor order, so Identity:0 and Identity_2:0 must belong
  // to the 16x16 grid. The sigmoid gives the face probability p, and 1 - p becomes the background
  // column in front of it. Slice keeps the first four regressors of each row, MatMul turns them
  // into corner offsets, and Add moves these to the anchor centres.
  sp.nodesAfter = {
      Node("Concat", {"Identity:0", "Identity_1:0"}, {"prep_logits"}, {{"axis", {1}}}),
      Node("Sigmoid", {"prep_logits"}, {"prep_face"}),
      Node("Sub", {"prep_one", "prep_face"}, {"prep_background"}),
      Node("Concat", {"prep_background", "prep_face"}, {"scores"}, {{"axis", {2}}}),
      Node("Concat", {"Identity_2:0", "Identity_3:0"}, {"prep_regressors"}, {{"axis", {1}}}),
      Node("Slice", {"prep_regressors", "prep_starts", "prep_ends", "prep_axes"}, {"prep_box"}),
      Node("MatMul", {"prep_box", "prep_k"}, {"prep_offsets"}),
      Node("Add", {"prep_offsets", "prep_anchors"}, {"boxes"}),
  };
  // Constants the new nodes read by name. Slice takes its range as tensors: from 0 up to but not
  // including 4, on axis 2. The single-element prep_one broadcasts over all scores.
  sp.initializers = {
      FloatTensor("prep_one", {1}, {1.0f}),
      Int64Tensor("prep_starts", {0}),
      Int64Tensor("prep_ends", {4}),
      Int64Tensor("prep_axes", {2}),
      FloatTensor("prep_k", {4, 4}, k),
      FloatTensor("prep_anchors", {1, count, 4}, anchors),
  };
  sp.inputs = {ValueInfo("image", {1, 3, size, size})};
  sp.outputs = {ValueInfo("scores", {1, count, 2}), ValueInfo("boxes", {1, count, 4})};
  std::vector<std::string> outputs, inputs;
  const std::string rewritten = RewriteGraph(graph, sp, outputs, inputs);
  // Possible only now, because RewriteGraph collects the names; a missing one throws before main
  // writes a file.
  Require(outputs, {"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"}, "output");
  return RewriteModel(model, rewritten);
}

// The new Mul node writes to the old input's name, so the rest of the graph needs no change, and
// callers feed the "_raw" input instead.
std::string ScaleInput(std::string_view model, float factor) {
  const std::string_view graph = FindGraph(model);
  std::string name;
  // Only the first graph input is scaled; others pass through unchanged.
  for (const auto& f : ReadFields(graph)) {
    if (f.number == kGraphInput && f.wire == 2) {
      name = ValueInfoName(f.payload);
      break;
    }
  }
  if (name.empty()) throw std::runtime_error("the graph has no input");
  const std::vector<int64_t> shape = InputShape(graph, name);
  Splice sp;
  sp.dropInputs = {name};
  sp.nodesBefore.push_back(Node("Mul", {name + "_raw", "prep_scale"}, {name}));
  // One element broadcasts over an input of any shape.
  sp.initializers = {FloatTensor("prep_scale", {1}, {factor})};
  sp.inputs = {ValueInfo(name + "_raw", shape)};
  std::vector<std::string> outputs, inputs;
  return RewriteModel(model, RewriteGraph(graph, sp, outputs, inputs));
}

std::string ReadFile(const char* path) {
  // An empty file yields an empty string, which FindGraph then rejects as having no graph.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const char* path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + path);
}

}  // namespace

// Exit status is 0 on success, 2 for an unknown command or a wrong number of arguments, and 1 when
// something throws, including std::stof on a factor that is not a number.
int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "blazeface" && argc == 4) {
      // The input is read and rewritten in full before the output is opened, so a failed rewrite
      // leaves an existing output alone and both paths may name the same file. The model text
      // lives until the end of this statement, which keeps the views into it valid.
      WriteFile(argv[3], PrepareBlazeFace(ReadFile(argv[2])));
      return 0;
    }
    if (command == "scale-input" && argc == 5) {
      WriteFile(argv[3], ScaleInput(ReadFile(argv[2]), std::stof(argv[4])));
      return 0;
    }
    std::cerr << "usage: onnx_prepare blazeface <in> <out> | scale-input <in> <out> <factor>\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "onnx_prepare: " << e.what() << "\n";
    return 1;
  }
}
