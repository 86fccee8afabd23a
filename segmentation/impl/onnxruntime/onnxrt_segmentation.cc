/*
 * Runs the first input and first output of a network on the CPU through ONNX Runtime's C API. The
 * constructor builds the environment, the session and two tensors that wrap the memory of input_
 * and output_, so Segment only writes floats, calls Run and reads floats back. Those two buffers
 * must therefore keep their address for as long as the tensors exist. A returned mask shares its
 * pixels with output_ or resized_, so the next Segment call overwrites it, and calls on one
 * instance must not overlap.
 */
#include "segmentation/impl/onnxruntime/onnxrt_segmentation.h"

#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

namespace zirpa {

namespace {

using onnxrt::Api;
using onnxrt::Check;

struct TensorGeometry {
  int width = 0;
  int height = 0;
  int channels = 0;
};

// Reads a 4-dimensional shape (batch -1 taken as 1) as channel-first or channel-last.
TensorGeometry ReadShape(const OrtTypeInfo* info, std::vector<int64_t>& shape, const char* which) {
  const OrtApi& api = Api();
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  Check(api.CastTypeInfoToTensorInfo(info, &tensor));
  // The cast reports success for a type that is not a tensor and just leaves the pointer null, so
  // Check alone would not notice.
  if (!tensor) throw std::runtime_error(std::string("Model ") + which + " is not a tensor");
  size_t count = 0;
  Check(api.GetDimensionsCount(tensor, &count));
  if (count != 4) {
    throw std::runtime_error(std::string("Model ") + which + " must have 4 dimensions, it has " +
                             std::to_string(count));
  }
  shape.assign(count, 0);
  Check(api.GetDimensions(tensor, shape.data(), count));
  // An open batch size is fixed to 1 in the caller's vector too, because that same shape later
  // creates the tensor, which needs concrete sizes.
  if (shape[0] == -1) shape[0] = 1;
  TensorGeometry g;
  // Channel-first is tried first: {1, 3, 256, 144} gives width 144, height 256, 3 channels. {1,
  // 256, 144, 1} fails this test and is read as channel-last, with the same width and height and 1
  // channel. An open size of -1 also passes the "<= 4" tests and is then refused by the check
  // below.
  if (shape[1] <= 4) {
    g = {static_cast<int>(shape[3]), static_cast<int>(shape[2]), static_cast<int>(shape[1])};
  } else if (shape[3] <= 4) {
    g = {static_cast<int>(shape[2]), static_cast<int>(shape[1]), static_cast<int>(shape[3])};
  } else {
    throw std::runtime_error(std::string("Model ") + which + " is neither channel-first nor channel-last");
  }
  if (g.width <= 0 || g.height <= 0 || g.channels <= 0 || shape[0] != 1) {
    throw std::runtime_error(std::string("Model ") + which + " has a dynamic or empty size");
  }
  return g;
}

}  // namespace

// ONNX Runtime's environment. Its first creation in a process makes allocations that live as long
// as the process; the sanitizer build's leak suppressions name this function.
__attribute__((noinline)) OrtStatus* CreateOrtEnvironment(const OrtApi& api, OrtEnv** env) {
  OrtStatus* status = api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, "", env);
  asm volatile("" ::: "memory");  // no tail call: this frame stays in the allocation's stack
  return status;
}

OnnxRtSegmentation::OnnxRtSegmentation(std::shared_ptr<OnnxRtModel> model, int interThreads, int intraThreads)
    : model_(std::move(model)) {
  const OrtApi& api = Api();
  OrtSessionOptions* options = nullptr;
  OrtTypeInfo* inputInfo = nullptr;
  OrtTypeInfo* outputInfo = nullptr;
  OrtMemoryInfo* memory = nullptr;
  // The destructor does not run when a constructor throws, so the catch block frees the local
  // handles and calls Release for the members. A local handle released early is set to null to
  // keep it from being released twice.
  try {
    Check(CreateOrtEnvironment(api, &env_));
    Check(api.SetLanguageProjection(env_, ORT_PROJECTION_CPLUSPLUS));
    Check(api.CreateSessionOptions(&options));
    Check(api.SetInterOpNumThreads(options, interThreads));
    Check(api.SetIntraOpNumThreads(options, intraThreads));
    const auto& bytes = model_->Bytes();
    Check(api.CreateSessionFromArray(env_, bytes.empty() ? nullptr : bytes.data(), bytes.size(), options, &session_));
    api.ReleaseSessionOptions(options);
    options = nullptr;

    Check(api.GetAllocatorWithDefaultOptions(&allocator_));
    // The runtime allocates both names with allocator_, so Release has to give them back to that
    // same allocator.
    Check(api.SessionGetInputName(session_, 0, allocator_, &inputName_));
    Check(api.SessionGetOutputName(session_, 0, allocator_, &outputName_));
    inputNames_[0] = inputName_;
    outputNames_[0] = outputName_;

    Check(api.SessionGetInputTypeInfo(session_, 0, &inputInfo));
    Check(api.SessionGetOutputTypeInfo(session_, 0, &outputInfo));
    const TensorGeometry in = ReadShape(inputInfo, inputShape_, "input");
    const TensorGeometry out = ReadShape(outputInfo, outputShape_, "output");
    // The buffers below hold exactly 3 input and 1 output channel; other tensors would overrun them.
    if (in.channels != 3) throw std::runtime_error("Model input must have 3 channels");
    if (out.channels != 1) throw std::runtime_error("Model output must have 1 channel");

    // Created before the tensors, which take over the data pointers. The Mats serve as plain
    // storage here: 256 rows by 144 columns of 3 floats are 110592 floats, exactly what a {1, 3,
    // 256, 144} tensor needs.
    input_.create(in.height, in.width, CV_32FC3);
    output_.create(out.height, out.width, CV_32FC1);

    Check(api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeCPU, &memory));
    Check(api.CreateTensorWithDataAsOrtValue(memory, input_.data, input_.total() * input_.elemSize(),
                                             inputShape_.data(), inputShape_.size(),
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputTensor_));
    Check(api.CreateTensorWithDataAsOrtValue(memory, output_.data, output_.total() * output_.elemSize(),
                                             outputShape_.data(), outputShape_.size(),
                                             ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &outputTensor_));
    api.ReleaseMemoryInfo(memory);
    memory = nullptr;
    // These two stay non-null, which is harmless because nothing after this point can throw into
    // the catch block.
    api.ReleaseTypeInfo(inputInfo);
    api.ReleaseTypeInfo(outputInfo);
  } catch (...) {
    if (memory) api.ReleaseMemoryInfo(memory);
    if (outputInfo) api.ReleaseTypeInfo(outputInfo);
    if (inputInfo) api.ReleaseTypeInfo(inputInfo);
    if (options) api.ReleaseSessionOptions(options);
    Release();
    throw;
  }
}

OnnxRtSegmentation::~OnnxRtSegmentation() { Release(); }

// Runs from the destructor and from a constructor that failed halfway, hence the null test on each
// handle. The tensors go before the buffers they point into, and the session before its
// environment. The default allocator belongs to the runtime and is not released.
void OnnxRtSegmentation::Release() noexcept {
  const OrtApi* api = nullptr;
  try {
    api = &Api();
  } catch (...) {
    // Api() throws only when the function table is missing; the constructor calls it first, so no
    // handle can exist in that case.
    return;
  }
  if (outputTensor_) api->ReleaseValue(outputTensor_);
  if (inputTensor_) api->ReleaseValue(inputTensor_);
  outputTensor_ = inputTensor_ = nullptr;
  output_.release();
  input_.release();
  if (allocator_) {
    if (outputName_) {
      // AllocatorFree reports failure through a status that must itself be released; it is dropped
      // because this method may not throw.
      if (OrtStatus* s = api->AllocatorFree(allocator_, outputName_)) api->ReleaseStatus(s);
    }
    if (inputName_) {
      if (OrtStatus* s = api->AllocatorFree(allocator_, inputName_)) api->ReleaseStatus(s);
    }
  }
  outputName_ = inputName_ = nullptr;
  if (session_) api->ReleaseSession(session_);
  session_ = nullptr;
  if (env_) api->ReleaseEnv(env_);
  env_ = nullptr;
}

Predictions OnnxRtSegmentation::Segment(const cv::Mat& image, const cv::Mat&) {
  // The tensor is filled straight from the image's memory, so refuse anything else than the
  // 8-bit, 3-channel, continuous image of the model's input size.
  if (image.type() != CV_8UC3 || image.size() != input_.size() || !image.isContinuous()) {
    throw std::runtime_error("Segmentation input does not match the model input: expected " +
                             std::to_string(input_.cols) + "x" + std::to_string(input_.rows) +
                             " 8-bit 3-channel continuous image, got " + std::to_string(image.cols) + "x" +
                             std::to_string(image.rows) + " type " + std::to_string(image.type()));
  }
  const size_t plane = static_cast<size_t>(input_.cols) * input_.rows;
  const uint8_t* src = image.ptr<uint8_t>();
  float* dst = input_.ptr<float>();
  float* p0 = dst;
  float* p1 = dst + plane;
  float* p2 = dst + 2 * plane;
  for (size_t i = 0; i < plane; ++i) {
    // Splits interleaved pixels into three planes without scaling. With a plane of 4 pixels, bytes
    // 3, 4 and 5 of pixel 1 land at floats 1, 5 and 9.
    p0[i] = src[3 * i];
    p1[i] = src[3 * i + 1];
    p2[i] = src[3 * i + 2];
  }
  // The output value passed in is already set, so the runtime writes into it, and thus into
  // output_, instead of allocating a new one.
  Check(Api().Run(session_, nullptr, inputNames_, &inputTensor_, 1, outputNames_, 1, &outputTensor_));
  Predictions result;
  if (output_.size() == input_.size()) {
    result.mask = output_;
  } else {
    // The engines read the mask at the network input's size.
    cv::resize(output_, resized_, input_.size(), 0, 0, cv::INTER_LINEAR);
    result.mask = resized_;
  }
  result.is_final = false;
  return result;
}

std::unique_ptr<Segmentation> CreateOnnxRtSegmentation(const std::shared_ptr<NNModel>& model, int interThreads,
                                                       int intraThreads) {
  auto ort = std::dynamic_pointer_cast<OnnxRtModel>(model);
  // The cast gives null both for an empty pointer and for a model of another back-end.
  if (!ort) throw std::runtime_error("Invalid NN model");
  return std::make_unique<OnnxRtSegmentation>(std::move(ort), interThreads, intraThreads);
}

}  // namespace zirpa
