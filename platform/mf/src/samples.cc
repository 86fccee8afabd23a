// System-memory 2-D buffers, samples and the recycling video sample allocator.
#include <d3d11.h>
#include <mfapi.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "attribute_store.h"
#include "winrt/base.h"

namespace orvik::mf {
namespace {

// A buffer in ordinary memory whose bytes stay at one address for its whole life, so locking
// copies nothing. Lock2D and Lock2DSize are counted, while Lock and Unlock leave the count alone.
class Memory2DBuffer final : public orvik::com::Implements<Memory2DBuffer, IMFMediaBuffer, IMF2DBuffer2> {
 public:
  // The bytes start as zeros and the current length starts at the full size, so a new buffer
  // counts as filled until SetCurrentLength says otherwise.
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
    // The current length is only a marker within the allocation; it can shrink and grow again up
    // to the full size without touching the bytes.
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
    // The address is given out only while a 2-D lock is held, although the memory itself does not
    // move.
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
    // A longer source is cut off at the buffer's size, and a shorter one leaves the remaining
    // bytes as they were. The current length does not change.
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
    // Pushes the whole allocation into dest, which decides itself how much of it fits.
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

// A sample buffer that is a Direct3D 11 texture. Locking reads the texture's bytes through a
// staging copy; unlocking writes them back.
class DxgiBuffer final : public orvik::com::Implements<DxgiBuffer, IMFMediaBuffer, IMF2DBuffer2, IMFDXGIBuffer> {
 public:
  DxgiBuffer(winrt::com_ptr<ID3D11Device> device, winrt::com_ptr<ID3D11Texture2D> texture)
      : device_(std::move(device)), texture_(std::move(texture)) {
    D3D11_TEXTURE2D_DESC desc{};
    texture_->GetDesc(&desc);
    desc_ = desc;
    // NV12 has one byte per pixel in the luma plane and a half-height chroma plane below it; the
    // other formats are taken as 4 bytes per pixel. A 640x480 NV12 texture gives pitch 640, 720
    // rows and 460800 bytes, a BGRA one pitch 2560, 480 rows and 1228800 bytes.
    pitch_ = desc.Format == DXGI_FORMAT_NV12 ? desc.Width : desc.Width * 4;
    rows_ = desc.Format == DXGI_FORMAT_NV12 ? desc.Height + desc.Height / 2 : desc.Height;
    length_ = pitch_ * rows_;
  }

  // IMFDXGIBuffer
  HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* ppvObject) override {
    return texture_->QueryInterface(riid, ppvObject);
  }
  HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) override {
    // The allocator creates its textures with one mip level and one array slice, so 0 is the only
    // subresource.
    if (!index) return E_POINTER;
    *index = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUnknown(REFIID, REFIID, LPVOID* ppvObject) override {
    if (ppvObject) *ppvObject = nullptr;
    return MF_E_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE SetUnknown(REFIID, IUnknown*) override { return E_NOTIMPL; }

  // IMFMediaBuffer
  HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* max_length, DWORD* current_length) override {
    if (!buffer) return E_POINTER;
    const HRESULT hr = Read();
    if (FAILED(hr)) return hr;
    *buffer = bytes_.data();
    if (max_length) *max_length = length_;
    if (current_length) *current_length = length_;
    return S_OK;
  }
  // Lock goes through Read just as Lock2D does, so both kinds of unlock lower the same count.
  HRESULT STDMETHODCALLTYPE Unlock() override { return Unlock2D(); }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    if (!length) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
    // Only the range is checked. The length is not stored, and GetCurrentLength goes on reporting
    // the full size.
    return length <= length_ ? S_OK : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override { return GetCurrentLength(length); }
  // IMF2DBuffer
  HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    const HRESULT hr = Read();
    if (FAILED(hr)) return hr;
    *scanline0 = bytes_.data();
    *pitch = static_cast<LONG>(pitch_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock2D() override {
    std::lock_guard lock(mutex_);
    if (locks_ == 0) return static_cast<HRESULT>(0x8007009EL);  // ERROR_NOT_LOCKED
    // Only the last unlock writes back, with mutex_ still held so that no new Read can start
    // halfway. If Write fails, its error is returned, but the count is already zero.
    if (--locks_ == 0) return Write();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
    if (!scanline0 || !pitch) return E_POINTER;
    std::lock_guard lock(mutex_);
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
  HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) override { return GetCurrentLength(length); }
  HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* dest, DWORD size) override {
    if (!dest) return E_POINTER;
    if (size < length_) return E_INVALIDARG;
    BYTE* data = nullptr;
    HRESULT hr = Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    std::memcpy(dest, data, length_);
    // Returns the result of the unlock, so a failed write back is reported even though dest has
    // been filled.
    return Unlock();
  }
  HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* src, DWORD size) override {
    if (!src) return E_POINTER;
    BYTE* data = nullptr;
    // Locking first loads the texture's present contents, so a source shorter than length_
    // replaces only the start and the unlock writes the rest back unchanged.
    HRESULT hr = Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    std::memcpy(data, src, std::min<DWORD>(size, length_));
    return Unlock();
  }
  // IMF2DBuffer2
  HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags, BYTE** scanline0, LONG* pitch, BYTE** start,
                                       DWORD* length) override {
    if (!scanline0 || !pitch || !start || !length) return E_POINTER;
    const HRESULT hr = Lock2D(scanline0, pitch);
    if (FAILED(hr)) return hr;
    *start = *scanline0;
    *length = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* dest) override {
    if (!dest) return E_POINTER;
    BYTE* data = nullptr;
    HRESULT hr = Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // The result of the copy is what the caller gets; the unlock after it runs in either case to
    // keep the count balanced.
    hr = dest->ContiguousCopyFrom(data, length_);
    Unlock();
    return hr;
  }

 private:
  // Creates the CPU-readable twin of the texture on first use and keeps it for later locks. Read
  // calls it with mutex_ held.
  HRESULT EnsureStaging() {
    if (staging_) return S_OK;
    device_->GetImmediateContext(context_.put());
    // CopyResource needs the same size and format on both sides, so the description is copied and
    // only the usage fields change. A staging texture may not have bind flags, and the sharing
    // flag is dropped with MiscFlags.
    D3D11_TEXTURE2D_DESC desc = desc_;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;
    return device_->CreateTexture2D(&desc, nullptr, staging_.put());
  }
  HRESULT Read() {
    std::lock_guard lock(mutex_);
    // Only the step from 0 to 1 reads the texture. A nested lock must not read again, or it would
    // overwrite changes made through the outer lock's pointer.
    if (locks_++ > 0) return S_OK;
    HRESULT hr = EnsureStaging();
    if (SUCCEEDED(hr)) {
      context_->CopyResource(staging_.get(), texture_.get());
      D3D11_MAPPED_SUBRESOURCE mapped{};
      hr = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
      if (SUCCEEDED(hr)) {
        // length_ never changes, so after the first lock this does not reallocate and the address
        // of the bytes stays the same.
        bytes_.resize(length_);
        // Rows are copied one by one because the driver may pad them, while bytes_ is packed. With
        // pitch_ 640 and a RowPitch of 768, row 2 is read at offset 1536 and stored at 1280.
        for (DWORD row = 0; row < rows_; ++row)
          std::memcpy(bytes_.data() + static_cast<std::size_t>(row) * pitch_,
                      static_cast<const BYTE*>(mapped.pData) + static_cast<std::size_t>(row) * mapped.RowPitch, pitch_);
        context_->Unmap(staging_.get(), 0);
      }
    }
    // Takes back the count raised above, so after a failed lock the next caller tries the read
    // again and no unlock is owed.
    if (FAILED(hr)) --locks_;
    return hr;
  }
  // Needs mutex_ held and an earlier successful Read, which has set context_ and staging_. It
  // repeats the row copy in the other direction, from packed to padded rows, and then copies the
  // staging texture over the real one.
  HRESULT Write() {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context_->Map(staging_.get(), 0, D3D11_MAP_WRITE, 0, &mapped);
    if (FAILED(hr)) return hr;
    for (DWORD row = 0; row < rows_; ++row)
      std::memcpy(static_cast<BYTE*>(mapped.pData) + static_cast<std::size_t>(row) * mapped.RowPitch,
                  bytes_.data() + static_cast<std::size_t>(row) * pitch_, pitch_);
    // The staging texture has to be unmapped before the GPU copy below may use it.
    context_->Unmap(staging_.get(), 0);
    context_->CopyResource(texture_.get(), staging_.get());
    return S_OK;
  }

  winrt::com_ptr<ID3D11Device> device_;
  winrt::com_ptr<ID3D11Texture2D> texture_;
  winrt::com_ptr<ID3D11DeviceContext> context_;
  winrt::com_ptr<ID3D11Texture2D> staging_;
  D3D11_TEXTURE2D_DESC desc_{};
  DWORD pitch_ = 0;
  DWORD rows_ = 0;
  DWORD length_ = 0;
  std::mutex mutex_;
  int locks_ = 0;
  std::vector<BYTE> bytes_;
};

struct SamplePool;

// Holds buffers, time, duration and flags for one frame. A sample is either standalone and deleted
// on its last release, or tied to a SamplePool through pool_ and put back there for reuse.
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
    // A separate flag marks a time as set, because 0 is a valid timestamp. The duration works the
    // same way.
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
    // Nothing is merged: a single buffer is returned as it is with an added reference, and zero or
    // several buffers give E_NOTIMPL.
    if (buffers_.size() != 1) return E_NOTIMPL;
    buffers_[0].copy_to(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    std::lock_guard lock(mutex_);
    winrt::com_ptr<IMFMediaBuffer> ptr;
    // The sample takes its own reference, so the caller still has to release the one it holds.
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
      // Starting from 0 lets a buffer that fails without writing a length add nothing to the
      // total.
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
  // Clears what belonged to the last frame but keeps buffers_, since reusing those allocations is
  // the point of the pool. The old time and duration values stay in place, hidden by the cleared
  // flags.
  void Reset() {
    DeleteAllItems();
    std::lock_guard lock(mutex_);
    has_time_ = has_duration_ = false;
    flags_ = 0;
  }
  // Sets the count instead of raising it, so it may be called only on a sample just taken from the
  // free list, which nobody else refers to.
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
  // The reference is weak so that samples still in use do not keep the pool alive after the
  // allocator has dropped it.
  std::weak_ptr<SamplePool> pool_;
};

struct SamplePool {
  std::mutex mutex;
  std::vector<Sample*> free;  // samples with no reference, owned by the pool
  ~SamplePool() {
    // Deletes directly, without Release: these samples have no references left, and a pass through
    // FinalRelease is meant for samples in use.
    for (Sample* s : free) delete s;
  }
};

void Sample::FinalRelease() {
  // The locked pointer keeps the pool alive until the sample has been pushed. Reset comes before
  // the push, because once the sample is in the list another thread can allocate it.
  if (auto pool = pool_.lock()) {
    Reset();
    std::lock_guard lock(pool->mutex);
    pool->free.push_back(this);
    return;
  }
  delete this;
}

// Builds a fixed set of samples at initialization and lends them out. Samples come back by their
// last Release, not by a call to the allocator. mutex_ guards which pool and device manager are
// current, and each pool has its own mutex for its free list.
class VideoSampleAllocator final : public orvik::com::Implements<VideoSampleAllocator, IMFVideoSampleAllocatorEx> {
 public:
  HRESULT STDMETHODCALLTYPE SetDirectXManager(IUnknown* manager) override {
    std::lock_guard lock(mutex_);
    // Takes effect at the next initialization; a pool that already exists keeps the kind of memory
    // it was built with.
    manager_.copy_from(manager);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UninitializeSampleAllocator() override {
    std::lock_guard lock(mutex_);
    // Free samples are deleted once the last owner of the pool lets go. Samples still in use stay
    // valid and delete themselves on their last release, since their weak pointer has expired.
    pool_.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InitializeSampleAllocator(DWORD count, IMFMediaType* type) override {
    return InitializeSampleAllocatorEx(count, count, nullptr, type);
  }
  HRESULT STDMETHODCALLTYPE InitializeSampleAllocatorEx(DWORD initial, DWORD maximum, IMFAttributes* attributes,
                                                        IMFMediaType* type) override {
    if (!type) return E_POINTER;
    // initial is only checked against maximum; all of the maximum samples are created up front,
    // and the pool does not grow later.
    if (maximum == 0 || initial > maximum) return E_INVALIDARG;
    GUID subtype{};
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_INVALIDMEDIATYPE;
    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0)
      return MF_E_INVALIDMEDIATYPE;
    winrt::com_ptr<IMFDXGIDeviceManager> manager;
    {
      std::lock_guard lock(mutex_);
      // A manager that does not offer the DXGI interface leaves the local pointer null, and the
      // samples then use system memory. The lock ends with this block because InitializeTextures
      // takes mutex_ itself.
      if (manager_) manager_->QueryInterface(IID_IMFDXGIDeviceManager, manager.put_void());
    }
    if (manager) return InitializeTextures(maximum, attributes, manager.get(), subtype, width, height);
    DWORD pitch, rows, total;
    if (subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420) {
      pitch = width;
      rows = height + height / 2;
      // At 640x480 this gives 460800 bytes, equal to pitch 640 times 720 rows. With an odd height
      // the total is larger: 4x3 gives 18 bytes, while 4 times 4 rows is 16.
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
        // Leaving here destroys the local pool and with it the samples already made. pool_ is not
        // touched, so an earlier pool stays in service.
        return E_OUTOFMEMORY;
      }
      sample->AddBuffer(buffer);
      // AddBuffer took its own reference, so dropping the creation reference leaves the sample as
      // the buffer's sole owner.
      buffer->Release();
      sample->SetPool(pool);
      pool->free.push_back(sample);
    }
    std::lock_guard lock(mutex_);
    // Published only when complete. A pool replaced here frees its idle samples, and those still
    // in use no longer return to any pool.
    pool_ = std::move(pool);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AllocateSample(IMFSample** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Copying the shared pointer keeps the pool alive even if the allocator is uninitialized
    // meanwhile. It is declared before the lock on the pool's mutex, so that mutex is released
    // before the pool can be destroyed.
    std::shared_ptr<SamplePool> pool;
    {
      std::lock_guard lock(mutex_);
      pool = pool_;
    }
    if (!pool) return MF_E_NOT_INITIALIZED;
    std::lock_guard lock(pool->mutex);
    // An exhausted pool fails at once instead of waiting for a sample to come back.
    if (pool->free.empty()) return MF_E_SAMPLEALLOCATOR_EMPTY;
    // Takes the sample returned last. Its count is set to 1, and that single reference belongs to
    // the caller.
    Sample* sample = pool->free.back();
    pool->free.pop_back();
    sample->Revive();
    *out = sample;
    return S_OK;
  }

 private:
  // Texture-backed samples on the manager's device; DXGI has no format for I420.
  HRESULT InitializeTextures(DWORD maximum, IMFAttributes* attributes, IMFDXGIDeviceManager* manager,
                             const GUID& subtype, UINT32 width, UINT32 height) {
    DXGI_FORMAT format;
    if (subtype == MFVideoFormat_NV12) {
      format = DXGI_FORMAT_NV12;
    } else if (subtype == MFVideoFormat_RGB32) {
      format = DXGI_FORMAT_B8G8R8A8_UNORM;
    } else {
      return MF_E_INVALIDMEDIATYPE;
    }
    HANDLE handle = nullptr;
    HRESULT hr = manager->OpenDeviceHandle(&handle);
    if (FAILED(hr)) return hr;
    winrt::com_ptr<ID3D11Device> device;
    hr = manager->GetVideoService(handle, IID_ID3D11Device, device.put_void());
    // The handle is closed whether or not the call succeeded; the device pointer holds its own
    // reference and does not depend on it.
    manager->CloseDeviceHandle(handle);
    if (FAILED(hr)) return hr;
    // These defaults apply when the caller passes no attributes: a default-usage texture without
    // bind flags or sharing.
    UINT32 usage = D3D11_USAGE_DEFAULT, bind = 0, shared = 0;
    if (attributes) {
      attributes->GetUINT32(MF_SA_D3D11_USAGE, &usage);
      attributes->GetUINT32(MF_SA_D3D11_BINDFLAGS, &bind);
      attributes->GetUINT32(MF_SA_D3D11_SHARED, &shared);
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = static_cast<D3D11_USAGE>(usage);
    desc.BindFlags = bind;
    // Any nonzero sharing attribute selects a keyed mutex, so other devices have to acquire it
    // before they use the texture.
    desc.MiscFlags = shared ? static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) : 0u;
    auto pool = std::make_shared<SamplePool>();
    for (DWORD i = 0; i < maximum; ++i) {
      winrt::com_ptr<ID3D11Texture2D> texture;
      hr = device->CreateTexture2D(&desc, nullptr, texture.put());
      // As in the system-memory path, an early return frees the samples built so far and leaves
      // pool_ as it was.
      if (FAILED(hr)) return hr;
      auto* sample = new (std::nothrow) Sample();
      auto* buffer = orvik::com::MakeObject<DxgiBuffer>(device, texture);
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
  // QueryInterface adds the caller's reference and Release drops the creation one. If riid is not
  // supported, that Release destroys the allocator.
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
