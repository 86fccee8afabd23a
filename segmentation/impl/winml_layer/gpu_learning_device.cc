/*
 * Runs a model on a chosen adapter with its own Direct3D 12 device and queue, and feeds it inputs
 * that already lie in GPU memory. The constructor creates a pair of buffers for each model input.
 * SetInputs copies a frame into the upload buffers, records copies to the GPU buffers and waits
 * until they are done; InputValue then wraps a GPU buffer as a tensor. One allocator, command list
 * and fence serve every frame, so calls must not overlap.
 */
#include "segmentation/impl/winml_layer/gpu_learning_device.h"

#include <d3d12.h>
#include <dxgi1_6.h>

#include <cstring>
#include <iostream>
#include <stdexcept>

namespace zirpa::winml {

namespace {

// Throws the C++/WinRT error type, not InferenceError.
void Check(HRESULT hr) { winrt::check_hresult(hr); }

// Sole owner of one COM reference. It can be moved but not copied, which lets the buffer pairs
// live in a vector without a double release.
template <class T>
class Ref {
 public:
  Ref() = default;
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // Drops the held reference first, because the creating call overwrites the pointer.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The processor writes to upload, and the GPU copies from there to gpu, which the model reads.
// Both are exactly bytes long.
struct InputBuffers {
  Ref<ID3D12Resource> gpu;
  Ref<ID3D12Resource> upload;
  std::vector<int64_t> shape;
  uint64_t bytes = 0;
};

// Direct3D 12 describes a buffer as a one-row resource of unknown format, so only the width
// carries the size; the other values are fixed for buffers.
D3D12_RESOURCE_DESC BufferDesc(uint64_t bytes, D3D12_RESOURCE_FLAGS flags) {
  D3D12_RESOURCE_DESC d{};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = bytes;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.Format = DXGI_FORMAT_UNKNOWN;
  d.SampleDesc = {1, 0};
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  d.Flags = flags;
  return d;
}

class GPULearningDevice : public LearningDevice {
 public:
  GPULearningDevice(const wml::LearningModel& model, const GPUDeviceInfo& info) : model_(model) {
    Ref<IDXGIFactory6> factory;
    Check(CreateDXGIFactory(IID_IDXGIFactory6, factory.put()));
    const auto preference = static_cast<DXGI_GPU_PREFERENCE>(ToGpuPreferenceChecked(info.type));
    Ref<IDXGIAdapter1> adapter;
    // The index is a position within one preference order, so it must be looked up under the same
    // preference it was listed with.
    Check(factory->EnumAdapterByGpuPreference(info.adapter_index, preference, IID_IDXGIAdapter1, adapter.put()));
    Check(D3D12CreateDevice(adapter.get(), D3D_FEATURE_LEVEL_11_0, ID3D12Device::kIid, device_.put()));
    D3D12_COMMAND_QUEUE_DESC queueDesc{D3D12_COMMAND_LIST_TYPE_DIRECT, D3D12_COMMAND_QUEUE_PRIORITY_HIGH,
                                       D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    Check(device_->CreateCommandQueue(&queueDesc, ID3D12CommandQueue::kIid, queue_.put()));
    learningDevice_ = wml::LearningModelDevice::CreateFromD3D12CommandQueue(queue_.get());
    if (!learningDevice_) throw std::runtime_error("Unable to create device out of GPU command queue");
    Check(device_->CreateCommandAllocator(queueDesc.Type, ID3D12CommandAllocator::kIid, allocator_.put()));
    Check(device_->CreateCommandList(0, queueDesc.Type, allocator_.get(), nullptr, ID3D12GraphicsCommandList::kIid,
                                     list_.put()));
    // A new command list starts out open for recording, but SetInputs begins with Reset, which
    // needs a closed list.
    Check(list_->Close());
    Check(device_->CreateFence(fenceValue_, D3D12_FENCE_FLAG_NONE, ID3D12Fence::kIid, fence_.put()));
    // Auto-reset and initially unsignaled: each successful wait clears the event for the next one.
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event_) Check(HRESULT_FROM_WIN32(GetLastError()));
    const uint32_t count = static_cast<uint32_t>(model_.InputFeatures().size());
    for (uint32_t i = 0; i < count; ++i) {
      InputBuffers b;
      b.shape = InputShape(model_, i);
      // Four bytes for each float, times all dimensions: {1, 3, 256, 256} needs 786432 bytes.
      // InputShape has raised dimensions below 1 to 1, so an open dimension does not make the size
      // zero.
      b.bytes = 4;
      for (int64_t d : b.shape) b.bytes *= static_cast<uint64_t>(d);
      D3D12_HEAP_PROPERTIES gpuHeap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                    D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
      D3D12_HEAP_PROPERTIES uploadHeap{D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                       D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
      const auto gpuDesc = BufferDesc(b.bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
      const auto uploadDesc = BufferDesc(b.bytes, D3D12_RESOURCE_FLAG_NONE);
      Check(device_->CreateCommittedResource(&gpuHeap, D3D12_HEAP_FLAG_NONE, &gpuDesc, D3D12_RESOURCE_STATE_COMMON,
                                             nullptr, ID3D12Resource::kIid, b.gpu.put()));
      // Direct3D 12 requires resources on an upload heap to start in the generic-read state.
      Check(device_->CreateCommittedResource(&uploadHeap, D3D12_HEAP_FLAG_NONE, &uploadDesc,
                                             D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, ID3D12Resource::kIid,
                                             b.upload.put()));
      inputs_.push_back(std::move(b));
    }
    // The fence was created with value 0, so waiting for 0 would succeed at once. The first signal
    // therefore uses 1.
    ++fenceValue_;
    Synchronize();
  }

  // Lets go of the buffers and the command list before the allocator, queue and device they were
  // made from.
  ~GPULearningDevice() override {
    inputs_.clear();
    list_.reset();
    fence_.reset();
    learningDevice_ = wml::LearningModelDevice();
    allocator_.reset();
    queue_.reset();
    device_.reset();
    if (event_) CloseHandle(event_);
  }

  wml::LearningModelDevice& Device() override { return learningDevice_; }

  void SetInputs(std::vector<DataInput>&& inputs) override {
    std::vector<DataInput> frame = std::move(inputs);
    // The model's shape decides how many bytes are read: a shorter input would be read past its end.
    // Checked before recording, so that a refused frame leaves the command list closed.
    for (size_t i = 0; i < inputs_.size(); ++i) {
      const DataInput& in = frame.at(i);
      // The sign is tested before the cast, since a negative count would turn into a huge unsigned
      // one. For {1, 3, 256, 256} at least 196608 values are needed; at() throws when a whole
      // input is absent.
      if (!in.data || in.count < 0 || static_cast<uint64_t>(in.count) * sizeof(float) < inputs_[i].bytes) {
        throw std::runtime_error("data input holds fewer values than the model input needs");
      }
    }
    // An allocator may only be reset once the GPU has finished its commands, which the wait at the
    // end of the previous call ensures.
    Check(allocator_->Reset());
    Check(list_->Reset(allocator_.get(), nullptr));
    const size_t count = model_.InputFeatures().size();
    for (size_t i = 0; i < count; ++i) {
      InputBuffers& b = inputs_.at(i);
      const DataInput& in = frame.at(i);
      void* mapped = nullptr;
      Check(b.upload->Map(0, nullptr, &mapped));
      // Copies the size the model needs, not the count given, so surplus values are ignored.
      std::memcpy(mapped, in.data, static_cast<size_t>(b.bytes));
      b.upload->Unmap(0, nullptr);
      // No barrier is recorded: buffers in the common state are promoted to copy destination
      // implicitly and fall back after execution.
      list_->CopyBufferRegion(b.gpu.get(), 0, b.upload.get(), 0, b.bytes);
    }
    Check(list_->Close());
    ID3D12CommandList* lists[] = {list_.get()};
    queue_->ExecuteCommandLists(1, lists);
    Synchronize();
  }

  // The tensor refers to the GPU buffer itself, so the next SetInputs changes the data behind it.
  wml::TensorFloat InputValue(uint32_t index) override {
    const InputBuffers& b = inputs_.at(index);
    return wml::TensorFloat::CreateFromD3D12Resource(b.gpu.get(), b.shape);
  }

  uint64_t FenceValue() const { return fenceValue_; }

 private:
  static int32_t ToGpuPreferenceChecked(GPUDeviceInfo::DeviceType type) {
    switch (type) {
      case GPUDeviceInfo::DeviceType::kDefault:
      case GPUDeviceInfo::DeviceType::kHighPerformance:
      case GPUDeviceInfo::DeviceType::kMinimumPower:
        return ToGpuPreference(type);
    }
    throw std::runtime_error("unexpected GPUDeviceInfo::DeviceType enumeration value");
  }

  // Signals the current fence value on the queue and blocks until the GPU reaches it, so all
  // earlier queue work is done on return. The value grows after each wait because a repeated one
  // would already count as reached.
  void Synchronize() {
    Check(queue_->Signal(fence_.get(), fenceValue_));
    Check(fence_->SetEventOnCompletion(fenceValue_, event_));
    if (WaitForSingleObject(event_, INFINITE) != WAIT_OBJECT_0) {
      WriteConsoleLine("Unexpected error");
      throw std::runtime_error("Unexpected error while synchronizing with GPU");
    }
    ++fenceValue_;
  }

  // Held by reference, so the model must outlive this device.
  const wml::LearningModel& model_;
  Ref<ID3D12Device> device_;
  Ref<ID3D12CommandQueue> queue_;
  Ref<ID3D12CommandAllocator> allocator_;
  Ref<ID3D12GraphicsCommandList> list_;
  wml::LearningModelDevice learningDevice_;
  Ref<ID3D12Fence> fence_;
  uint64_t fenceValue_ = 0;
  HANDLE event_ = nullptr;
  std::vector<InputBuffers> inputs_;
};

}  // namespace

std::unique_ptr<LearningDevice> CreateGPULearningDevice(const wml::LearningModel& model, const GPUDeviceInfo& info) {
  return std::make_unique<GPULearningDevice>(model, info);
}

}  // namespace zirpa::winml
