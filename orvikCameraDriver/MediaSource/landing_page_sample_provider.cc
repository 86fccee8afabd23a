/*
 * Turns a bitmap resource into one ready frame in the constructor and copies that same frame into
 * every sample. LoadBitmap reads the resource as 32-bit rows, the constructor scales them to the
 * stream's size and converts them to its subtype, and GetSample only allocates, copies and stamps.
 * Scaling and colour conversion therefore run once per provider, and m_preparedFrame is not
 * changed by GetSample.
 */
#include "landing_page_sample_provider.h"

#include <libloaderapi.h>
#include <libyuv.h>
#include <wingdi.h>

#include <cstring>

#include "camera_log.h"
#include "failure_report.h"

namespace orvikCamera::implementation {

bool LandingPageSampleProvider::LoadBitmap(std::vector<BYTE>& out, LONG& width, LONG& height) {
  HMODULE module = nullptr;
  // Looks the module up by an address inside it, so the resource comes from this binary and not
  // from the host process's executable. The reference count is left unchanged, so there is no
  // FreeLibrary to pair.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&LandingPageSampleProvider::LoadBitmap), &module))
    return false;
  HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(kLandingBitmapId));
  if (!bitmap) return false;
  BITMAP description{};
  if (!GetObjectW(bitmap, sizeof(description), &description)) {
    DeleteObject(bitmap);
    return false;
  }
  // Rows are read back as 32-bit pixels whatever the bitmap's depth, so that the scaling below
  // never reads past the buffer.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = description.bmWidth;
  info.bmiHeader.biHeight = description.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Rows are padded to 4 bytes, which 32-bit pixels already satisfy: a width of 3 gives (96 + 31)
  // / 32 * 4 = 12 bytes.
  info.bmiHeader.biSizeImage =
      static_cast<DWORD>(description.bmHeight * ((description.bmWidth * 32 + 31) / 32) * 4);
  out.assign(info.bmiHeader.biSizeImage, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  const int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(description.bmHeight), out.data(), &info,
                              DIB_RGB_COLORS);
  DeleteDC(dc);
  DeleteObject(bitmap);
  width = description.bmWidth;
  height = description.bmHeight;
  // A short read counts as failure although the outputs are already filled, so callers must go by
  // the return value.
  return lines == description.bmHeight;
}

LandingPageSampleProvider::LandingPageSampleProvider(UINT32 width, UINT32 height, IMFMediaType* mediaType)
    : SampleProviderBase(2, width, height, mediaType) {
  auto logger = CameraLog::GetLogger();
  logger->info("Initializing landing page sample provider...");
  std::vector<BYTE> source;
  LONG sourceWidth = 0, sourceHeight = 0;
  if (LoadBitmap(source, sourceWidth, sourceHeight)) {
    logger->info("Landing page loaded into memory.");
  } else {
    logger->error("Failed to load landing page. No output expected.");
    source.clear();
  }
  const int w = static_cast<int>(m_width);
  const int h = static_cast<int>(m_height);
  std::vector<BYTE> scaled(static_cast<size_t>(w) * h * 4, 0);
  // Without a bitmap the buffer stays zeroed, and the frame comes out black.
  if (!source.empty())
    libyuv::ARGBScale(source.data(), sourceWidth * 4, sourceWidth, sourceHeight, scaled.data(), w * 4, w, h,
                      libyuv::kFilterBilinear);
  if (m_subtype == MFVideoFormat_NV12 || m_subtype == MFVideoFormat_I420) {
    // 12 bits per pixel: 640x480 takes 460800 bytes, with luma in the first 307200 and chroma
    // after it.
    m_preparedFrame.assign(static_cast<size_t>(static_cast<double>(w) * 1.5 * h), 0);
    BYTE* y = m_preparedFrame.data();
    if (m_subtype == MFVideoFormat_I420) {
      BYTE* u = y + static_cast<size_t>(w) * h;
      BYTE* v = u + static_cast<size_t>(h / 2) * (w / 2);
      // The negative height makes libyuv flip the picture, turning the bottom-up bitmap rows into
      // the top-down order of YUV frames.
      libyuv::ARGBToI420(scaled.data(), w * 4, y, w, u, w / 2, v, w / 2, w, -h);
    } else {
      libyuv::ARGBToNV12(scaled.data(), w * 4, y, w, y + static_cast<size_t>(w) * h, w, w, -h);
    }
  } else {
    // RGB32 keeps the bitmap's bottom-up row order.
    m_preparedFrame = std::move(scaled);
  }
  logger->info("Landing page sample provider initialized.");
}

HRESULT LandingPageSampleProvider::GetSample(winrt::com_ptr<IMFSample>& sample) {
  HRESULT hr = AllocateSample(sample);
  if (FAILED(hr)) return hr;
  winrt::com_ptr<IMFMediaBuffer> buffer;
  hr = sample->GetBufferByIndex(0, buffer.put());
  if (FAILED(hr)) return hr;
  winrt::com_ptr<IMF2DBuffer2> buffer2d;
  hr = buffer->QueryInterface(IID_PPV_ARGS(buffer2d.put()));
  if (FAILED(hr)) return hr;
  BYTE* scanline0 = nullptr;
  BYTE* start = nullptr;
  LONG pitch = 0;
  DWORD length = 0;
  hr = buffer2d->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length);
  // Bytes from the first row to the end of the buffer; the copy is capped by this and by the
  // prepared frame's size.
  if (FAILED(hr)) return hr;
  // One block copy: the allocator's buffers have a pitch equal to the width.
  const size_t available = static_cast<size_t>(start + length - scanline0);
  std::memcpy(scanline0, m_preparedFrame.data(), std::min(available, m_preparedFrame.size()));
  hr = buffer2d->Unlock2D();
  if (FAILED(hr)) return hr;
  return StampSample(sample.get());
}

}  // namespace orvikCamera::implementation
