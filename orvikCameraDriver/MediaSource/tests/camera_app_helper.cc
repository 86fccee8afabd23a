// The application side of the camera link in a process of its own, driven by a test or the
// benchmark over stdin and reporting over stdout, one line each:
//   in:  "frames N W H"   send N frames of the moving test pattern at 30 frames per second
//        "quit"           shut the link down and end
//   out: "procid PID", "connected SESSION", "active W H RATE", "log TEXT", "disposed SESSION MS",
//        "lost SESSION MS" (the channel dropped without StreamDisposed), "sent N", "ready"
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvikCameraClient/camera_client.h"

using orvikCamera::implementation::CameraClient;

namespace {

std::mutex g_out;

void Say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Y = (x + 2y + 3n) mod 256, U = 60, V = 200: every pixel tells its place and its frame.
void FillPattern(std::vector<std::uint8_t>& f, int w, int h, int n) {
  f.resize(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = f.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>((x + 2 * y + 3 * n) & 0xFF);
  }
  std::uint8_t* uv = f.data() + static_cast<size_t>(w) * h;
  for (size_t i = 0; i < static_cast<size_t>(w) * h / 2; i += 2) {
    uv[i] = 60;
    uv[i + 1] = 200;
  }
}

}  // namespace

int main() {
  CameraClient::Events events;
  events.streamConnected = [](const std::string& session) { Say("connected " + session); };
  events.streamActive = [](std::uint32_t w, std::uint32_t h, std::uint32_t rate) {
    Say("active " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(rate));
  };
  events.streamDisposed = [](const std::string& session, std::uint32_t ms) {
    Say("disposed " + session + " " + std::to_string(ms));
  };
  // A session end made up by the client (the channel dropped) is told apart from a reported one.
  events.streamLost = [](const std::string& session, std::uint32_t ms) {
    Say("lost " + session + " " + std::to_string(ms));
  };
  events.logLine = [](const std::string& text) { Say("log " + text); };
  auto client = CameraClient::Create(events);
  std::atomic<bool> quit{false};
  std::thread watcher([&] {
    std::uint32_t last = 0;
    while (!quit) {
      const std::uint32_t pid = client->GetCameraProcessId();
      if (pid != last && pid != 0) Say("procid " + std::to_string(pid));
      last = pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Say("ready");
  std::string line;
  std::vector<std::uint8_t> frame;
  int serial = 0;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    int n = 0, w = 0, h = 0;
    if (std::sscanf(line.c_str(), "frames %d %d %d", &n, &w, &h) == 3) {
      int sent = 0;
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        FillPattern(frame, w, h, serial++);
        orvikCamera::implementation::Nv12Frame f{frame.data(), w, frame.data() + static_cast<size_t>(w) * h, w, w, h};
        sent += client->SendFrame(f) ? 1 : 0;
        next += std::chrono::microseconds(33'333);
        std::this_thread::sleep_until(next);
      }
      Say("sent " + std::to_string(sent));
    }
  }
  quit = true;
  watcher.join();
  client->Shutdown();
  client.reset();
  Say("bye");
  return 0;
}
