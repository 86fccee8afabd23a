/*
 * Runs ONNX models on the CPU through ONNX Runtime's C API and turns its status results into
 * RunnerError exceptions. Constructing a Runner creates the session from the model bytes and
 * records name, type and shape of the inputs and outputs in index order. Run relies on that order:
 * it wraps the caller's float arrays without copying, runs the session, and copies the outputs
 * into FloatTensors before releasing the runtime's values. All sessions share one process-wide
 * environment, made on first use.
 */
#include "winml/ort_runner.h"

#include <onnxruntime_c_api.h>

#include <cstring>
#include <mutex>

namespace orvik::ort {

namespace {

const OrtApi& Api() {
  // Looked up once. GetApi returns null when the loaded library is older than the requested API
  // version, and each later call then throws as well.
  static const OrtApi* api = OrtGetApiBase()->GetApi(18);
  if (!api) throw RunnerError("ONNX Runtime API version 18 is not available");
  return *api;
}

// Takes over the status: null means success, anything else is released here. The message is copied
// first because its memory belongs to the status.
void Check(OrtStatus* status) {
  if (!status) return;
  std::string message = Api().GetErrorMessage(status);
  Api().ReleaseStatus(status);
  throw RunnerError(std::move(message));
}

template <typename T>
void Widen(const void* data, size_t count, std::vector<float>& values) {
  const T* typed = static_cast<const T*>(data);
  values.resize(count);
  // Floats hold integers exactly only up to 2^24, so larger ones are rounded: 16777217 becomes
  // 16777216.
  for (size_t i = 0; i < count; ++i) values[i] = static_cast<float>(typed[i]);
}

// Reads the count elements of one output in its element type.
void ReadOutput(const void* data, size_t count, int32_t type, FloatTensor& out) {
  // Keeps the model's own type even when the values are widened below; Evaluate goes by it to tell
  // 16-bit outputs apart. Both vectors are cleared because the caller may pass a used FloatTensor,
  // and just one gets filled.
  out.elementType = type;
  out.values.clear();
  out.halves.clear();
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
      const float* values = static_cast<const float*>(data);
      out.values.assign(values, values + count);
      return;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
      const uint16_t* halves = static_cast<const uint16_t*>(data);
      out.halves.assign(halves, halves + count);
      return;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return Widen<double>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return Widen<uint8_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return Widen<int8_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return Widen<uint16_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return Widen<int16_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return Widen<int32_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return Widen<uint32_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return Widen<int64_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return Widen<uint64_t>(data, count, out.values);
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return Widen<bool>(data, count, out.values);
    default:
      throw RunnerError("unsupported output element type " + std::to_string(type));
  }
}

}  // namespace

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits = 0;
  if (exponent == 0x1f) {
    // All exponent bits set means infinity, or NaN when the mantissa isn't zero; shifting the
    // mantissa keeps the two apart.
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the difference between the exponent biases, 127 - 15. For 0x4700 the exponent 17
    // becomes 129 and the mantissa 0x300 adds 0.75, giving 1.75 * 4 = 7.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal: shift the leading one into the implicit place.
    int e = 113;
    // Each shift lowers the exponent by one, so the value stays the same. 503 needs two shifts to
    // 2012, leaving e = 111, which is 2012 / 1024 * 2^-16 = 503 / 2^24. The loop ends because the
    // mantissa isn't zero.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (static_cast<uint32_t>(e) << 23) | ((mantissa & 0x3ffu) << 13);
  } else {
    // Only the sign is left, so negative zero stays negative.
    bits = sign;
  }
  float value = 0;
  // Copies the bit pattern; reading it through a float pointer would break the aliasing rules.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The stand-ins' one environment, kept for the process. Its first creation in a process makes
// allocations of ONNX Runtime's own that are never freed; the sanitizer build's leak suppressions
// name this function.
__attribute__((noinline)) OrtStatus* CreateSharedEnvironment(OrtEnv** env) {
  OrtStatus* status = Api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "orvik-standin", env);
  asm volatile("" ::: "memory");  // no tail call: this frame stays in the allocation's stack
  return status;
}

namespace {

OrtEnv* Env() {
  // Initialised once even when threads race. If Check throws, the static stays unset and the next
  // call tries again.
  static OrtEnv* env = [] {
    OrtEnv* e = nullptr;
    Check(CreateSharedEnvironment(&e));
    return e;
  }();
  return env;
}

TensorInfo Describe(OrtSession* session, size_t i, bool input, OrtAllocator* allocator) {
  const OrtApi& api = Api();
  TensorInfo info;
  char* name = nullptr;
  Check(input ? api.SessionGetInputName(session, i, allocator, &name)
              : api.SessionGetOutputName(session, i, allocator, &name));
  info.name = name;
  // The runtime allocated the name with this allocator, so it goes back there, after info.name has
  // taken its copy.
  Check(api.AllocatorFree(allocator, name));
  OrtTypeInfo* type = nullptr;
  Check(input ? api.SessionGetInputTypeInfo(session, i, &type) : api.SessionGetOutputTypeInfo(session, i, &type));
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  Check(api.GetOnnxTypeFromTypeInfo(type, &kind));
  info.isTensor = kind == ONNX_TYPE_TENSOR;
  if (info.isTensor) {
    const OrtTensorTypeAndShapeInfo* tensor = nullptr;
    // The tensor info is borrowed from type: it is not released itself and must be read before
    // ReleaseTypeInfo below.
    Check(api.CastTypeInfoToTensorInfo(type, &tensor));
    ONNXTensorElementDataType element{};
    Check(api.GetTensorElementType(tensor, &element));
    info.elementType = static_cast<int32_t>(element);
    size_t count = 0;
    Check(api.GetDimensionsCount(tensor, &count));
    info.shape.assign(count, 0);
    // Free dimensions arrive as -1 and are kept that way in the shape.
    Check(api.GetDimensions(tensor, info.shape.data(), count));
  }
  api.ReleaseTypeInfo(type);
  return info;
}

}  // namespace

// If the Runner constructor throws half way, this member is already built and its destructor still
// runs. The null checks let it release just what had been created.
struct Runner::State {
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  ~State() {
    if (memory) Api().ReleaseMemoryInfo(memory);
    if (session) Api().ReleaseSession(session);
  }
};

Runner::Runner(const std::vector<uint8_t>& modelBytes, int intraThreads) : state_(std::make_unique<State>()) {
  const OrtApi& api = Api();
  OrtSessionOptions* options = nullptr;
  Check(api.CreateSessionOptions(&options));
  // Owns the options from here on, since each Check below can throw. They are released when the
  // constructor ends, because the session doesn't need them afterwards.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> owned(options, [](OrtSessionOptions* o) {
    Api().ReleaseSessionOptions(o);
  });
  Check(api.SetInterOpNumThreads(options, 1));
  // Zero or less leaves the runtime's own choice of thread count.
  if (intraThreads > 0) Check(api.SetIntraOpNumThreads(options, intraThreads));
  Check(api.CreateSessionFromArray(Env(), modelBytes.empty() ? nullptr : modelBytes.data(), modelBytes.size(),
                                   options, &state_->session));
  Check(api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeCPU, &state_->memory));
  OrtAllocator* allocator = nullptr;
  Check(api.GetAllocatorWithDefaultOptions(&allocator));
  size_t count = 0;
  Check(api.SessionGetInputCount(state_->session, &count));
  for (size_t i = 0; i < count; ++i) inputs_.push_back(Describe(state_->session, i, true, allocator));
  Check(api.SessionGetOutputCount(state_->session, &count));
  for (size_t i = 0; i < count; ++i) outputs_.push_back(Describe(state_->session, i, false, allocator));
}

Runner::~Runner() = default;

void Runner::Run(const std::vector<const float*>& data, const std::vector<std::vector<int64_t>>& shapes,
                 std::vector<FloatTensor>& outputs) {
  const OrtApi& api = Api();
  // Checked first because the loop below indexes both vectors by the model's input count.
  if (data.size() != inputs_.size() || shapes.size() != inputs_.size()) {
    throw RunnerError("wrong number of inputs");
  }
  // Null marks a value not created yet, which release skips. For the outputs, null also asks the
  // runtime to allocate them itself.
  std::vector<OrtValue*> in(inputs_.size(), nullptr);
  std::vector<OrtValue*> out(outputs_.size(), nullptr);
  auto release = [&] {
    for (auto* v : in) if (v) api.ReleaseValue(v);
    for (auto* v : out) if (v) api.ReleaseValue(v);
  };
  try {
    std::vector<const char*> inNames, outNames;
    for (size_t i = 0; i < inputs_.size(); ++i) {
      size_t n = 1;
      for (int64_t d : shapes[i]) n *= static_cast<size_t>(d);
      // The tensor refers to the caller's memory instead of copying it, so data must stay in place
      // until api.Run returns. The const_cast only satisfies the signature. Inputs are presented
      // as 32-bit floats whatever the model declares.
      Check(api.CreateTensorWithDataAsOrtValue(state_->memory, const_cast<float*>(data[i]), n * sizeof(float),
                                               shapes[i].data(), shapes[i].size(),
                                               ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in[i]));
      inNames.push_back(inputs_[i].name.c_str());
    }
    for (const auto& o : outputs_) outNames.push_back(o.name.c_str());
    Check(api.Run(state_->session, nullptr, inNames.data(), in.data(), in.size(), outNames.data(), out.size(),
                  out.data()));
    outputs.resize(out.size());
    for (size_t j = 0; j < out.size(); ++j) {
      OrtTensorTypeAndShapeInfo* info = nullptr;
      Check(api.GetTensorTypeAndShape(out[j], &info));
      size_t dims = 0, count = 0;
      ONNXTensorElementDataType element{};
      // The outer handler knows only the values in in and out, so info has to be released here
      // before the exception goes on.
      try {
        Check(api.GetTensorElementType(info, &element));
        Check(api.GetDimensionsCount(info, &dims));
        outputs[j].shape.assign(dims, 0);
        Check(api.GetDimensions(info, outputs[j].shape.data(), dims));
        Check(api.GetTensorShapeElementCount(info, &count));
      } catch (...) {
        api.ReleaseTensorTypeAndShapeInfo(info);
        throw;
      }
      api.ReleaseTensorTypeAndShapeInfo(info);
      void* values = nullptr;
      Check(api.GetTensorMutableData(out[j], &values));
      // Copies out of memory owned by out[j], which release frees at the end.
      ReadOutput(values, count, static_cast<int32_t>(element), outputs[j]);
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace orvik::ort
