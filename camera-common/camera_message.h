// The fixed record of every message on the camera link.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvikCamera::implementation {

static_assert(std::endian::native == std::endian::little, "the camera link is little-endian");

enum CameraMessageType : std::int32_t {
  FrameBuffer = 2,
  FrameReleased = 3,
  ProcId = 4,
  AllocatePool = 5,
  PoolAllocated = 6,
  StreamActive = 7,
  StreamConnected = 8,
  StreamDisposed = 9,
  LogLine = 10,
};

struct CameraMessage {
  std::int32_t type;
  std::int32_t value1;
  std::int32_t value2;
  std::int32_t value3;
  std::int32_t value4;
  std::int32_t value5;
  std::int32_t value6;
  std::uint8_t flag1;
  std::uint8_t flag2;
  std::uint8_t reserved1[2];
  std::uint64_t handle1;
  std::uint64_t handle2;
  std::int32_t bufferIndex;
  char sessionId[39];
  char text[256];
  std::uint8_t reserved2[5];
};

static_assert(sizeof(CameraMessage) == 352);
static_assert(offsetof(CameraMessage, type) == 0);
static_assert(offsetof(CameraMessage, value1) == 4);
static_assert(offsetof(CameraMessage, value2) == 8);
static_assert(offsetof(CameraMessage, value3) == 12);
static_assert(offsetof(CameraMessage, value4) == 16);
static_assert(offsetof(CameraMessage, value5) == 20);
static_assert(offsetof(CameraMessage, value6) == 24);
static_assert(offsetof(CameraMessage, flag1) == 28);
static_assert(offsetof(CameraMessage, flag2) == 29);
static_assert(offsetof(CameraMessage, handle1) == 32);
static_assert(offsetof(CameraMessage, handle2) == 40);
static_assert(offsetof(CameraMessage, bufferIndex) == 48);
static_assert(offsetof(CameraMessage, sessionId) == 52);
static_assert(offsetof(CameraMessage, text) == 91);
static_assert(offsetof(CameraMessage, reserved2) == 347);

constexpr std::size_t kCameraMessageSize = sizeof(CameraMessage);
constexpr std::size_t kSessionIdLength = 38;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
constexpr std::size_t kMaxMessageText = sizeof(CameraMessage::text) - 1;

// An all-zero record of the given type.
CameraMessage MakeCameraMessage(CameraMessageType type);

// Reads a record from a received message; false unless it is exactly 352 bytes. The text fields
// are terminated within their width whatever the sender wrote.
bool CameraMessageFromBytes(const void* data, std::size_t size, CameraMessage* out);

// Writes text into a fixed field, cut to the field's width less the terminating zero.
void SetMessageField(char* field, std::size_t width, std::string_view text);
template <std::size_t N>
void SetMessageField(char (&field)[N], std::string_view text) {
  SetMessageField(field, N, text);
}
// The text of a fixed field, up to its first zero or its width.
std::string_view MessageField(const char* field, std::size_t width);
template <std::size_t N>
std::string_view MessageField(const char (&field)[N]) {
  return MessageField(field, N);
}

// Builders of the records the camera and the application side write.
CameraMessage MakeProcIdMessage(std::uint32_t adapterId, bool cpuPath, std::uint32_t processId);
CameraMessage MakeFrameReleasedMessage(std::int32_t bufferIndex);
CameraMessage MakeStreamConnectedMessage(std::string_view sessionId);
CameraMessage MakeStreamActiveMessage(std::uint32_t width, std::uint32_t height, std::uint32_t frameRate);
CameraMessage MakeStreamDisposedMessage(std::int32_t durationMs, std::string_view sessionId);
CameraMessage MakeLogLineMessage(std::string_view text);

// A frame announced by the application side: an NV12 (or BGRA) frame in a shared buffer.
struct FrameBufferDesc {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t byteCount = 0;
  std::int32_t lumaStride = 0;    // 0 = width
  std::int32_t chromaStride = 0;  // 0 = luma stride
  bool nv12 = true;
  std::uint64_t handle = 0;       // valid in the camera process
  std::int32_t bufferIndex = 0;
};
CameraMessage MakeFrameBufferMessage(const FrameBufferDesc& desc);

// Geometry of the NV12 frame a FrameBuffer record describes, with its strides resolved.
struct FrameBufferLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t lumaStride = 0;
  std::uint32_t chromaStride = 0;
  std::uint64_t requiredBytes = 0;  // luma rows plus the chroma rows a reader touches
  std::uint32_t byteCount = 0;      // the record's byte count
};

// Checks an NV12 FrameBuffer record: positive size, strides at least the row width, and a byte
// count that covers both planes (an odd height reads one more chroma row). On failure `reason`
// says why.
bool CheckFrameBufferLayout(const CameraMessage& message, FrameBufferLayout* layout, std::string* reason);

// Bytes of a tightly packed NV12 frame.
std::uint64_t Nv12FrameBytes(std::uint32_t width, std::uint32_t height);

}  // namespace orvikCamera::implementation
