// A process of its own for the camera service's tests, as another program on the machine would
// be:
//   camera_service_peer pool PORT COUNT APP CAMERA WIDTH HEIGHT KIND [FRAMEPORT]
//       sends one AllocatePool to the allocator on PORT and prints "replies N" (the records that
//       came back within two seconds of silence, or up to PoolAllocated); with FRAMEPORT it first
//       listens there as an application's frame channel, prints "listening", reads the camera's
//       process id from its input and takes the camera's connection;
//   camera_service_peer pipe COUNT MESSAGE [LINK FIRST SECOND]
//       writes MESSAGE COUNT times over the process-launch pipe (after each one, for a while,
//       points the symbolic link LINK at FIRST and SECOND in turn), and stays connected until its
//       standard input ends (the service checks who the client is);
//   camera_service_peer ... --cameraSource ...   (started through the pipe)
//       leaves a file named after its own executable and process id in $ORVIK_PEER_MARKERS.
#include <windows.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zmq.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "camera_message.h"

namespace {

using namespace orvikCamera::implementation;

// Listens on `port` of the loopback address, says so, and takes one connection once the camera's
// process id has been read from the input; the id, or 0.
int FrameChannel(int port, int* connection) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 1) != 0) return 0;
  std::printf("listening\n");
  std::fflush(stdout);
  char line[32] = {};
  if (!std::fgets(line, sizeof(line), stdin)) return 0;
  *connection = accept(listener, nullptr, nullptr);
  return std::atoi(line);
}

int Pool(int argc, char** argv) {
  CameraMessage m = MakeCameraMessage(AllocatePool);
  m.value1 = std::atoi(argv[3]);
  m.value2 = std::atoi(argv[4]);
  m.value3 = std::atoi(argv[5]);
  int connection = -1;
  if (argc == 10) m.value3 = FrameChannel(std::atoi(argv[9]), &connection);
  m.value4 = std::atoi(argv[6]);
  m.value5 = std::atoi(argv[7]);
  m.flag1 = 1;
  m.flag2 = static_cast<std::uint8_t>(std::atoi(argv[8]));
  zmq::context_t context(1);
  zmq::socket_t socket(context, zmq::socket_type::pair);
  socket.set(zmq::sockopt::linger, 0);
  socket.set(zmq::sockopt::rcvtimeo, 2000);
  socket.connect(std::string("tcp://127.0.0.1:") + argv[2]);
  socket.send(zmq::const_buffer(&m, sizeof(m)), zmq::send_flags::none);
  int replies = 0;
  for (;;) {
    zmq::message_t reply;
    if (!socket.recv(reply, zmq::recv_flags::none)) break;
    ++replies;
    CameraMessage record;
    if (CameraMessageFromBytes(reply.data(), reply.size(), &record) && record.type == PoolAllocated) break;
  }
  std::printf("replies %d\n", replies);
  return 0;
}

// Points `link` at `first` and `second` in turn for about two milliseconds, ending at `first`.
void Flip(const char* link, const char* first, const char* second) {
  const std::string staged = std::string(link) + ".next";
  for (int i = 0; i < 400; ++i) {
    unlink(staged.c_str());
    if (symlink(i % 2 ? first : second, staged.c_str()) == 0) rename(staged.c_str(), link);
  }
}

int Pipe(int argc, char** argv) {
  const int count = std::atoi(argv[2]);
  const std::string message = argv[3];
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 500 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileW(L"\\\\.\\pipe\\orvikIPC", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) usleep(10'000);
  }
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  for (int i = 0; i < count; ++i) {
    DWORD written = 0;
    if (!WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr)) return 3;
    if (argc == 7) Flip(argv[4], argv[5], argv[6]);
  }
  char ignored[64];
  while (read(0, ignored, sizeof(ignored)) > 0) {
  }
  CloseHandle(pipe);
  return 0;
}

int Started() {
  const char* folder = std::getenv("ORVIK_PEER_MARKERS");
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (!folder || n <= 0) return 1;
  exe[n] = '\0';
  const char* name = std::strrchr(exe, '/');
  std::ofstream(std::string(folder) + "/" + (name ? name + 1 : exe) + "." + std::to_string(getpid())) << "started\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--cameraSource") == 0) return Started();
  if ((argc == 9 || argc == 10) && std::strcmp(argv[1], "pool") == 0) return Pool(argc, argv);
  if ((argc == 4 || argc == 7) && std::strcmp(argv[1], "pipe") == 0) return Pipe(argc, argv);
  std::fprintf(stderr, "usage: camera_service_peer pool PORT COUNT APP CAMERA WIDTH HEIGHT KIND [FRAMEPORT] | pipe COUNT MESSAGE [LINK FIRST SECOND]\n");
  return 64;
}
