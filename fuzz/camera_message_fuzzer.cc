// The camera link's record as it arrives from another process: decoding, its text fields and
// the frame-buffer geometry check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera_message.h"

using namespace orvikCamera::implementation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CameraMessage message;
  if (!CameraMessageFromBytes(data, size, &message)) return 0;
  if (MessageField(message.sessionId).size() >= sizeof(message.sessionId)) std::abort();
  if (MessageField(message.text).size() >= sizeof(message.text)) std::abort();
  FrameBufferLayout layout;
  std::string reason;
  if (CheckFrameBufferLayout(message, &layout, &reason)) {
    if (layout.requiredBytes > layout.byteCount) std::abort();
    if (layout.lumaStride < layout.width || layout.chromaStride < layout.width) std::abort();
  } else if (reason.empty()) {
    std::abort();
  }
  return 0;
}
