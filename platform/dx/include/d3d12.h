// Direct3D 12 of the DirectX stand-in: what Windows ML set-up uses. Devices on a DXGI adapter,
// command queues, allocators and lists, fences, and committed buffers in process memory; a command
// list's copies run when the queue executes it.
#pragma once

#include <windows.h>

#include "com/iid.h"
#include "d3dcommon.h"
#include "dxgi.h"
#include "unknwn.h"

// Declares the interfaces through which a caller copies bytes between buffers by the Direct3D 12
// protocol. D3D12CreateDevice gives the device, and the device makes queues, allocators, lists,
// fences and buffers, returning them through a riid and void** pair. A list records
// CopyBufferRegion calls, is closed, and then goes to a queue's ExecuteCommandLists. A queue
// Signal issued after that moves a fence to a value, and the caller waits for that value before it
// reads the result or resets the allocator. BufferContents reads a buffer's bytes directly,
// outside that path.
enum D3D12_COMMAND_LIST_TYPE : int {
  D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
  D3D12_COMMAND_LIST_TYPE_BUNDLE = 1,
  D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
  D3D12_COMMAND_LIST_TYPE_COPY = 3,
};
enum D3D12_COMMAND_QUEUE_FLAGS : int { D3D12_COMMAND_QUEUE_FLAG_NONE = 0 };
enum D3D12_COMMAND_QUEUE_PRIORITY : int {
  D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0,
  D3D12_COMMAND_QUEUE_PRIORITY_HIGH = 100,
};
struct D3D12_COMMAND_QUEUE_DESC {
  D3D12_COMMAND_LIST_TYPE Type;
  // A plain INT, so a D3D12_COMMAND_QUEUE_PRIORITY enumerator converts to it implicitly, while the
  // way back needs a cast.
  INT Priority;
  D3D12_COMMAND_QUEUE_FLAGS Flags;
  UINT NodeMask;
};

// The values start at 1, so a zero-initialised D3D12_HEAP_PROPERTIES names no heap type and Type
// must be set. Zero does suit the page property and memory pool, whose UNKNOWN is what Direct3D 12
// expects with these three types.
enum D3D12_HEAP_TYPE : int {
  D3D12_HEAP_TYPE_DEFAULT = 1,
  D3D12_HEAP_TYPE_UPLOAD = 2,
  D3D12_HEAP_TYPE_READBACK = 3,
};
enum D3D12_CPU_PAGE_PROPERTY : int { D3D12_CPU_PAGE_PROPERTY_UNKNOWN = 0 };
enum D3D12_MEMORY_POOL : int { D3D12_MEMORY_POOL_UNKNOWN = 0 };
struct D3D12_HEAP_PROPERTIES {
  D3D12_HEAP_TYPE Type;
  D3D12_CPU_PAGE_PROPERTY CPUPageProperty;
  D3D12_MEMORY_POOL MemoryPoolPreference;
  UINT CreationNodeMask;
  UINT VisibleNodeMask;
};
enum D3D12_HEAP_FLAGS : int { D3D12_HEAP_FLAG_NONE = 0 };

enum D3D12_RESOURCE_DIMENSION : int {
  D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D12_RESOURCE_DIMENSION_BUFFER = 1,
};
enum D3D12_TEXTURE_LAYOUT : int {
  D3D12_TEXTURE_LAYOUT_UNKNOWN = 0,
  D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1,
};
enum D3D12_RESOURCE_FLAGS : int {
  D3D12_RESOURCE_FLAG_NONE = 0,
  D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4,
};
// For a buffer, Direct3D 12 takes Width as the size in bytes and wants 1 for Height,
// DepthOrArraySize, MipLevels and SampleDesc.Count, an unknown Format and the row-major layout. A
// buffer of 1000 four-byte floats thus has Width 4000.
struct D3D12_RESOURCE_DESC {
  D3D12_RESOURCE_DIMENSION Dimension;
  UINT64 Alignment;
  UINT64 Width;
  UINT Height;
  UINT16 DepthOrArraySize;
  UINT16 MipLevels;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D12_TEXTURE_LAYOUT Layout;
  D3D12_RESOURCE_FLAGS Flags;
};
enum D3D12_RESOURCE_STATES : int {
  D3D12_RESOURCE_STATE_COMMON = 0,
  D3D12_RESOURCE_STATE_UNORDERED_ACCESS = 0x8,
  D3D12_RESOURCE_STATE_COPY_DEST = 0x400,
  // A union of read-state bits: 0x800 + 0x200 + 0x80 + 0x40 + 0x2 + 0x1 = 0xac3. It shares no bit
  // with the two write states above.
  D3D12_RESOURCE_STATE_GENERIC_READ = 0xac3,
};
enum D3D12_FENCE_FLAGS : int { D3D12_FENCE_FLAG_NONE = 0 };
// Byte offsets with End exclusive: {16, 48} covers 32 bytes, and equal ends cover none. In Map and
// Unmap a null range stands for the whole subresource, so {0, 0} and null mean opposite things.
struct D3D12_RANGE {
  SIZE_T Begin;
  SIZE_T End;
};

struct ID3D12Resource : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x696442be, 0xa72e, 0x4059, 0xbc, 0x79, 0x5b, 0x5c, 0x98, 0x04, 0x0f, 0xad)
  // Only upload and readback buffers map.
  virtual HRESULT STDMETHODCALLTYPE Map(UINT Subresource, const D3D12_RANGE* pReadRange, void** ppData) = 0;
  virtual void STDMETHODCALLTYPE Unmap(UINT Subresource, const D3D12_RANGE* pWrittenRange) = 0;
  virtual D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() = 0;

 protected:
  // Protected and not virtual, here and in the interfaces below: deleting through an interface
  // pointer does not compile, so callers give objects up with Release.
  ~ID3D12Resource() = default;
};

struct ID3D12Fence : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x0a753dcf, 0xc4d8, 0x4b91, 0xad, 0xf6, 0xbe, 0x5a, 0x60, 0xd9, 0x5a, 0x76)
  virtual UINT64 STDMETHODCALLTYPE GetCompletedValue() = 0;
  // Sets the event once the fence reaches the value (at once when it already has).
  virtual HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 Value, HANDLE hEvent) = 0;
  // Sets the value from the calling thread at once, without waiting for queued work; the queue's
  // Signal is the one ordered after earlier lists.
  virtual HRESULT STDMETHODCALLTYPE Signal(UINT64 Value) = 0;

 protected:
  ~ID3D12Fence() = default;
};

struct ID3D12CommandAllocator : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x6102dee4, 0xaf59, 0x4b09, 0xb9, 0x99, 0xb4, 0x4d, 0x73, 0xf0, 0x9b, 0x24)
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;

 protected:
  ~ID3D12CommandAllocator() = default;
};

// Incomplete here, so callers can pass a pointer but not use the object; a list that only copies
// needs no initial state and can pass null.
struct ID3D12PipelineState;

// The type a queue accepts. An array of ID3D12GraphicsCommandList pointers does not convert to an
// array of these, so callers build an array of base pointers.
struct ID3D12CommandList : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x7116d91c, 0xe7e4, 0x47ce, 0xb8, 0xc6, 0xec, 0x81, 0x68, 0xf4, 0x37, 0xe5)
  virtual D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() = 0;

 protected:
  ~ID3D12CommandList() = default;
};

struct ID3D12GraphicsCommandList : ID3D12CommandList {
  ORVIK_COM_IID(ID3D12CommandList, 0x5b160d0f, 0xac1b, 0x4185, 0x8b, 0xa8, 0xb3, 0xae, 0x42, 0xa5, 0xa4, 0x55)
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Starts a new recording in a closed list. Direct3D 12 creates lists already recording, so the
  // first Reset must come after a Close.
  virtual HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* pAllocator, ID3D12PipelineState* pInitialState) = 0;
  // Offsets and NumBytes are in bytes: DstOffset 256 with NumBytes 64 writes bytes 256 to 319.
  // Since the copy runs at execution, the source bytes are those present then, and the caller must
  // keep both buffers alive until it is done.
  virtual void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* pDstBuffer, UINT64 DstOffset,
                                                  ID3D12Resource* pSrcBuffer, UINT64 SrcOffset, UINT64 NumBytes) = 0;

 protected:
  ~ID3D12GraphicsCommandList() = default;
};

struct ID3D12CommandQueue : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x0ec870a6, 0x5d7e, 0x4c22, 0x8c, 0xfc, 0x5b, 0xaa, 0xe0, 0x76, 0x16, 0xed)
  virtual void STDMETHODCALLTYPE ExecuteCommandLists(UINT NumCommandLists, ID3D12CommandList* const* ppCommandLists) = 0;
  // Takes its place in queue order, so reaching Value shows that the lists executed before it have
  // finished.
  virtual HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* pFence, UINT64 Value) = 0;
  virtual D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() = 0;

 protected:
  ~ID3D12CommandQueue() = default;
};

struct ID3D12Device : IUnknown {
  ORVIK_COM_IID(IUnknown, 0x189819f1, 0x1db6, 0x4b57, 0xbe, 0x54, 0x18, 0x21, 0x33, 0x9b, 0x85, 0xf7)
  virtual HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* pDesc, REFIID riid,
                                                       void** ppCommandQueue) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                           void** ppCommandAllocator) = 0;
  // The allocator must have been created with the same list type.
  virtual HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type,
                                                      ID3D12CommandAllocator* pCommandAllocator,
                                                      ID3D12PipelineState* pInitialState, REFIID riid,
                                                      void** ppCommandList) = 0;
  // Values up to InitialValue count as already reached: with 0, the first value worth waiting for
  // is 1.
  virtual HRESULT STDMETHODCALLTYPE CreateFence(UINT64 InitialValue, D3D12_FENCE_FLAGS Flags, REFIID riid,
                                                void** ppFence) = 0;
  // The initial state goes with the heap type: Direct3D 12 wants GENERIC_READ for upload and
  // COPY_DEST for readback. The clear value is null for buffers.
  virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* pHeapProperties,
                                                            D3D12_HEAP_FLAGS HeapFlags, const D3D12_RESOURCE_DESC* pDesc,
                                                            D3D12_RESOURCE_STATES InitialResourceState,
                                                            const void* pOptimizedClearValue, REFIID riidResource,
                                                            void** ppvResource) = 0;

 protected:
  ~ID3D12Device() = default;
};

// A device on the adapter (null: the first adapter of the list); DXGI_ERROR_UNSUPPORTED without one.
STDAPI D3D12CreateDevice(IUnknown* pAdapter, D3D_FEATURE_LEVEL MinimumFeatureLevel, REFIID riid, void** ppDevice);

namespace orvik::dx {
// The bytes of a committed buffer of any heap, as a consumer of GPU memory (the Windows ML
// stand-in) reads them; null for an object that is not a buffer of this stand-in.
const unsigned char* BufferContents(ID3D12Resource* resource, size_t* size);
}  // namespace orvik::dx
