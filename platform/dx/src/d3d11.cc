// Direct3D 11 on the CPU: devices, textures (shared ones in memory sections), keyed mutexes,
// copies, maps and the video processor.

#include <d3d11.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <libyuv.h>

#include "../testing/d3d11_testing.h"
#include "com/object.h"
#include "d3d11_internal.h"
#include "dxgi_internal.h"
#include "win/handle_object.h"

namespace orvik::dx {
namespace {

constexpr std::uint32_t kTextureMagic = 0x54443344;  // written last when a texture is complete
// Pixels start this far into the memory, for local and shared textures alike, so data() needs no
// case distinction.
constexpr std::size_t kHeaderBytes = 4096;
// Also bounds the memory: the largest 4-byte texture takes 16384 * 4 * 16384 bytes, 1 GiB, so its
// byte count fits the 32-bit fields of Map.
constexpr UINT kMaxDimension = 16384;

// The first page of a texture's memory; in a section for shared textures, so that every process
// that opens the texture sees its description and its keyed mutex.
struct TextureHeader {
  // Atomic because another process may look at the header while it is being filled; the release
  // store in InitHeader pairs with the acquire load in OpenShared.
  std::atomic<std::uint32_t> magic;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t format;
  std::uint32_t row_pitch;
  std::uint32_t bind_flags;
  std::uint32_t misc_flags;
  std::uint32_t reserved;
  std::uint64_t data_bytes;
  pthread_mutex_t mutex;  // robust, process-shared: guards the keyed-mutex fields
  // Broadcast by ReleaseSync; AcquireSync waits on it with the mutex above.
  pthread_cond_t changed;
  std::uint64_t key;      // the key of the last release (a new texture: 0)
  // Ownership is per process, not per thread: any thread of the process in owner_pid may release.
  std::uint32_t owned;
  std::int32_t owner_pid;
};
// A larger header would reach into the first pixels.
static_assert(sizeof(TextureHeader) <= kHeaderBytes);

std::atomic<HRESULT> g_create_device_result{S_OK};
// Guards the texture result, its success count and the format table below. The atomics are used
// without it.
std::mutex g_control_mutex;
HRESULT g_create_texture_result = S_OK;
int g_create_texture_successes = 0;
std::map<UINT, std::pair<UINT, HRESULT>> g_format_support;
std::atomic<std::uint64_t> g_copies{0};
std::atomic<std::uint64_t> g_blits{0};
std::atomic<std::uint64_t> g_shared_opens{0};
std::atomic<std::int64_t> g_live_textures{0};
// Counts devices made so far and does not go down, unlike g_live_textures, which follows
// construction and destruction.
std::atomic<std::uint64_t> g_devices{0};

// Lets a set number of creations through before the chosen failure starts: with E_OUTOFMEMORY and
// 2 successes, two textures are made and the third and later ones fail until the setting changes.
// With a success code set, the count is not touched.
HRESULT NextTextureResult() {
  std::lock_guard lock(g_control_mutex);
  if (SUCCEEDED(g_create_texture_result)) return S_OK;
  if (g_create_texture_successes > 0) {
    --g_create_texture_successes;
    return S_OK;
  }
  return g_create_texture_result;
}

bool KnownFormat(UINT format) {
  return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM ||
         format == DXGI_FORMAT_B8G8R8X8_UNORM || format == DXGI_FORMAT_NV12;
}

// Row pitch and byte count of a tightly packed texture; false for sizes the device refuses.
bool Layout(UINT format, UINT width, UINT height, std::uint32_t* pitch, std::uint64_t* bytes) {
  if (!KnownFormat(format) || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
    return false;
  // NV12 is a full-size luma plane followed by a half-height plane of interleaved U and V, both
  // with the same pitch: 1920x1080 gives a pitch of 1920 and 1920 * 1620 = 3110400 bytes. Even
  // sizes keep both halves whole.
  if (format == DXGI_FORMAT_NV12) {
    if (width % 2 != 0 || height % 2 != 0) return false;  // NV12 textures have even sizes
    *pitch = width;
    *bytes = static_cast<std::uint64_t>(width) * (height + height / 2);
  } else {
    *pitch = width * 4;
    *bytes = static_cast<std::uint64_t>(width) * 4 * height;
  }
  return true;
}

// The memory must be zeroed and unknown to others at this point: the mutex is initialized here
// without any locking.
void InitHeader(TextureHeader* header, const D3D11_TEXTURE2D_DESC& desc, std::uint32_t pitch, std::uint64_t bytes) {
  header->width = desc.Width;
  header->height = desc.Height;
  header->format = desc.Format;
  header->row_pitch = pitch;
  header->bind_flags = desc.BindFlags;
  header->misc_flags = desc.MiscFlags;
  header->data_bytes = bytes;
  pthread_mutexattr_t mutex_attr;
  pthread_mutexattr_init(&mutex_attr);
  // Both attributes are needed because the holder may be another process: shared makes the mutex
  // work across address spaces, and robust reports a holder that died instead of blocking for
  // good.
  pthread_mutexattr_setpshared(&mutex_attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&mutex_attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&header->mutex, &mutex_attr);
  pthread_mutexattr_destroy(&mutex_attr);
  pthread_condattr_t cond_attr;
  pthread_condattr_init(&cond_attr);
  pthread_condattr_setpshared(&cond_attr, PTHREAD_PROCESS_SHARED);
  // AcquireSync computes its deadlines from the monotonic clock, and pthread_cond_timedwait reads
  // them on the clock set here. It also keeps changes of the system time from stretching or
  // cutting waits.
  pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC);
  pthread_cond_init(&header->changed, &cond_attr);
  pthread_condattr_destroy(&cond_attr);
  header->key = 0;
  header->owned = 0;
  header->owner_pid = 0;
  // Last, with release order: a process that sees this value also sees the fields written above.
  header->magic.store(kTextureMagic, std::memory_order_release);
}

void LockHeader(TextureHeader* header) {
  // EOWNERDEAD means the lock was obtained but its former holder died with it. Without marking it
  // consistent, the mutex would become unusable after the next unlock.
  if (pthread_mutex_lock(&header->mutex) == EOWNERDEAD) pthread_mutex_consistent(&header->mutex);
}

// Signal 0 sends nothing and only tests for the process. EPERM still means that it exists, just
// under a user we may not signal.
bool ProcessAlive(std::int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// A texture's memory: process memory, or a view of the section that shared textures live in.
class TextureMemory {
 public:
  static std::shared_ptr<TextureMemory> Local(std::size_t bytes) {
    auto memory = std::shared_ptr<TextureMemory>(new TextureMemory());
    // The trailing parentheses zero the array, so a new texture starts with zero pixels and a zero
    // header. The nothrow form turns a failed allocation into the null that CreateTexture2D
    // reports as E_OUTOFMEMORY.
    memory->local_.reset(new (std::nothrow) std::uint8_t[kHeaderBytes + bytes]());
    if (!memory->local_) return nullptr;
    memory->base_ = memory->local_.get();
    return memory;
  }
  static std::shared_ptr<TextureMemory> NewSection(std::size_t bytes) {
    const std::uint64_t total = kHeaderBytes + bytes;
    // An unnamed section without a file behind it, reachable only through its handles. The 64-bit
    // size is passed as its high and low halves.
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(total >> 32), static_cast<DWORD>(total), nullptr);
    if (!section) return nullptr;
    void* view = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (!view) {
      CloseHandle(section);
      return nullptr;
    }
    auto memory = std::shared_ptr<TextureMemory>(new TextureMemory());
    // Kept for CreateSharedHandle, which duplicates it. Memory from OpenShared has no section
    // handle, so a texture opened from another one cannot be shared onward.
    memory->section_ = section;
    memory->base_ = static_cast<std::uint8_t*>(view);
    memory->view_ = true;
    return memory;
  }
  // The texture behind a shared handle of this process; null when the handle names anything else.
  static std::shared_ptr<TextureMemory> OpenShared(HANDLE handle) {
    std::size_t size = 0;
    void* view = winstub::MapSectionOfHandle(handle, FILE_MAP_WRITE, &size);
    if (!view) return nullptr;
    // From here on the object owns the view: when the checks below fail, its destructor unmaps it.
    // The handle stays with the caller.
    auto memory = std::shared_ptr<TextureMemory>(new TextureMemory());
    memory->base_ = static_cast<std::uint8_t*>(view);
    memory->view_ = true;
    // The size test comes first in the condition below, so a section too small for a header is
    // rejected before a field is read. Layout then recomputes pitch and byte count from format and
    // size, and both must match what the header claims.
    const TextureHeader* header = memory->header();
    std::uint32_t pitch = 0;
    std::uint64_t bytes = 0;
    // The header comes from another process: it must describe a texture that fits the section.
    if (size < kHeaderBytes || header->magic.load(std::memory_order_acquire) != kTextureMagic ||
        !Layout(header->format, header->width, header->height, &pitch, &bytes) || header->row_pitch != pitch ||
        header->data_bytes != bytes || bytes > size - kHeaderBytes)
      return nullptr;
    return memory;
  }
  ~TextureMemory() {
    // Local memory is freed by local_ and must not be unmapped, which is why view_ is kept apart
    // from base_.
    if (view_) UnmapViewOfFile(base_);
    if (section_) CloseHandle(section_);
  }
  TextureHeader* header() const { return reinterpret_cast<TextureHeader*>(base_); }
  std::uint8_t* data() const { return base_ + kHeaderBytes; }
  HANDLE section() const { return section_; }

 private:
  TextureMemory() = default;
  std::unique_ptr<std::uint8_t[]> local_;
  std::uint8_t* base_ = nullptr;
  HANDLE section_ = nullptr;
  bool view_ = false;
};

class Device;

class Texture final
    : public com::Implements<Texture, ID3D11Texture2D, IDXGIResource1, IDXGIKeyedMutex, IDXGISurface> {
 public:
  Texture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc, std::shared_ptr<TextureMemory> memory)
      : device_(device), desc_(desc), memory_(std::move(memory)) {
    // The texture keeps its device alive, so GetDevice can hand it out at any time in the
    // texture's life.
    device_->AddRef();
    ++g_live_textures;
  }
  ~Texture() {
    memory_.reset();
    device_->Release();
    --g_live_textures;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // The class implements the keyed mutex for all textures, but only those created with the flag
    // may show it, so that callers can probe for it.
    if (riid == IID_IDXGIKeyedMutex && !HasKeyedMutex()) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Implements::QueryInterface(riid, ppv);
  }

  // ID3D11DeviceChild / IDXGIDeviceSubObject
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
    if (!ppDevice) return;
    device_->AddRef();
    *ppDevice = device_;
  }
  // The device is reached through its own QueryInterface, so a caller can ask for its DXGI side;
  // Direct2D compares that pointer to tell whether a surface belongs to its device.
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** ppDevice) override {
    return device_->QueryInterface(riid, ppDevice);
  }
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override {
    return device_->QueryInterface(riid, ppParent);
  }
  // ID3D11Resource
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
    if (dimension) *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  // ID3D11Texture2D
  void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override {
    if (pDesc) *pDesc = desc_;
  }
  // IDXGISurface
  HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SURFACE_DESC* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    *pDesc = DXGI_SURFACE_DESC{desc_.Width, desc_.Height, desc_.Format, desc_.SampleDesc};
    return S_OK;
  }
  // IDXGIResource
  HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* pSharedHandle) override {
    if (pSharedHandle) *pSharedHandle = nullptr;
    return DXGI_ERROR_INVALID_CALL;  // only NT handles are made here
  }
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD dwAccess, LPCWSTR lpName,
                                               HANDLE* pHandle) override {
    if (!pHandle) return E_INVALIDARG;
    *pHandle = nullptr;
    // The texture must have been created for NT handles and own its section.
    if (!(desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) || !memory_->section()) return E_INVALIDARG;
    if (lpName && *lpName) return E_NOTIMPL;  // shared resources have no names here
    // Write access includes read, and other bits are ignored. If neither sharing right was asked
    // for, the call fails below instead of making a handle without access.
    DWORD access = 0;
    if (dwAccess & DXGI_SHARED_RESOURCE_READ) access |= FILE_MAP_READ;
    if (dwAccess & DXGI_SHARED_RESOURCE_WRITE) access |= FILE_MAP_READ | FILE_MAP_WRITE;
    if (access == 0) return E_INVALIDARG;
    HANDLE handle = nullptr;
    // Each call makes a separate handle that the caller has to close; it stays valid after the
    // texture is gone.
    if (!DuplicateHandle(GetCurrentProcess(), memory_->section(), GetCurrentProcess(), &handle, access, FALSE, 0))
      return HRESULT_FROM_WIN32(GetLastError());
    *pHandle = handle;
    return S_OK;
  }
  // IDXGIKeyedMutex
  HRESULT STDMETHODCALLTYPE AcquireSync(UINT64 Key, DWORD dwMilliseconds) override {
    TextureHeader* header = memory_->header();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const bool infinite = dwMilliseconds == INFINITE;
    if (!infinite) AddMilliseconds(&deadline, dwMilliseconds);
    LockHeader(header);
    for (;;) {
      // A holder that died gives the texture up with the key it was acquired with.
      if (header->owned && !ProcessAlive(header->owner_pid)) header->owned = 0;
      if (!header->owned && header->key == Key) break;
      // Short slices, so that a holder's death is noticed without a wake-up.
      timespec slice{};
      clock_gettime(CLOCK_MONOTONIC, &slice);
      AddMilliseconds(&slice, 50);
      // The last slice is cut to the deadline: a timeout of 120 ms waits at most 50, 50 and 20 ms.
      // A timeout of 0 tests the state once and returns almost at once.
      if (!infinite && Later(slice, deadline)) slice = deadline;
      const int rc = pthread_cond_timedwait(&header->changed, &header->mutex, &slice);
      // The wait takes the mutex again on return, so it can meet a dead holder just as LockHeader
      // does.
      if (rc == EOWNERDEAD) pthread_mutex_consistent(&header->mutex);
      // ETIMEDOUT may only mean the end of a slice, so the real deadline is checked too. The state
      // is tested once more before giving up, because a release may have arrived just as the wait
      // ended.
      if (!infinite && rc == ETIMEDOUT && !Later(deadline, Now())) {
        if (!header->owned && header->key == Key) break;
        pthread_mutex_unlock(&header->mutex);
        // WAIT_TIMEOUT is a positive number and so passes SUCCEEDED: callers have to compare for
        // it instead of testing FAILED.
        return static_cast<HRESULT>(WAIT_TIMEOUT);
      }
    }
    // The key is left as it is while owned, so that if this process dies, the next waiter for the
    // same key can take over.
    header->owned = 1;
    header->owner_pid = getpid();
    pthread_mutex_unlock(&header->mutex);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseSync(UINT64 Key) override {
    TextureHeader* header = memory_->header();
    LockHeader(header);
    // Refused when nobody holds the texture or another process does, so the key cannot be changed
    // under a holder.
    if (!header->owned || header->owner_pid != getpid()) {
      pthread_mutex_unlock(&header->mutex);
      return DXGI_ERROR_INVALID_CALL;
    }
    header->owned = 0;
    header->key = Key;
    // Wakes all waiters, since they may wait for different keys; waking a single one could pick a
    // waiter whose key does not match and leave the right one asleep until its slice ends.
    pthread_cond_broadcast(&header->changed);
    pthread_mutex_unlock(&header->mutex);
    return S_OK;
  }

  const D3D11_TEXTURE2D_DESC& desc() const { return desc_; }
  std::uint8_t* data() const { return memory_->data(); }
  std::uint32_t pitch() const { return memory_->header()->row_pitch; }
  std::uint64_t bytes() const { return memory_->header()->data_bytes; }
  bool HasKeyedMutex() const { return (desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) != 0; }

 private:
  static void AddMilliseconds(timespec* t, DWORD ms) {
    t->tv_sec += ms / 1000;
    t->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough: both parts are below a second. 0.98 s plus 50 ms gives 1030000000 ns,
    // which becomes 1 s and 30000000 ns.
    if (t->tv_nsec >= 1000000000L) {
      ++t->tv_sec;
      t->tv_nsec -= 1000000000L;
    }
  }
  static timespec Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
  }
  static bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
  }

  ID3D11Device* const device_;
  const D3D11_TEXTURE2D_DESC desc_;
  std::shared_ptr<TextureMemory> memory_;
};

// Null for a null pointer and for resources of any other class; the callers check for that.
Texture* AsTexture(ID3D11Resource* resource) { return dynamic_cast<Texture*>(resource); }

// --- Video processing ------------------------------------------------------------------------

bool SupportedByProcessor(UINT format) {
  return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_NV12 ||
         format == DXGI_FORMAT_R8G8B8A8_UNORM;
}

class ProcessorEnumerator final : public com::Implements<ProcessorEnumerator, ID3D11VideoProcessorEnumerator> {
 public:
  ProcessorEnumerator(ID3D11Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc)
      : device_(device), desc_(desc) {
    device_->AddRef();
  }
  ~ProcessorEnumerator() { device_->Release(); }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
    if (!ppDevice) return;
    device_->AddRef();
    *ppDevice = device_;
  }
  HRESULT STDMETHODCALLTYPE GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) override {
    if (!pDesc) return E_INVALIDARG;
    *pDesc = desc_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT Format, UINT* pFlags) override {
    if (!pFlags) return E_INVALIDARG;
    {
      // The lock covers only the table lookup. An entry set by the testing functions replaces both
      // the flags and the result, so a failure can be simulated per format.
      std::lock_guard lock(g_control_mutex);
      auto it = g_format_support.find(Format);
      if (it != g_format_support.end()) {
        *pFlags = it->second.first;
        return it->second.second;
      }
    }
    *pFlags = SupportedByProcessor(Format)
                  ? D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT | D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT
                  : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS* pCaps) override {
    if (!pCaps) return E_INVALIDARG;
    *pCaps = D3D11_VIDEO_PROCESSOR_CAPS{};
    // One conversion group matches CreateVideoProcessor, which accepts only index 0, and one
    // stream matches VideoProcessorBlt, which refuses more.
    pCaps->RateConversionCapsCount = 1;
    pCaps->MaxInputStreams = 1;
    pCaps->MaxStreamStates = 1;
    return S_OK;
  }

 private:
  ID3D11Device* const device_;
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

class VideoProcessor final : public com::Implements<VideoProcessor, ID3D11VideoProcessor> {
 public:
  VideoProcessor(ID3D11Device* device, const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& desc) : device_(device), desc_(desc) {
    device_->AddRef();
    // Starting values only: Blt reads a rectangle when its enabled flag is set, and setting the
    // flag requires passing a new rectangle. Until then the whole texture is used.
    source_ = RECT{0, 0, static_cast<LONG>(desc.InputWidth), static_cast<LONG>(desc.InputHeight)};
    dest_ = target_ = RECT{0, 0, static_cast<LONG>(desc.OutputWidth), static_cast<LONG>(desc.OutputHeight)};
  }
  ~VideoProcessor() { device_->Release(); }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
    if (!ppDevice) return;
    device_->AddRef();
    *ppDevice = device_;
  }
  void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc) override {
    if (pDesc) *pDesc = desc_;
  }

  // Guards the rectangles and flags below. The context's setters and VideoProcessorBlt lock it, so
  // a Blt does not see a half-written rectangle.
  std::mutex mutex;
  RECT source_{}, dest_{}, target_{};
  bool source_enabled_ = false, dest_enabled_ = false, target_enabled_ = false;

 private:
  ID3D11Device* const device_;
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc_;
};

template <class Interface, class Desc>
class View final : public com::Implements<View<Interface, Desc>, Interface> {
 public:
  View(ID3D11Device* device, Texture* texture, const Desc& desc) : device_(device), texture_(texture), desc_(desc) {
    device_->AddRef();
    // Keeps the pixels alive for as long as the view exists, so VideoProcessorBlt can use
    // texture() without taking a reference.
    texture_->AddRef();
  }
  ~View() {
    texture_->Release();
    device_->Release();
  }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override {
    if (!ppDevice) return;
    device_->AddRef();
    *ppDevice = device_;
  }
  void STDMETHODCALLTYPE GetDesc(Desc* pDesc) override {
    if (pDesc) *pDesc = desc_;
  }
  Texture* texture() const { return texture_; }

 private:
  ID3D11Device* const device_;
  Texture* const texture_;
  const Desc desc_;
};
using InputView = View<ID3D11VideoProcessorInputView, D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC>;
using OutputView = View<ID3D11VideoProcessorOutputView, D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC>;

// Also rejects empty and inverted rectangles. The sign tests come first, so the casts to UINT see
// only positive numbers.
bool ValidRect(const RECT& r, UINT width, UINT height) {
  return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && static_cast<UINT>(r.right) <= width &&
         static_cast<UINT>(r.bottom) <= height;
}


// BGRA pixels of a rectangle of the texture (R8G8B8A8 is swapped into BGRA).
std::vector<std::uint8_t> ReadArgb(const Texture& t, const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  const UINT format = t.desc().Format;
  if (format == DXGI_FORMAT_NV12) {
    // Chroma of NV12 is sampled at even positions: the rectangle starts on an even pixel.
    const int left = r.left & ~1, top = r.top & ~1;
    const std::uint8_t* y = t.data() + static_cast<std::size_t>(top) * t.pitch() + left;
    // The chroma plane starts after Height luma rows; one of its rows serves two luma rows, and a
    // U and V pair spans two pixels, so the column offset is the same as for luma. At 1920x1080
    // with left 100 and top 50 the offset is 1080 * 1920 + 25 * 1920 + 100 = 2121700.
    const std::uint8_t* uv =
        t.data() + static_cast<std::size_t>(t.desc().Height) * t.pitch() + static_cast<std::size_t>(top / 2) * t.pitch() + left;
    libyuv::NV12ToARGB(y, t.pitch(), uv, t.pitch(), out.data(), w * 4, w, h);
  } else {
    const std::uint8_t* src = t.data() + static_cast<std::size_t>(r.top) * t.pitch() + static_cast<std::size_t>(r.left) * 4;
    if (format == DXGI_FORMAT_R8G8B8A8_UNORM) {
      libyuv::ABGRToARGB(src, t.pitch(), out.data(), w * 4, w, h);
    } else {
      libyuv::ARGBCopy(src, t.pitch(), out.data(), w * 4, w, h);
    }
  }
  return out;
}

// Converts and scales the source rectangle of `in` onto the destination rectangle of `out`.
void Blit(const Texture& in, const RECT& src, Texture& out, const RECT& dst) {
  const int sw = src.right - src.left, sh = src.bottom - src.top;
  const int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  const UINT out_format = out.desc().Format;
  // The direct way scales the planes without a trip through RGB, which would cost time and
  // rounding. It needs even corners, because a U and V pair covers a 2x2 block; odd corners take
  // the general way below.
  if (in.desc().Format == DXGI_FORMAT_NV12 && out_format == DXGI_FORMAT_NV12 && src.left % 2 == 0 &&
      src.top % 2 == 0 && dst.left % 2 == 0 && dst.top % 2 == 0) {
    const std::uint8_t* sy = in.data() + static_cast<std::size_t>(src.top) * in.pitch() + src.left;
    const std::uint8_t* suv = in.data() + static_cast<std::size_t>(in.desc().Height) * in.pitch() +
                              static_cast<std::size_t>(src.top / 2) * in.pitch() + src.left;
    std::uint8_t* dy = out.data() + static_cast<std::size_t>(dst.top) * out.pitch() + dst.left;
    std::uint8_t* duv = out.data() + static_cast<std::size_t>(out.desc().Height) * out.pitch() +
                        static_cast<std::size_t>(dst.top / 2) * out.pitch() + dst.left;
    libyuv::NV12Scale(sy, in.pitch(), suv, in.pitch(), sw, sh, dy, out.pitch(), duv, out.pitch(), dw, dh,
                      libyuv::kFilterBilinear);
    return;
  }
  // The general way uses BGRA as the middle step: read, scale if the sizes differ, then write in
  // the target's format.
  std::vector<std::uint8_t> argb = ReadArgb(in, src);
  std::vector<std::uint8_t> scaled;
  // Points into argb or scaled, both of which live until the function ends.
  const std::uint8_t* pixels = argb.data();
  if (sw != dw || sh != dh) {
    scaled.resize(static_cast<std::size_t>(dw) * dh * 4);
    libyuv::ARGBScale(argb.data(), sw * 4, sw, sh, scaled.data(), dw * 4, dw, dh, libyuv::kFilterBilinear);
    pixels = scaled.data();
  }
  if (out_format == DXGI_FORMAT_NV12) {
    // Chroma is written in whole 2x2 blocks, so the corner is rounded down to even and the size to
    // even: left 3 with width 101 writes 100 columns from column 2.
    const int left = dst.left & ~1, top = dst.top & ~1;
    std::uint8_t* dy = out.data() + static_cast<std::size_t>(top) * out.pitch() + left;
    std::uint8_t* duv = out.data() + static_cast<std::size_t>(out.desc().Height) * out.pitch() +
                        static_cast<std::size_t>(top / 2) * out.pitch() + left;
    libyuv::ARGBToNV12(pixels, dw * 4, dy, out.pitch(), duv, out.pitch(), dw & ~1, dh & ~1);
  } else {
    std::uint8_t* d = out.data() + static_cast<std::size_t>(dst.top) * out.pitch() + static_cast<std::size_t>(dst.left) * 4;
    if (out_format == DXGI_FORMAT_R8G8B8A8_UNORM) {
      libyuv::ARGBToABGR(pixels, dw * 4, d, out.pitch(), dw, dh);
    } else {
      libyuv::ARGBCopy(pixels, dw * 4, d, out.pitch(), dw, dh);
    }
  }
}

class Context final : public com::Implements<Context, ID3D11DeviceContext, ID3D11VideoContext> {
 public:
  explicit Context(Device* device);
  ~Context();

  void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
  // A reference unless the count already reached zero.
  bool TryAddRef() {
    ULONG count = ref_count_.load();
    while (count != 0) {
      if (ref_count_.compare_exchange_weak(count, count + 1)) return true;
    }
    return false;
  }

  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDst, ID3D11Resource* pSrc) override {
    Texture* dst = AsTexture(pDst);
    Texture* src = AsTexture(pSrc);
    // The method has no result, so mismatched, foreign or identical resources are skipped
    // silently. Only copies that took place are counted.
    if (!dst || !src || dst == src) return;
    const D3D11_TEXTURE2D_DESC& a = dst->desc();
    const D3D11_TEXTURE2D_DESC& b = src->desc();
    if (a.Width != b.Width || a.Height != b.Height || a.Format != b.Format || dst->bytes() != src->bytes()) return;
    // One memcpy covers all planes, since equal size and format give the same pitch and layout on
    // both sides.
    std::memcpy(dst->data(), src->data(), static_cast<std::size_t>(dst->bytes()));
    ++g_copies;
  }
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT,
                                D3D11_MAPPED_SUBRESOURCE* pMapped) override {
    // Cleared first, so that a failed call leaves no stale pointer with the caller.
    if (pMapped) *pMapped = D3D11_MAPPED_SUBRESOURCE{};
    Texture* texture = AsTexture(pResource);
    if (!texture || !pMapped || Subresource != 0) return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& desc = texture->desc();
    const bool reads = MapType == D3D11_MAP_READ || MapType == D3D11_MAP_READ_WRITE;
    const bool writes = MapType != D3D11_MAP_READ;
    // Staging textures take plain reads and writes, dynamic ones only discard or no-overwrite, and
    // others cannot be mapped. The CPU access flags given at creation must allow the direction as
    // well.
    if (desc.Usage == D3D11_USAGE_STAGING) {
      if (MapType == D3D11_MAP_WRITE_DISCARD || MapType == D3D11_MAP_WRITE_NO_OVERWRITE) return E_INVALIDARG;
    } else if (desc.Usage == D3D11_USAGE_DYNAMIC) {
      if (MapType != D3D11_MAP_WRITE_DISCARD && MapType != D3D11_MAP_WRITE_NO_OVERWRITE) return E_INVALIDARG;
    } else {
      return E_INVALIDARG;
    }
    if ((reads && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) ||
        (writes && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)))
      return E_INVALIDARG;
    // The pointer leads straight into the texture's memory, so writes take effect at once and
    // Unmap has nothing to do. It is valid only while the texture lives.
    pMapped->pData = texture->data();
    pMapped->RowPitch = texture->pitch();
    pMapped->DepthPitch = static_cast<UINT>(texture->bytes());
    return S_OK;
  }
  void STDMETHODCALLTYPE Unmap(ID3D11Resource*, UINT) override {}
  void STDMETHODCALLTYPE ClearState() override {}
  void STDMETHODCALLTYPE Flush() override {}

  // ID3D11VideoContext
  void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* p, BOOL Enable,
                                                           const RECT* pRect) override {
    if (auto* processor = dynamic_cast<VideoProcessor*>(p)) {
      std::lock_guard lock(processor->mutex);
      // Enabling without a rectangle counts as disabling, so an enabled flag implies that a
      // rectangle was stored.
      processor->target_enabled_ = Enable && pRect;
      if (pRect) processor->target_ = *pRect;
    }
  }
  void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor*, UINT,
                                                            D3D11_VIDEO_FRAME_FORMAT) override {}
  void STDMETHODCALLTYPE VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor*, UINT,
                                                           D3D11_VIDEO_PROCESSOR_OUTPUT_RATE, BOOL,
                                                           const DXGI_RATIONAL*) override {}
  void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* p, UINT StreamIndex, BOOL Enable,
                                                           const RECT* pRect) override {
    auto* processor = dynamic_cast<VideoProcessor*>(p);
    if (!processor || StreamIndex != 0) return;
    std::lock_guard lock(processor->mutex);
    processor->source_enabled_ = Enable && pRect;
    if (pRect) processor->source_ = *pRect;
  }
  void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* p, UINT StreamIndex, BOOL Enable,
                                                         const RECT* pRect) override {
    auto* processor = dynamic_cast<VideoProcessor*>(p);
    if (!processor || StreamIndex != 0) return;
    std::lock_guard lock(processor->mutex);
    processor->dest_enabled_ = Enable && pRect;
    if (pRect) processor->dest_ = *pRect;
  }
  HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* p, ID3D11VideoProcessorOutputView* pView,
                                              UINT, UINT StreamCount,
                                              const D3D11_VIDEO_PROCESSOR_STREAM* pStreams) override {
    auto* processor = dynamic_cast<VideoProcessor*>(p);
    auto* output = dynamic_cast<OutputView*>(pView);
    if (!processor || !output || StreamCount == 0 || !pStreams) return E_INVALIDARG;
    if (StreamCount > 1) return E_INVALIDARG;
    // A disabled stream succeeds without touching the output, and it is not counted as a blit.
    if (!pStreams[0].Enable) return S_OK;
    auto* input = dynamic_cast<InputView*>(pStreams[0].pInputSurface);
    if (!input) return E_INVALIDARG;
    Texture& in = *input->texture();
    Texture& out = *output->texture();
    RECT src, dst, target;
    {
      // The rectangles are copied under the lock and the pixel work runs outside it, so a long
      // conversion does not hold up the setters.
      std::lock_guard lock(processor->mutex);
      src = processor->source_enabled_ ? processor->source_
                                       : RECT{0, 0, static_cast<LONG>(in.desc().Width), static_cast<LONG>(in.desc().Height)};
      target = processor->target_enabled_
                   ? processor->target_
                   : RECT{0, 0, static_cast<LONG>(out.desc().Width), static_cast<LONG>(out.desc().Height)};
      // Without a destination rectangle the picture fills the target rectangle, or the whole
      // output texture when that is not set either.
      dst = processor->dest_enabled_ ? processor->dest_ : target;
    }
    // Blit computes raw pointers from these rectangles without further checks, so both must lie
    // inside their textures.
    if (!ValidRect(src, in.desc().Width, in.desc().Height) || !ValidRect(dst, out.desc().Width, out.desc().Height))
      return E_INVALIDARG;
    if (!SupportedByProcessor(in.desc().Format) || !SupportedByProcessor(out.desc().Format)) return E_INVALIDARG;
    Blit(in, src, out, dst);
    ++g_blits;
    return S_OK;
  }

 private:
  Device* const device_;
};

std::mutex g_devices_mutex;
std::set<Device*>& LiveDevices() {
  // Allocated once and not freed, so a device released late during process exit can still take
  // itself out of the set.
  static auto* devices = new std::set<Device*>;
  return *devices;
}

class Device final
    : public com::Implements<Device, ID3D11Device1, IDXGIDevice, ID3D10Multithread, ID3D11VideoDevice> {
 public:
  Device(IDXGIAdapter* adapter, UINT flags, D3D_FEATURE_LEVEL level)
      : adapter_(adapter), flags_(flags), level_(level) {
    adapter_->AddRef();
    ++g_devices;
    std::lock_guard lock(g_devices_mutex);
    LiveDevices().insert(this);
  }
  // The device leaves the set under the lock before its members go, so RemoveDevices cannot reach
  // one whose destruction has got further than this.
  ~Device() {
    {
      std::lock_guard lock(g_devices_mutex);
      LiveDevices().erase(this);
    }
    adapter_->Release();
  }
  void Remove(HRESULT reason) { removed_ = reason; }

  // ID3D11Device
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitial,
                                            ID3D11Texture2D** ppTexture) override {
    if (ppTexture) *ppTexture = nullptr;
    if (!pDesc || !ppTexture) return E_INVALIDARG;
    D3D11_TEXTURE2D_DESC desc = *pDesc;
    // Zero is accepted and stored as 1, so GetDesc reports one level; more than one is refused
    // below.
    if (desc.MipLevels == 0) desc.MipLevels = 1;
    std::uint32_t pitch = 0;
    std::uint64_t bytes = 0;
    if (desc.MipLevels != 1 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1 ||
        !Layout(desc.Format, desc.Width, desc.Height, &pitch, &bytes))
      return E_INVALIDARG;
    const UINT shared = desc.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX |
                                          D3D11_RESOURCE_MISC_SHARED_NTHANDLE);
    // Shared textures must have default usage, which together with the check on CPU access below
    // rules out mapping them.
    if (shared && desc.Usage != D3D11_USAGE_DEFAULT) return E_INVALIDARG;
    if ((desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) &&
        !(desc.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)))
      return E_INVALIDARG;
    if (desc.Usage == D3D11_USAGE_STAGING && desc.BindFlags != 0) return E_INVALIDARG;
    if (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0) return E_INVALIDARG;
    // Asked only after the arguments passed, so an invalid call does not use up one of the
    // successes set for a test.
    const HRESULT injected = NextTextureResult();
    if (FAILED(injected)) return injected;
    std::shared_ptr<TextureMemory> memory =
        shared ? TextureMemory::NewSection(static_cast<std::size_t>(bytes)) : TextureMemory::Local(static_cast<std::size_t>(bytes));
    if (!memory) return E_OUTOFMEMORY;
    InitHeader(memory->header(), desc, pitch, bytes);
    if (pInitial && pInitial->pSysMem) {
      // Counts the rows of all planes: a 1080-line NV12 texture has 1620. The source advances by
      // the caller's SysMemPitch, which may be wider than the row that is copied.
      const UINT rows = static_cast<UINT>(bytes / pitch);
      for (UINT row = 0; row < rows; ++row)
        std::memcpy(memory->data() + static_cast<std::size_t>(row) * pitch,
                    static_cast<const std::uint8_t*>(pInitial->pSysMem) + static_cast<std::size_t>(row) * pInitial->SysMemPitch,
                    pitch);
    }
    auto* texture = com::MakeObject<Texture>(static_cast<ID3D11Device1*>(this), desc, std::move(memory));
    if (!texture) return E_OUTOFMEMORY;
    *ppTexture = texture;
    return S_OK;
  }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppContext) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return removed_; }
  // ID3D11Device1
  HRESULT STDMETHODCALLTYPE OpenSharedResource1(HANDLE hResource, REFIID riid, void** ppResource) override {
    // Opens a handle made by CreateSharedHandle as a new texture object of this device. Both
    // objects then work on the same pixels and the same keyed mutex.
    if (ppResource) *ppResource = nullptr;
    if (!ppResource || !hResource) return E_INVALIDARG;
    std::shared_ptr<TextureMemory> memory = TextureMemory::OpenShared(hResource);
    if (!memory) return E_INVALIDARG;
    const TextureHeader* header = memory->header();
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = header->width;
    desc.Height = header->height;
    // The values not stored in the header are the only ones that CreateTexture2D lets a shared
    // texture have: one level, one slice, one sample and default usage.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = static_cast<DXGI_FORMAT>(header->format);
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = header->bind_flags;
    desc.MiscFlags = header->misc_flags;
    auto* texture = com::MakeObject<Texture>(static_cast<ID3D11Device1*>(this), desc, std::move(memory));
    if (!texture) return E_OUTOFMEMORY;
    // The caller's reference comes from QueryInterface; dropping the first one destroys the
    // texture again if riid is not supported.
    const HRESULT hr = texture->QueryInterface(riid, ppResource);
    texture->Release();
    if (SUCCEEDED(hr)) ++g_shared_opens;
    return hr;
  }
  // IDXGIObject / IDXGIDevice
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** ppParent) override {
    return adapter_->QueryInterface(riid, ppParent);
  }
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** pAdapter) override {
    if (!pAdapter) return E_INVALIDARG;
    adapter_->AddRef();
    *pAdapter = adapter_;
    return S_OK;
  }
  // ID3D10Multithread
  void STDMETHODCALLTYPE Enter() override { lock_.lock(); }
  void STDMETHODCALLTYPE Leave() override { lock_.unlock(); }
  // Returns the previous setting, exchanged in one atomic step.
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) override { return protected_.exchange(protect); }
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override { return protected_; }
  // ID3D11VideoDevice
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* pEnum, UINT index,
                                                 ID3D11VideoProcessor** ppProcessor) override {
    if (ppProcessor) *ppProcessor = nullptr;
    auto* enumerator = dynamic_cast<ProcessorEnumerator*>(pEnum);
    // Accepts only enumerators of this implementation, since the content description is read from
    // the object.
    if (!enumerator || !ppProcessor || index != 0) return E_INVALIDARG;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC desc{};
    enumerator->GetVideoProcessorContentDesc(&desc);
    auto* processor = com::MakeObject<VideoProcessor>(static_cast<ID3D11Device1*>(this), desc);
    if (!processor) return E_OUTOFMEMORY;
    *ppProcessor = processor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                                          const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* pDesc,
                                                          ID3D11VideoProcessorInputView** ppView) override {
    if (ppView) *ppView = nullptr;
    Texture* texture = AsTexture(pResource);
    if (!texture || !pEnum || !pDesc || !ppView || pDesc->ViewDimension != D3D11_VPIV_DIMENSION_TEXTURE2D ||
        !SupportedByProcessor(texture->desc().Format))
      return E_INVALIDARG;
    auto* view = com::MakeObject<InputView>(static_cast<ID3D11Device1*>(this), texture, *pDesc);
    if (!view) return E_OUTOFMEMORY;
    *ppView = view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource* pResource, ID3D11VideoProcessorEnumerator* pEnum,
                                                           const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* pDesc,
                                                           ID3D11VideoProcessorOutputView** ppView) override {
    if (ppView) *ppView = nullptr;
    Texture* texture = AsTexture(pResource);
    // The output is written to, so unlike an input it must have been created as a render target.
    if (!texture || !pEnum || !pDesc || !ppView || pDesc->ViewDimension != D3D11_VPOV_DIMENSION_TEXTURE2D ||
        !SupportedByProcessor(texture->desc().Format) || !(texture->desc().BindFlags & D3D11_BIND_RENDER_TARGET))
      return E_INVALIDARG;
    auto* view = com::MakeObject<OutputView>(static_cast<ID3D11Device1*>(this), texture, *pDesc);
    if (!view) return E_OUTOFMEMORY;
    *ppView = view;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* pDesc,
                                                           ID3D11VideoProcessorEnumerator** ppEnum) override {
    if (ppEnum) *ppEnum = nullptr;
    if (!pDesc || !ppEnum || pDesc->InputWidth == 0 || pDesc->InputHeight == 0 || pDesc->OutputWidth == 0 ||
        pDesc->OutputHeight == 0 || pDesc->InputWidth > kMaxDimension || pDesc->InputHeight > kMaxDimension ||
        pDesc->OutputWidth > kMaxDimension || pDesc->OutputHeight > kMaxDimension)
      return E_INVALIDARG;
    auto* enumerator = com::MakeObject<ProcessorEnumerator>(static_cast<ID3D11Device1*>(this), *pDesc);
    if (!enumerator) return E_OUTOFMEMORY;
    *ppEnum = enumerator;
    return S_OK;
  }

  std::mutex context_mutex;
  // Not counted: the context holds a reference to the device, and one in the other direction would
  // keep both alive for good. Guarded by context_mutex.
  Context* context = nullptr;  // the immediate context while it has references

 private:
  IDXGIAdapter* const adapter_;
  const UINT flags_;
  const D3D_FEATURE_LEVEL level_;
  // Recursive, so a thread may nest Enter calls as long as each has its Leave.
  std::recursive_mutex lock_;
  std::atomic<BOOL> protected_{FALSE};
  std::atomic<HRESULT> removed_{S_OK};
};

Context::Context(Device* device) : device_(device) { static_cast<ID3D11Device1*>(device_)->AddRef(); }

Context::~Context() {
  {
    std::lock_guard lock(device_->context_mutex);
    // While this context was on its way out, GetImmediateContext may have stored a successor,
    // which must not be cleared.
    if (device_->context == this) device_->context = nullptr;
  }
  // Outside the locked block on purpose: this may be the last reference, and it would destroy the
  // device together with a mutex still held.
  static_cast<ID3D11Device1*>(device_)->Release();
}

void Context::GetDevice(ID3D11Device** ppDevice) {
  if (!ppDevice) return;
  static_cast<ID3D11Device1*>(device_)->AddRef();
  *ppDevice = static_cast<ID3D11Device1*>(device_);
}

void Device::GetImmediateContext(ID3D11DeviceContext** ppContext) {
  if (!ppContext) return;
  *ppContext = nullptr;
  std::lock_guard lock(context_mutex);
  // A context whose count reached zero is being destroyed: a new one takes its place.
  if (context && context->TryAddRef()) {
    *ppContext = context;
    return;
  }
  // If the allocation fails, both the stored pointer and the caller's are null, and the next call
  // tries again.
  context = com::MakeObject<Context>(this);
  *ppContext = context;
}

}  // namespace

namespace testing {

void SetCreateDeviceResult(HRESULT result) { g_create_device_result = result; }

// Takes effect for textures created from now on; existing ones are not affected. See
// NextTextureResult for how the count is used up.
void SetCreateTextureResult(HRESULT result, int successes) {
  std::lock_guard lock(g_control_mutex);
  g_create_texture_result = result;
  g_create_texture_successes = successes;
}

void SetVideoProcessorFormatSupport(DXGI_FORMAT format, UINT flags, HRESULT result) {
  std::lock_guard lock(g_control_mutex);
  g_format_support[format] = {flags, result};
}

// Marks the devices that exist now; devices created later start out working. The lock keeps each
// pointer valid during the loop, because a device must take it to leave the set.
void RemoveDevices(HRESULT reason) {
  std::lock_guard lock(g_devices_mutex);
  for (Device* device : LiveDevices()) device->Remove(reason);
}

// Ends the simulated failures. Counters keep running, so tests should compare differences, and
// devices already marked as removed stay so.
void ResetD3D11() {
  g_create_device_result = S_OK;
  std::lock_guard lock(g_control_mutex);
  g_create_texture_result = S_OK;
  g_create_texture_successes = 0;
  g_format_support.clear();
}

D3D11Counters GetD3D11Counters() {
  D3D11Counters counters;
  counters.copies = g_copies;
  counters.blits = g_blits;
  counters.shared_opens = g_shared_opens;
  counters.live_textures = g_live_textures;
  counters.devices = g_devices;
  return counters;
}

}  // namespace testing

// Fills in a raw view of the pixels for Direct2D. The pointer is valid only while the caller keeps
// the texture, since no reference is retained. False for null and for objects that are not
// textures of this implementation; pixels may be null when only that answer is wanted.
bool PixelsOf(IUnknown* texture, TexturePixels* pixels) {
  ID3D11Texture2D* interface_pointer = nullptr;
  if (!texture || FAILED(texture->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&interface_pointer))))
    return false;
  Texture* t = dynamic_cast<Texture*>(interface_pointer);
  if (t && pixels) {
    *pixels = TexturePixels{t->data(), t->pitch(), t->desc().Width, t->desc().Height, t->desc().Format};
  }
  interface_pointer->Release();  // the caller holds the texture
  return t != nullptr;
}

}  // namespace orvik::dx

extern "C" HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE, UINT Flags,
                                     const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT,
                                     ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                     ID3D11DeviceContext** ppImmediateContext) {
  using namespace orvik::dx;
  // Cleared before the checks, so that the error returns below leave null in both.
  if (ppDevice) *ppDevice = nullptr;
  if (ppImmediateContext) *ppImmediateContext = nullptr;
  // An adapter goes with the unknown driver type, no adapter with a hardware or WARP one.
  if ((pAdapter && DriverType != D3D_DRIVER_TYPE_UNKNOWN) ||
      (!pAdapter && DriverType != D3D_DRIVER_TYPE_HARDWARE && DriverType != D3D_DRIVER_TYPE_WARP))
    return E_INVALIDARG;
  const HRESULT injected = g_create_device_result.load();
  if (FAILED(injected)) return injected;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
  if (pFeatureLevels && FeatureLevels > 0) {
    level = pFeatureLevels[0];  // every level is supported: the first one asked for is given
  }
  IDXGIAdapter* adapter = pAdapter;
  // Set only when the adapter is obtained here; this reference is ours to release, while pAdapter
  // stays the caller's.
  IDXGIAdapter* default_adapter = nullptr;
  if (!adapter && DriverType == D3D_DRIVER_TYPE_WARP) {
    default_adapter = MakeSoftwareAdapter();
    if (!default_adapter) return E_OUTOFMEMORY;
    adapter = default_adapter;
  } else if (!adapter) {
    IDXGIFactory1* factory = nullptr;
    HRESULT hr = CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    IDXGIAdapter1* first = nullptr;
    hr = factory->EnumAdapters1(0, &first);
    factory->Release();
    if (FAILED(hr)) return DXGI_ERROR_UNSUPPORTED;  // no hardware adapter on this machine
    default_adapter = first;
    adapter = first;
  } else if (!AdapterSpecOf(adapter)) {
    return E_INVALIDARG;
  }
  if (!ppDevice && !ppImmediateContext) {
    if (default_adapter) default_adapter->Release();
    if (pFeatureLevel) *pFeatureLevel = level;
    // With neither output asked for, the call only tests whether a device could be made and which
    // level it would have; S_FALSE tells this apart from a real creation.
    return S_FALSE;
  }
  auto* device = orvik::com::MakeObject<Device>(adapter, Flags, level);
  // The device has taken its own reference by now. Releasing before the null check also covers a
  // failed allocation.
  if (default_adapter) default_adapter->Release();
  if (!device) return E_OUTOFMEMORY;
  if (pFeatureLevel) *pFeatureLevel = level;
  if (ppImmediateContext) device->GetImmediateContext(ppImmediateContext);
  if (ppDevice) {
    *ppDevice = static_cast<ID3D11Device1*>(device);
  } else {
    // With only the context asked for, the device lives on through the context's reference. The
    // context must therefore be fetched before this release, or the device would be destroyed
    // first.
    static_cast<ID3D11Device1*>(device)->Release();
  }
  return S_OK;
}
