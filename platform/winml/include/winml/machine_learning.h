// Windows ML stand-in: the runtime classes of Microsoft.AI.MachineLearning that the segmentation
// library uses, WinRT apartments and in-memory streams. Inference runs on ONNX Runtime (CPU) whatever
// the device kind; failures raise winrt::hresult_error with the code, and ErrorMessage gives the
// text the failing component left for the calling thread.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dxgi.h>
#include <winrt/base.h>

#ifndef REGDB_E_CLASSNOTREG
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)
#endif
#ifndef RPC_E_CHANGED_MODE
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106L)
#endif
#ifndef CO_E_NOTINITIALIZED
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0L)
#endif
#ifndef WINML_ERR_INVALID_BINDING
#define WINML_ERR_INVALID_BINDING static_cast<HRESULT>(0x88900002L)
#endif

struct ID3D12CommandQueue;
struct ID3D12Resource;

namespace winrt {

enum class apartment_type : int32_t { single_threaded = 0, multi_threaded = 1 };

// Per-thread COM apartment: a second call of the same type answers S_FALSE, of the other type
// RPC_E_CHANGED_MODE (as hresult_error).
HRESULT init_apartment(apartment_type type);
void uninit_apartment() noexcept;

// The text left for the calling thread by the last failure with this code, else a generic text.
std::wstring ErrorMessage(HRESULT code);

}  // namespace winrt

namespace winrt::Windows::Storage::Streams {

class InMemoryRandomAccessStream {
 public:
  InMemoryRandomAccessStream();
  std::shared_ptr<std::vector<uint8_t>> Bytes() const { return bytes_; }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
};

// Writes bytes into a stream: WriteBytes buffers them, StoreAsync moves them into the stream (the
// number stored), FlushAsync answers whether the stream took them.
class DataWriter {
 public:
  explicit DataWriter(const InMemoryRandomAccessStream& stream);
  void WriteBytes(const uint8_t* data, uint32_t size);
  std::future<uint32_t> StoreAsync();
  std::future<bool> FlushAsync();

 private:
  std::shared_ptr<std::vector<uint8_t>> target_;
  std::shared_ptr<std::vector<uint8_t>> pending_;
};

class RandomAccessStreamReference {
 public:
  static RandomAccessStreamReference CreateFromStream(const InMemoryRandomAccessStream& stream);
  std::shared_ptr<std::vector<uint8_t>> Bytes() const { return bytes_; }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
};

}  // namespace winrt::Windows::Storage::Streams

namespace winrt::Microsoft::AI::MachineLearning {

enum class LearningModelDeviceKind : int32_t { Default = 0, Cpu = 1, DirectX = 2, DirectXHighPerformance = 3, DirectXMinPower = 4 };
enum class LearningModelFeatureKind : int32_t { Tensor = 0, Sequence = 1, Map = 2, Image = 3 };
// ONNX numbering.
enum class TensorKind : int32_t { Undefined = 0, Float = 1, UInt8 = 2, Int64 = 7, Float16 = 10 };

struct ModelState;
struct SessionState;
struct TensorState;

class ILearningModelFeatureDescriptor {
 public:
  std::wstring Name() const { return name_; }
  LearningModelFeatureKind Kind() const { return kind_; }
  // The element type, for Kind() == Tensor.
  TensorKind ElementKind() const { return tensorKind_; }
  std::vector<int64_t> Shape() const { return shape_; }

  std::wstring name_;
  LearningModelFeatureKind kind_ = LearningModelFeatureKind::Tensor;
  TensorKind tensorKind_ = TensorKind::Undefined;
  std::vector<int64_t> shape_;
};

class LearningModel {
 public:
  LearningModel() = default;
  explicit LearningModel(std::shared_ptr<ModelState> state) : state_(std::move(state)) {}
  static LearningModel LoadFromFilePath(const std::wstring& path);
  static LearningModel LoadFromStream(const Windows::Storage::Streams::RandomAccessStreamReference& stream);

  std::vector<ILearningModelFeatureDescriptor> InputFeatures() const;
  std::vector<ILearningModelFeatureDescriptor> OutputFeatures() const;
  explicit operator bool() const { return state_ != nullptr; }
  const std::shared_ptr<ModelState>& State() const { return state_; }

 private:
  std::shared_ptr<ModelState> state_;
};

class LearningModelDevice {
 public:
  LearningModelDevice() = default;
  explicit LearningModelDevice(LearningModelDeviceKind kind);
  // The native device factory's creation from a Direct3D 12 command queue.
  static LearningModelDevice CreateFromD3D12CommandQueue(ID3D12CommandQueue* queue);
  LearningModelDeviceKind Kind() const { return kind_; }
  bool OnCommandQueue() const { return queue_ != nullptr; }
  explicit operator bool() const { return created_; }

 private:
  LearningModelDeviceKind kind_ = LearningModelDeviceKind::Default;
  ID3D12CommandQueue* queue_ = nullptr;
  bool created_ = false;
};

class LearningModelSessionOptions {
 public:
  LearningModelSessionOptions();
  // The native options interface's intra-op thread count.
  void SetIntraOpNumThreadsOverride(uint32_t threads) { intraOpThreads_ = threads; }
  uint32_t IntraOpNumThreads() const { return intraOpThreads_; }

 private:
  uint32_t intraOpThreads_ = 0;
};

class TensorFloat {
 public:
  TensorFloat() = default;
  static TensorFloat Create(const std::vector<int64_t>& shape);
  static TensorFloat CreateFromArray(const std::vector<int64_t>& shape, const float* data, uint32_t count);
  // The native tensor factory's creation over a Direct3D 12 buffer (read when the model runs).
  static TensorFloat CreateFromD3D12Resource(ID3D12Resource* resource, const std::vector<int64_t>& shape);

  std::vector<int64_t> Shape() const;

  class VectorView {
   public:
    uint32_t Size() const;
    // Copies up to count values from start; answers how many were copied.
    uint32_t GetMany(uint32_t start, float* destination, uint32_t count) const;

   private:
    friend class TensorFloat;
    friend class TensorFloat16Bit;
    std::shared_ptr<TensorState> state_;
  };
  VectorView GetAsVectorView() const;
  explicit operator bool() const { return state_ != nullptr; }
  const std::shared_ptr<TensorState>& State() const { return state_; }

 private:
  std::shared_ptr<TensorState> state_;
};

// A tensor of 16-bit floats; its vector view gives them as 32-bit floats, as the platform's does.
class TensorFloat16Bit {
 public:
  TensorFloat16Bit() = default;
  static TensorFloat16Bit Create(const std::vector<int64_t>& shape);
  std::vector<int64_t> Shape() const;
  TensorFloat::VectorView GetAsVectorView() const;
  explicit operator bool() const { return state_ != nullptr; }
  const std::shared_ptr<TensorState>& State() const { return state_; }

 private:
  friend class LearningModelEvaluationResult;
  std::shared_ptr<TensorState> state_;
};

class LearningModelSession;

class LearningModelBinding {
 public:
  explicit LearningModelBinding(const LearningModelSession& session);
  void Bind(const std::wstring& name, const TensorFloat& value);
  const std::map<std::wstring, TensorFloat>& Bound() const { return bound_; }

 private:
  std::map<std::wstring, TensorFloat> bound_;
};

class LearningModelEvaluationResult {
 public:
  bool Succeeded() const { return succeeded_; }
  HRESULT ErrorStatus() const { return status_; }
  // Lookup of an output by name as a tensor of its element type: hresult_error when there is none,
  // E_NOINTERFACE when the output holds the other kind of float.
  TensorFloat Lookup(const std::wstring& name) const;
  TensorFloat16Bit LookupFloat16(const std::wstring& name) const;

  bool succeeded_ = false;
  HRESULT status_ = S_OK;
  std::map<std::wstring, TensorFloat> outputs_;
};

class LearningModelSession {
 public:
  LearningModelSession(const LearningModel& model, const LearningModelDevice& device);
  LearningModelSession(const LearningModel& model, const LearningModelDevice& device,
                       const LearningModelSessionOptions& options);
  LearningModelEvaluationResult Evaluate(const LearningModelBinding& binding, const std::wstring& correlationId);
  const LearningModelDevice& Device() const { return device_; }

 private:
  std::shared_ptr<SessionState> state_;
  LearningModelDevice device_;
};

}  // namespace winrt::Microsoft::AI::MachineLearning

// Controls for tests of the stand-in's callers.
namespace winml_testing {

// Windows ML missing: every activation fails with REGDB_E_CLASSNOTREG.
void SetInstalled(bool installed);
// The next n evaluations report this failure status (for example DXGI_ERROR_DEVICE_REMOVED).
void FailNextEvaluations(HRESULT status, int n = 1);
// Sessions created since the start of the process, and the options of the last one.
int SessionsCreated();
uint32_t LastSessionIntraOpThreads();
winrt::Microsoft::AI::MachineLearning::LearningModelDeviceKind LastSessionDeviceKind();
bool LastSessionOnCommandQueue();


}  // namespace winml_testing
