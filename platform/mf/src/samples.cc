// System-memory 2-D buffers, samples and the recycling video sample allocator.
#include <mfapi.h>

#include <memory>
#include <mutex>
#include <vector>

#include "attribute_store.h"
#include "winrt/base.h"

namespace orvik::mf {
namespace {

class Memory2DBuffer final : public orvik::com::Implements<Memory2DBuffer, IMFMediaBuffer, IMF2DBuffer2> {
 public:
  Memory2DBuffer(DWORD pitch, DWORD rows, DWORD total)
      : pitch_(pitch), rows_(rows), bytes_(total), current_(total) {}

  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* max_length, DWORD* current_length) override {
    if (!buffer) return E_POINTER;
    *buffer = bytes_.data();
    if (max_length) *max_length = static_cast<DWORD>(bytes_.size());
    if (current_length) *current_length = current_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = current_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
    if (length > bytes_.size()) return E_INVALIDARG;
    current_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    ++locks_;
    *scanline0 = bytes_.data();
    *pitch = static_cast<LONG>(pitch_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock2D() override {
    if (locks_ == 0) return static_cast<HRESULT>(0x8007009EL);  // ERROR_NOT_LOCKED
    --locks_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    if (locks_ == 0) return static_cast<HRESULT>(0x8007009EL);
    *scanline0 = bytes_.data();
    *pitch = static_cast<LONG>(pitch_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) override {
    if (!contiguous) return E_POINTER;
    *contiguous = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override { return GetMaxLength(length); }
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* dest, DWORD size) override {
    if (!dest) return E_POINTER;
    if (size < bytes_.size()) return E_INVALIDARG;
    std::memcpy(dest, bytes_.data(), bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* src, DWORD size) override {
    if (!src) return E_POINTER;
    std::memcpy(bytes_.data(), src, std::min<size_t>(size, bytes_.size()));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags, BYTE** scanline0, LONG* pitch, BYTE** start,
                                       DWORD* length) override {
    if (!scanline0 || !pitch || !start || !length) return E_POINTER;
    ++locks_;
    *scanline0 = bytes_.data();
    *pitch = static_cast<LONG>(pitch_);
    *start = bytes_.data();
    *length = static_cast<DWORD>(bytes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* dest) override {
    if (!dest) return E_POINTER;
    return dest->ContiguousCopyFrom(bytes_.data(), static_cast<DWORD>(bytes_.size()));
  }
  DWORD rows() const { return rows_; }

 private:
  DWORD pitch_;
  DWORD rows_;
  std::vector<BYTE> bytes_;
  DWORD current_;
  std::atomic<int> locks_{0};
};

struct SamplePool;

class Sample final : public AttributeStore<Sample, IMFSample> {
 public:
  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = flags_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override {
    flags_ = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
    if (!time) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!has_time_) return MF_E_NO_SAMPLE_TIMESTAMP_VALUE;
    *time = time_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
    std::lock_guard lock(mutex_);
    time_ = time;
    has_time_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
    if (!duration) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!has_duration_) return MF_E_NO_SAMPLE_DURATION_VALUE;
    *duration = duration_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
    std::lock_guard lock(mutex_);
    duration_ = duration;
    has_duration_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    *buffer = nullptr;
    if (index >= buffers_.size()) return E_INVALIDARG;
    buffers_[index].copy_to(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    *buffer = nullptr;
    if (buffers_.size() != 1) return E_NOTIMPL;
    buffers_[0].copy_to(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    winrt::com_ptr<IMFMediaBuffer> ptr;
    ptr.copy_from(buffer);
    buffers_.push_back(std::move(ptr));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override {
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    buffers_.erase(buffers_.begin() + index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
    std::lock_guard lock(mutex_);
    buffers_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
    if (!length) return E_POINTER;
    std::lock_guard lock(mutex_);
    DWORD total = 0;
    for (auto& b : buffers_) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer*) override { return E_NOTIMPL; }

  // A pooled sample returns to its pool on its last release (attributes and times cleared),
  // or is destroyed when the pool is gone.
  void FinalRelease();
  void SetPool(std::weak_ptr<SamplePool> pool) { pool_ = std::move(pool); }
  void Reset() {
    DeleteAllItems();
    std::lock_guard lock(mutex_);
    has_time_ = has_duration_ = false;
    flags_ = 0;
  }
  void Revive() { ref_count_ = 1; }

 private:
  static constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP_VALUE = static_cast<HRESULT>(0xC00D36C8L);
  static constexpr HRESULT MF_E_NO_SAMPLE_DURATION_VALUE = static_cast<HRESULT>(0xC00D36C7L);
  std::mutex mutex_;
  std::vector<winrt::com_ptr<IMFMediaBuffer>> buffers_;
  LONGLONG time_ = 0;
  LONGLONG duration_ = 0;
  bool has_time_ = false;
  bool has_duration_ = false;
  std::atomic<DWORD> flags_{0};
  std::weak_ptr<SamplePool> pool_;
};

struct SamplePool {
  std::mutex mutex;
  std::vector<Sample*> free;  // samples with no reference, owned by the pool
  ~SamplePool() {
    for (Sample* s : free) delete s;
  }
};

void Sample::FinalRelease() {
  if (auto pool = pool_.lock()) {
    Reset();
    std::lock_guard lock(pool->mutex);
    pool->free.push_back(this);
    return;
  }
  delete this;
}

class VideoSampleAllocator final : public orvik::com::Implements<VideoSampleAllocator, IMFVideoSampleAllocatorEx> {
 public:
  HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* manager) override {
    std::lock_guard lock(mutex_);
    manager_.copy_from(manager);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() override {
    std::lock_guard lock(mutex_);
    pool_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD count, IMFMediaType* type) override {
    return InitializeSampleAllocatorEx(count, count, nullptr, type);
  }
  HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD initial, DWORD maximum, IMFAttributes*,
                                                        IMFMediaType* type) override {
    if (!type) return E_POINTER;
    if (maximum == 0 || initial > maximum) return E_INVALIDARG;
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0)
      return MF_E_INVALIDMEDIATYPE;
    DWORD pitch, rows, total;
    if (subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420) {
      pitch = width;
      rows = height + height / 2;
      total = static_cast<DWORD>(static_cast<double>(width) * 1.5 * height);
    } else if (subtype == MFVideoFormat_RGB32) {
      pitch = width * 4;
      rows = height;
      total = width * 4 * height;
    } else {
      return MF_E_INVALIDMEDIATYPE;
    }
    auto pool = std::make_shared<SamplePool>();
    for (DWORD i = 0; i < maximum; ++i) {
      auto* sample = new (std::nothrow) Sample();
      auto* buffer = orvik::com::MakeObject<Memory2DBuffer>(pitch, rows, total);
      if (!sample || !buffer) {
        delete sample;
        if (buffer) buffer->Release();
        return E_OUTOFMEMORY;
      }
      sample->AddBuffer(buffer);
      buffer->Release();
      sample->SetPool(pool);
      pool->free.push_back(sample);
    }
    std::lock_guard lock(mutex_);
    pool_ = std::move(pool);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::shared_ptr<SamplePool> pool;
    {
      std::lock_guard lock(mutex_);
      pool = pool_;
    }
    if (!pool) return MF_E_NOT_INITIALIZED;
    std::lock_guard lock(pool->mutex);
    if (pool->free.empty()) return MF_E_SAMPLEALLOCATOR_EMPTY;
    Sample* sample = pool->free.back();
    pool->free.pop_back();
    sample->Revive();
    *out = sample;
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<SamplePool> pool_;
  winrt::com_ptr<IUnknown> manager_;
};

}  // namespace
}  // namespace orvik::mf

using namespace orvik::mf;

HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto* allocator = orvik::com::MakeObject<VideoSampleAllocator>();
  if (!allocator) return E_OUTOFMEMORY;
  const HRESULT hr = allocator->QueryInterface(riid, out);
  allocator->Release();
  return hr;
}

HRESULT MFCreateMemory2DBuffer(DWORD width_bytes, DWORD height, DWORD total, IMFMediaBuffer** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<Memory2DBuffer>(width_bytes, height, total ? total : width_bytes * height);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateSample(IMFSample** out) {
  if (!out) return E_POINTER;
  *out = orvik::com::MakeObject<Sample>();
  return *out ? S_OK : E_OUTOFMEMORY;
}
