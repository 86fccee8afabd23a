/*
 * Builds, reads and checks the fixed-size camera messages. The makers start from a zeroed message
 * and fill in the fields their type uses; CameraMessageFromBytes turns received bytes back into a
 * message. It checks only size and string termination, so a frame buffer message must still pass
 * CheckFrameBufferLayout before its sizes are used to reach pixels.
 */
#include "camera_message.h"

#include <algorithm>
#include <cstring>

namespace orvikCamera::implementation {

CameraMessage MakeCameraMessage(CameraMessageType type) {
  CameraMessage message;
  // Fields that a maker does not set therefore read as 0, and its text fields as empty.
  std::memset(&message, 0, sizeof(message));
  message.type = type;
  return message;
}

bool CameraMessageFromBytes(const void* data, std::size_t size, CameraMessage* out) {
  // The size must match exactly; on failure the output is left untouched.
  if (data == nullptr || out == nullptr || size != sizeof(CameraMessage)) return false;
  std::memcpy(out, data, sizeof(CameraMessage));
  // The sender's bytes may lack a terminator, so the last byte of both text fields is forced to
  // zero.
  out->sessionId[sizeof(out->sessionId) - 1] = 0;
  out->text[sizeof(out->text) - 1] = 0;
  return true;
}

// Cuts text to width - 1 bytes and zeroes the rest, so no earlier content remains. In a field of
// 8, "camera-01" becomes "camera-" and one zero. The cut counts bytes and may split a multibyte
// character.
void SetMessageField(char* field, std::size_t width, std::string_view text) {
  if (width == 0) return;
  const std::size_t n = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

// The search stops at width, so a field without a zero gives its full width. The view points into
// the field and is valid only as long as the message is.
std::string_view MessageField(const char* field, std::size_t width) {
  const void* zero = std::memchr(field, 0, width);
  const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - field) : width;
  return std::string_view(field, n);
}

CameraMessage MakeProcIdMessage(std::uint32_t adapterId, bool cpuPath, std::uint32_t processId) {
  CameraMessage message = MakeCameraMessage(ProcId);
  message.value1 = static_cast<std::int32_t>(adapterId);
  message.flag1 = cpuPath ? 1 : 0;
  message.handle1 = static_cast<std::uint64_t>(processId);
  return message;
}

CameraMessage MakeFrameReleasedMessage(std::int32_t bufferIndex) {
  CameraMessage message = MakeCameraMessage(FrameReleased);
  message.bufferIndex = bufferIndex;
  return message;
}

CameraMessage MakeStreamConnectedMessage(std::string_view sessionId) {
  CameraMessage message = MakeCameraMessage(StreamConnected);
  message.value2 = 1;
  SetMessageField(message.sessionId, sessionId);
  return message;
}

CameraMessage MakeStreamActiveMessage(std::uint32_t width, std::uint32_t height, std::uint32_t frameRate) {
  CameraMessage message = MakeCameraMessage(StreamActive);
  message.value1 = static_cast<std::int32_t>(width);
  message.value2 = static_cast<std::int32_t>(height);
  message.value3 = static_cast<std::int32_t>(frameRate);
  return message;
}

CameraMessage MakeStreamDisposedMessage(std::int32_t durationMs, std::string_view sessionId) {
  CameraMessage message = MakeCameraMessage(StreamDisposed);
  message.value1 = durationMs;
  SetMessageField(message.sessionId, sessionId);
  return message;
}

CameraMessage MakeLogLineMessage(std::string_view text) {
  CameraMessage message = MakeCameraMessage(LogLine);
  SetMessageField(message.text, text);
  return message;
}

CameraMessage MakeFrameBufferMessage(const FrameBufferDesc& desc) {
  CameraMessage message = MakeCameraMessage(FrameBuffer);
  message.value1 = desc.width;
  message.value2 = desc.height;
  // The cast keeps the 32 bits: 3000000000 travels as -1294967296 and CheckFrameBufferLayout casts
  // it back.
  message.value3 = static_cast<std::int32_t>(desc.byteCount);
  message.value4 = desc.lumaStride;
  message.value5 = desc.chromaStride;
  message.flag1 = desc.nv12 ? 1 : 0;
  message.handle1 = desc.handle;
  message.bufferIndex = desc.bufferIndex;
  return message;
}

// Writes layout only on success and reason only on failure; either may be null.
bool CheckFrameBufferLayout(const CameraMessage& message, FrameBufferLayout* layout, std::string* reason) {
  auto fail = [reason](const char* text) {
    if (reason) *reason = text;
    return false;
  };
  if (message.type != FrameBuffer) return fail("not a frame buffer message");
  // Signs are checked before the casts below, which would turn a negative value into a huge
  // unsigned one.
  if (message.value1 <= 0 || message.value2 <= 0) return fail("frame size is not positive");
  if (message.value4 < 0 || message.value5 < 0) return fail("negative row stride");
  const std::uint32_t width = static_cast<std::uint32_t>(message.value1);
  const std::uint32_t height = static_cast<std::uint32_t>(message.value2);
  // A stride of 0 means unspecified: luma falls back to the width, chroma to the resolved luma
  // stride.
  const std::uint32_t luma = message.value4 == 0 ? width : static_cast<std::uint32_t>(message.value4);
  const std::uint32_t chroma = message.value5 == 0 ? luma : static_cast<std::uint32_t>(message.value5);
  if (luma < width || chroma < width) return fail("row stride is smaller than the frame width");
  // Chroma rows hold width bytes rounded up to whole UV pairs.
  const std::uint64_t chromaRowBytes = (static_cast<std::uint64_t>(width) + 1) / 2 * 2;
  // Matters for odd widths: at width 641 a chroma row takes 642 bytes, so a stride of 641 passes
  // the check above but fails here.
  if (chroma < chromaRowBytes) return fail("chroma stride is smaller than the chroma row");
  const std::uint64_t chromaRows = (static_cast<std::uint64_t>(height) + 1) / 2;
  // The last chroma row needs no padding after it. For 640x480 with both strides 704 this is
  // 337920 + 239 * 704 + 640 = 506816. The 64-bit arithmetic keeps large sizes from wrapping and
  // passing the comparison.
  const std::uint64_t required = static_cast<std::uint64_t>(height) * luma +
                                 (chromaRows - 1) * chroma + chromaRowBytes;
  const std::uint32_t byteCount = static_cast<std::uint32_t>(message.value3);
  if (required > byteCount) return fail("byte count does not cover the frame's planes");
  if (layout) {
    layout->width = width;
    layout->height = height;
    layout->lumaStride = luma;
    layout->chromaStride = chroma;
    layout->requiredBytes = required;
    layout->byteCount = byteCount;
  }
  return true;
}

// Size of a tightly packed frame, with odd dimensions rounded up for chroma: 3x3 gives 9 + 4 * 2 =
// 17, and 640x480 gives 460800.
std::uint64_t Nv12FrameBytes(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t w = width;
  return w * height + ((w + 1) / 2 * 2) * ((static_cast<std::uint64_t>(height) + 1) / 2);
}

}  // namespace orvikCamera::implementation
