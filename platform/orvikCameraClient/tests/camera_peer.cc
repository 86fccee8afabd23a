// A camera process for the cross-process test: reads the frames through the handles it receives
// and releases each one only when its pixels are the expected pattern.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <windows.h>

#include "client_test_support.h"
#include "communication_dispatcher.h"

using namespace orvikCamera::implementation;

// The exit code tells the test what happened: 0 for all frames verified, 2 for time run out, 3 for
// a bad layout, 4 for a section that cannot be mapped, 5 for wrong pixels.
int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 1;
  auto camera = CommunicationDispatcher::Create(true, 0);
  // One limit for the whole run, so the process ends even if frames stop coming.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int verified = 0;
  int result = 0;
  while (verified < wanted) {
    if (std::chrono::steady_clock::now() > deadline) {
      result = 2;
      break;
    }
    CameraMessage frame;
    if (!camera->GetReceiveQueue().TryPop(frame)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    FrameBufferLayout layout;
    if (!CheckFrameBufferLayout(frame, &layout, nullptr)) {
      result = 3;
      break;
    }
    HANDLE section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(frame.handle1));
    auto* view = static_cast<const std::uint8_t*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, layout.byteCount));
    if (view == nullptr) {
      result = 4;
      break;
    }
    // The first luma byte serves as the seed, so the peer need not know which frame it has
    // received.
    const test::PatternFrame expected(static_cast<int>(layout.width), static_cast<int>(layout.height), view[0]);
    // Each plane is compared as one block, which needs strides equal to the row length.
    const bool same = std::memcmp(view, expected.y.data(), expected.y.size()) == 0 &&
                      std::memcmp(view + expected.y.size(), expected.uv.data(), expected.uv.size()) == 0;
    UnmapViewOfFile(view);
    if (!same) {
      result = 5;
      break;
    }
    ++verified;
    // Comes after the comparison, because the client may overwrite a released buffer at once.
    camera->SendFrameReleased(frame.bufferIndex);
  }
  // Reached after a failure too, since errors leave the loop by break and not by return.
  camera->Dispose();
  return result;
}
