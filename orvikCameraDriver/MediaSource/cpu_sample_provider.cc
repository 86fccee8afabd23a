/*
 * Turns the producer's shared-memory NV12 frames into media samples on the CPU. GetSample takes a
 * record from the dispatcher's queue, AcceptFrame checks it, and WriteFrame maps its section and
 * copies, converts or scales the planes into the locked sample buffer. The accepted frame's buffer
 * stays with this provider until a later frame replaces it, because calls without a new record
 * read it again. When there is no usable frame, the landing copy is written instead.
 */
#include "cpu_sample_provider.h"

#include <libyuv.h>
#include <windows.h>

#include <cstring>

#include "camera_log.h"
#include "communication_dispatcher.h"
#include "failure_report.h"

namespace orvikCamera::implementation {
namespace {

struct FrameGeometry {
  std::int64_t width, height, lumaStride, chromaStride, needed;
};

// A stride of 0 means tightly packed: luma falls back to the width and chroma to the luma stride.
// A 1920x1080 record with both strides 0 needs 1080 * 1920 + 540 * 1920 = 3110400 bytes.
FrameGeometry GeometryOf(const CameraMessage& m) {
  FrameGeometry g{};
  g.width = m.value1;
  g.height = m.value2;
  g.lumaStride = m.value4 == 0 ? g.width : m.value4;
  g.chromaStride = m.value5 == 0 ? g.lumaStride : m.value5;
  // libyuv reads (h + 1) / 2 chroma rows of (w + 1) / 2 pairs.
  g.needed = g.height * g.lumaStride + ((g.height + 1) / 2) * g.chromaStride;
  return g;
}

}  // namespace

CPUSampleProvider::CPUSampleProvider(UINT32 width, UINT32 height, IMFMediaType* mediaType,
                                     std::shared_ptr<CommunicationDispatcher> dispatcher)
    : SampleProviderBase(30, width, height, mediaType) {
  CameraLog::GetLogger()->info("Initializing client cpu sample provider...");
  std::memset(&m_previousFrame, 0, sizeof(m_previousFrame));
  m_spDispatcher = std::move(dispatcher);
  CameraLog::GetLogger()->info("CPU client sample provider initialized.");
}

CPUSampleProvider::~CPUSampleProvider() { UnmapAll(); }

// Returns a view of at least `size` bytes, reusing the cached one when both handle and size match,
// or null when mapping fails. The cache owns the view, so a later call may unmap it; use the
// pointer before mapping again.
const BYTE* CPUSampleProvider::MapSection(std::uint64_t handle, SIZE_T size) {
  auto it = m_views.find(handle);
  if (it != m_views.end()) {
    if (it->second.size == size) return it->second.data;
    UnmapViewOfFile(it->second.data);
    m_views.erase(it);
  }
  // A pool has a few buffers; a peer that names many more sections does not pin them all.
  if (m_views.size() >= kMaxViews) UnmapAll();
  HANDLE section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle));
  const auto* data = static_cast<const BYTE*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, size));
  if (data) m_views[handle] = View{data, size};
  return data;
}

void CPUSampleProvider::UnmapAll() {
  for (auto& entry : m_views) UnmapViewOfFile(entry.second.data);
  m_views.clear();
}

HRESULT CPUSampleProvider::UploadLandingPage(const BYTE* data, std::uint64_t size) {
  if (!data) return E_FAIL;
  m_landingCopy.assign(data, data + size);
  return S_OK;
}

// Zeroing the record clears its type, so the next accepted frame does not release this buffer
// again.
void CPUSampleProvider::ForgetFrames() {
  std::memset(&m_previousFrame, 0, sizeof(m_previousFrame));
  UnmapAll();
}

bool CPUSampleProvider::FrameFitsSection(const CameraMessage& m) {
  const FrameGeometry g = GeometryOf(m);
  if (g.width <= 0 || g.height <= 0) return false;
  // Chroma rows hold whole pairs: a width of 5 needs 6 bytes, so a 5-pixel-wide record with both
  // strides 0 is refused.
  if (g.lumaStride < g.width || g.chromaStride < ((g.width + 1) / 2) * 2) return false;
  const auto count = static_cast<std::uint32_t>(m.value3);
  // A count of 0 maps exactly the planes (the mapping fails when the section is smaller).
  return count == 0 || g.needed <= static_cast<std::int64_t>(count);
}

// On return `m` is the frame to show: the new one, or the previous record when the new one is
// refused. That previous record is all zero if nothing has been accepted yet, which leads
// GetSample to the landing copy.
void CPUSampleProvider::AcceptFrame(CameraMessage& m) {
  auto logger = CameraLog::GetLogger();
  bool refused = false;
  if (m.flag1 == 0) {
    logger->error("RGBA frames are not supported in cpu path.");
    refused = true;
  } else if (!FrameFitsSection(m)) {
    logger->error("Refused frame buffer {}: {}x{} with strides {}/{} does not fit {} bytes.", m.bufferIndex,
                  m.value1, m.value2, m.value4, m.value5, static_cast<std::uint32_t>(m.value3));
    refused = true;
  }
  if (refused) {
    // The camera will not read this buffer; the last good frame (or the landing copy) stays.
    if (m_spDispatcher) m_spDispatcher->SendFrameReleased(m.bufferIndex);
    m = m_previousFrame;
    return;
  }
  // Only now is the old buffer handed back; releasing it earlier would let the producer overwrite
  // a frame that may still be shown again.
  if (m_previousFrame.type == FrameBuffer && m_spDispatcher) m_spDispatcher->SendFrameReleased(m_previousFrame.bufferIndex);
  m_previousFrame = m;
}

// Expects a record that AcceptFrame has already checked, since the strides and sizes are used here
// without further tests. `scaled` is set only when the frame and stream sizes differ.
bool CPUSampleProvider::WriteFrame(const CameraMessage& m, BYTE* D, LONG pitch, bool& scaled) {
  const FrameGeometry g = GeometryOf(m);
  const auto count = static_cast<std::uint32_t>(m.value3);
  const SIZE_T toMap = count == 0 ? static_cast<SIZE_T>(g.needed) : count;
  const BYTE* S = MapSection(m.handle1, toMap);
  if (!S) return false;
  const int w = static_cast<int>(g.width);
  const int h = static_cast<int>(g.height);
  const int Ys = static_cast<int>(g.lumaStride);
  const int Cs = static_cast<int>(g.chromaStride);
  const int W = static_cast<int>(GetWidth());
  const int H = static_cast<int>(GetHeight());
  const int P = static_cast<int>(pitch);
  const libyuv::FilterMode filter = UseFastScaling() ? libyuv::kFilterNone : libyuv::kFilterBilinear;
  const BYTE* chroma = S + static_cast<size_t>(h) * Ys;
  if (m_subtype == MFVideoFormat_I420) {
    BYTE* U = D + static_cast<size_t>(H) * P;
    // The U and V planes use half the luma pitch. With P = 1920 and H = 1080, U starts at 2073600
    // and V another 960 * 540 = 518400 bytes later.
    BYTE* V = U + static_cast<size_t>(P / 2) * (H / 2);
    if (w == W && h == H) {
      libyuv::NV12ToI420(S, Ys, chroma, Cs, D, P, U, P / 2, V, P / 2, w, h);
    } else {
      scaled = true;
      // Odd sizes have rounded-up chroma planes.
      const int cw = (w + 1) / 2;
      const int ch = (h + 1) / 2;
      // Scaling works on planar data, so the frame is first unpacked into this reusable buffer. A
      // 5x3 frame takes 15 luma bytes plus two 3x2 chroma planes, 27 in all.
      m_scalingBuffer.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
      BYTE* y = m_scalingBuffer.data();
      BYTE* u = y + static_cast<size_t>(w) * h;
      BYTE* v = u + static_cast<size_t>(cw) * ch;
      libyuv::NV12ToI420(S, Ys, chroma, Cs, y, w, u, cw, v, cw, w, h);
      libyuv::I420Scale(y, w, u, cw, v, cw, w, h, D, P, U, P / 2, V, P / 2, W, H, filter);
    }
  } else if (m_subtype == MFVideoFormat_NV12) {
    if (w == W && h == H) {
      // Rows are copied one at a time because the source stride and the destination pitch may
      // differ.
      for (int row = 0; row < h; ++row) std::memcpy(D + static_cast<size_t>(row) * P, S + static_cast<size_t>(row) * Ys, w);
      BYTE* UV = D + static_cast<size_t>(P) * h;
      for (int row = 0; row < h / 2; ++row)
        std::memcpy(UV + static_cast<size_t>(row) * P, chroma + static_cast<size_t>(row) * Cs, w);
    } else {
      scaled = true;
      libyuv::NV12Scale(S, Ys, chroma, Cs, w, h, D, P, D + static_cast<size_t>(H) * P, P, W, H, filter);
    }
  }
  // An RGB32 stream gets nothing written.
  return true;
}

HRESULT CPUSampleProvider::GetSample(winrt::com_ptr<IMFSample>& sample) {
  CameraMessage m;
  std::memset(&m, 0, sizeof(m));
  if (m_spDispatcher) {
    MessageQueue& queue = m_spDispatcher->GetReceiveQueue();
    // At 30 frames per second one record is taken per call, in order. At other rates the queue is
    // drained and only the newest is kept: with A, B and C waiting, A and B are released unread
    // and C is shown.
    if (GetFrameRate() == 30) {
      queue.TryPop(m);
    } else {
      CameraMessage next;
      while (queue.TryPop(next)) {
        if (m.type == FrameBuffer) m_spDispatcher->SendFrameReleased(m.bufferIndex);
        m = next;
      }
    }
  }
  if (m.type == FrameBuffer)
    AcceptFrame(m);
  else
    m = m_previousFrame;

  MarkFrameStart();
  const std::int64_t frameSize = GetFrameSize();

  HRESULT hr = AllocateSample(sample);
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  winrt::com_ptr<IMFMediaBuffer> buffer;
  winrt::com_ptr<IMF2DBuffer2> buffer2d;
  BYTE* D = nullptr;
  BYTE* start = nullptr;
  LONG P = 0;
  DWORD length = 0;
  hr = sample->GetBufferByIndex(0, buffer.put());
  if (SUCCEEDED(hr)) hr = buffer->QueryInterface(IID_PPV_ARGS(buffer2d.put()));
  if (SUCCEEDED(hr)) hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &D, &P, &start, &length);
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }

  bool scaled = false;
  bool written = false;
  if (m.type == FrameBuffer) {
    written = WriteFrame(m, D, P, scaled);
    if (!written) {
      // An unknown or closed handle: the frame is refused and the landing copy shows instead.
      CameraLog::GetLogger()->error("Failed to map frame buffer {} (handle 0x{:x}): {}", m.bufferIndex, m.handle1,
                                    GetLastError());
      if (m_spDispatcher) m_spDispatcher->SendFrameReleased(m.bufferIndex);
      // Forgetting the frame after releasing it keeps the next accepted frame from returning the
      // same buffer twice, and stops later calls from retrying the failed mapping.
      ForgetFrames();
    }
  }
  if (!written) {
    // Counts the bytes from the first scanline to the end of the locked buffer. The copy is cut to
    // the smallest of this, the landing copy and the frame size; an empty landing copy writes
    // nothing.
    const size_t available = static_cast<size_t>(start + length - D);
    const size_t n = std::min({available, m_landingCopy.size(), static_cast<size_t>(frameSize)});
    if (n) std::memcpy(D, m_landingCopy.data(), n);
  }

  hr = buffer2d->Unlock2D();
  if (SUCCEEDED(hr)) hr = StampSample(sample.get());
  if (FAILED(hr)) {
    ORVIK_REPORT(hr);
    return hr;
  }
  if (scaled)
    AdjustPacing(5, 3);
  else
    AdjustPacing(2, 2);
  return S_OK;
}

}  // namespace orvikCamera::implementation
