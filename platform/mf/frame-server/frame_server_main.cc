// orvik-frame-server: opens a virtual-camera library as the camera frame server does and writes
// the frames it receives to PNG files.
#include <libyuv.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame_server/frame_server.h"
#include "orvikCameraClient/virtual_camera_install.h"

namespace {

// Converts the frame to 32-bit pixels first and then writes RGB rows. False means a short buffer,
// an unsupported subtype or a file error.
bool WritePng(const std::string& path, const orvik::frameserver::Frame& frame) {
  const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
  std::vector<BYTE> argb(static_cast<size_t>(w) * h * 4);
  const size_t planeY = static_cast<size_t>(w) * h;
  // Both supported layouts have a full-size luma plane and half as much chroma: 640x480 needs
  // 307200 * 3 / 2 = 460800 bytes. This also turns away frames whose buffer could not be read.
  if (frame.data.size() < planeY * 3 / 2) return false;
  const BYTE* y = frame.data.data();
  if (frame.subtype == MFVideoFormat_NV12) {
    // U and V alternate in one plane after the luma, so a chroma row is as long as a luma row.
    libyuv::NV12ToARGB(y, w, y + planeY, w, argb.data(), w * 4, w, h);
  } else if (frame.subtype == MFVideoFormat_I420) {
    const BYTE* u = y + planeY;
    // Each chroma plane holds a quarter of the luma count: at 640x480, U starts at 307200 and V at
    // 307200 + 76800 = 384000.
    const BYTE* v = u + static_cast<size_t>(w / 2) * (h / 2);
    libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, argb.data(), w * 4, w, h);
  } else {
    // Leaves before the file is opened, so an unsupported subtype creates no file.
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp with a nonzero value, so failures in the
  // calls below end in this same cleanup.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<BYTE> row(static_cast<size_t>(w) * 3);
  for (int r = 0; r < h; ++r) {
    const BYTE* src = argb.data() + static_cast<size_t>(r) * w * 4;  // B, G, R, A in memory
    for (int x = 0; x < w; ++x) {
      // Reverses blue and red for PNG's RGB order and drops alpha.
      row[x * 3 + 0] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a write that fails this late also counts as a
  // failure.
  return std::fclose(file) == 0;
}

void Usage() {
  std::fprintf(stderr,
               "usage: orvik-frame-server [--library PATH] [--gpu] [--format INDEX] [--frames N] [--out DIR]\n"
               "  Opens the virtual camera in PATH (default: the installed one), with --gpu hands it a\n"
               "  device manager, starts its stream in media type INDEX (default 0),\n"
               "  receives N frames (default 4) and writes them to DIR/frame-0000.png ... (default .).\n");
}

}  // namespace

// Exits with 2 for bad usage, 1 when the camera fails or frames are missing, and 0 only when the
// requested number was written.
int main(int argc, char** argv) {
  std::string library, out = ".";
  DWORD format = 0;
  int frames = 4;
  bool gpu = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the argument after the option by advancing the loop's own i, and exits if there is
    // none.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--library") library = value();
    else if (arg == "--format") format = static_cast<DWORD>(std::stoul(value()));
    else if (arg == "--frames") frames = std::stoi(value());
    else if (arg == "--out") out = value();
    else if (arg == "--gpu") gpu = true;
    else {
      Usage();
      return 2;
    }
  }
  // As the frame server does: the library the installed camera's record names.
  if (library.empty()) library = orvikCamera::implementation::InstalledMediaSourceLibrary();
  // Zero frames is allowed: the camera is started and stopped, and the result is 0.
  if (library.empty() || frames < 0) {
    Usage();
    return 2;
  }
  std::string error;
  auto server = orvik::frameserver::FrameServer::Load(library, &error);
  if (!server) {
    std::fprintf(stderr, "orvik-frame-server: cannot load %s: %s\n", library.c_str(), error.c_str());
    return 1;
  }
  HRESULT hr = server->Activate();
  // Each step runs only if the ones before it succeeded, so hr holds the first failure.
  if (SUCCEEDED(hr) && gpu) hr = server->UseDeviceManager();
  if (SUCCEEDED(hr)) hr = server->SelectFormat(format);
  if (SUCCEEDED(hr)) hr = server->Start();
  if (FAILED(hr)) {
    std::fprintf(stderr, "orvik-frame-server: cannot start the camera: HRESULT %d\n", hr);
    // The server's destructor shuts the source down on this path.
    return 1;
  }
  std::filesystem::create_directories(out);
  int written = 0;
  for (int i = 0; i < frames; ++i) {
    orvik::frameserver::Frame frame;
    if (!server->WaitFrame(&frame, std::chrono::seconds(5))) {
      std::fprintf(stderr, "orvik-frame-server: no frame within 5 seconds\n");
      break;
    }
    char name[32];
    // Numbered by the loop and not by frame.index, with at least four digits: 12 gives
    // frame-0012.png.
    std::snprintf(name, sizeof(name), "frame-%04d.png", i);
    const std::string path = (std::filesystem::path(out) / name).string();
    if (!WritePng(path, frame)) {
      std::fprintf(stderr, "orvik-frame-server: cannot write %s\n", path.c_str());
      break;
    }
    std::printf("%s %ux%u\n", path.c_str(), frame.width, frame.height);
    ++written;
  }
  // Reached after a failed frame as well, so the source is stopped however the loop ended.
  server->Stop();
  server->Shutdown();
  return written == frames ? 0 : 1;
}
