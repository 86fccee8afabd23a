/*
 * Runs Direct3D 12 buffer copies on the CPU, with resources held in ordinary process memory. The
 * device creates the other objects and hands them out through Answer. A command list records
 * copies as closures, and the queue runs them on the calling thread inside ExecuteCommandLists, so
 * the work is finished when that call returns. A fence signalled afterwards through the queue can
 * therefore release its waiters at once. The usual order is record, Close, execute, Signal, then
 * Reset to record again.
 */
#include <d3d12.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "com/object.h"

namespace orvik::dx {
namespace {

class Resource final : public com::Implements<Resource, ID3D12Resource> {
 public:
  Resource(D3D12_HEAP_TYPE heap, const D3D12_RESOURCE_DESC& desc)
      : heap_(heap), desc_(desc), bytes_(static_cast<size_t>(desc.Width)) {}
  HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE*, void** data) override {
    // Default-heap buffers can't be mapped, as in Direct3D 12 itself, so their contents arrive
    // through CopyBufferRegion.
    if (subresource != 0 || !data || heap_ == D3D12_HEAP_TYPE_DEFAULT) return E_INVALIDARG;
    *data = bytes_.data();
    return S_OK;
  }
  // Map hands out the storage itself, not a copy, so there is nothing to write back here.
  void STDMETHODCALLTYPE Unmap(UINT, const D3D12_RANGE*) override {}
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  std::vector<unsigned char>& Bytes() { return bytes_; }

 private:
  D3D12_HEAP_TYPE heap_;
  D3D12_RESOURCE_DESC desc_;
  std::vector<unsigned char> bytes_;
};

class Fence final : public com::Implements<Fence, ID3D12Fence> {
 public:
  explicit Fence(UINT64 value) : value_(value) {}
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override {
    std::lock_guard lock(mutex_);
    return value_;
  }
  HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override {
    // The comparison and the insertion share one lock. Otherwise a Signal landing between them
    // would miss the new waiter, which might then sleep forever.
    std::lock_guard lock(mutex_);
    if (value_ >= value) {
      if (event) SetEvent(event);
    } else {
      waiting_.emplace(value, event);
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override {
    std::lock_guard lock(mutex_);
    value_ = value;
    // The map is sorted by value, so the walk can stop at the first larger key. With waits on 3, 5
    // and 8, Signal(5) sets the events for 3 and 5 and leaves 8 queued.
    for (auto it = waiting_.begin(); it != waiting_.end() && it->first <= value_;) {
      if (it->second) SetEvent(it->second);
      it = waiting_.erase(it);
    }
    return S_OK;
  }

 private:
  std::mutex mutex_;
  UINT64 value_;
  // A multimap, because several waiters may ask for the same value.
  std::multimap<UINT64, HANDLE> waiting_;
};

class Allocator final : public com::Implements<Allocator, ID3D12CommandAllocator> {
 public:
  // Recorded commands live in the list, so the allocator has no memory to reclaim.
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
};

class CommandList final : public com::Implements<CommandList, ID3D12GraphicsCommandList> {
 public:
  explicit CommandList(D3D12_COMMAND_LIST_TYPE type) : type_(type) {}
  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (closed_) return E_FAIL;
    closed_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState*) override {
    // A new list starts open, so it must be closed once before its first Reset.
    if (!allocator || !closed_) return E_FAIL;
    closed_ = false;
    commands_.clear();
    return S_OK;
  }
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src,
                                          UINT64 srcOffset, UINT64 bytes) override {
    auto* d = static_cast<Resource*>(dst);
    auto* s = static_cast<Resource*>(src);
    // The closure keeps plain pointers and takes no reference, so both resources must outlive the
    // last execution of the list.
    commands_.push_back([d, s, dstOffset, srcOffset, bytes] {
      // Checked at execution, and a copy that doesn't fit is dropped whole, not shortened: 100
      // bytes to offset 200 of a 256-byte buffer would end at 300, so nothing is written.
      if (srcOffset + bytes > s->Bytes().size() || dstOffset + bytes > d->Bytes().size()) return;
      std::memcpy(d->Bytes().data() + dstOffset, s->Bytes().data() + srcOffset, static_cast<size_t>(bytes));
    });
  }
  // Leaves the commands in place, so a closed list can be executed repeatedly until Reset.
  void Run() {
    for (auto& c : commands_) c();
  }
  bool Closed() const { return closed_; }

 private:
  D3D12_COMMAND_LIST_TYPE type_;
  bool closed_ = false;
  std::vector<std::function<void()>> commands_;
};

class Queue final : public com::Implements<Queue, ID3D12CommandQueue> {
 public:
  explicit Queue(const D3D12_COMMAND_QUEUE_DESC& desc) : desc_(desc) {}
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT n, ID3D12CommandList* const* lists) override {
    for (UINT i = 0; i < n; ++i) {
      auto* list = static_cast<CommandList*>(static_cast<ID3D12GraphicsCommandList*>(lists[i]));
      // A list still being recorded is skipped without an error.
      if (list->Closed()) list->Run();
    }
  }
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override {
    return fence ? fence->Signal(value) : E_INVALIDARG;
  }
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

 private:
  D3D12_COMMAND_QUEUE_DESC desc_;
};

template <class T>
HRESULT Answer(T* object, REFIID riid, void** out) {
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, out);
  // Drops the creation reference. On success the caller's interface pointer keeps the object
  // alive; if QueryInterface failed, this frees it.
  object->Release();
  return hr;
}

class Device final : public com::Implements<Device, ID3D12Device> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                               void** out) override {
    if (!desc || !out) return E_INVALIDARG;
    return Answer(com::MakeObject<Queue>(*desc), riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    return Answer(com::MakeObject<Allocator>(), riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
                                              ID3D12PipelineState*, REFIID riid, void** out) override {
    if (!allocator || !out) return E_INVALIDARG;
    return Answer(com::MakeObject<CommandList>(type), riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64 value, D3D12_FENCE_FLAGS, REFIID riid, void** out) override {
    if (!out) return E_INVALIDARG;
    return Answer(com::MakeObject<Fence>(value), riid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heap, D3D12_HEAP_FLAGS,
                                                    const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES,
                                                    const void*, REFIID riid, void** out) override {
    // Only buffers are accepted, since Resource takes Width as its size in bytes.
    if (!heap || !desc || !out || desc->Dimension != D3D12_RESOURCE_DIMENSION_BUFFER) return E_INVALIDARG;
    return Answer(com::MakeObject<Resource>(heap->Type, *desc), riid, out);
  }
};

}  // namespace

// The pointer is borrowed and lasts only as long as the resource. For a null resource, size is
// left unwritten.
const unsigned char* BufferContents(ID3D12Resource* resource, size_t* size) {
  if (!resource) return nullptr;
  auto& bytes = static_cast<Resource*>(resource)->Bytes();
  if (size) *size = bytes.size();
  return bytes.data();
}

}  // namespace orvik::dx

STDAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // With no adapter given, the first one is only probed for existence; the device keeps no link to
  // it.
  if (!adapter) {
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IDXGIAdapter1* first = nullptr;
    hr = factory->EnumAdapters1(0, &first);
    // Released before the result is checked, so both outcomes let go of the factory.
    factory->Release();
    if (FAILED(hr)) return DXGI_ERROR_UNSUPPORTED;
    first->Release();
  }
  return orvik::dx::Answer(orvik::com::MakeObject<orvik::dx::Device>(), riid, out);
}
