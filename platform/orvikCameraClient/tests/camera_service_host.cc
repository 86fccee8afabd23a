// The camera service's allocator in a process of its own, for the camera client's tests: the
// service hands pools only to a camera that is another process than itself.
//   camera_service_host ENDPOINT
// serves the folder of its own executable as the installation until its standard input ends.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "allocator.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string folder = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  auto allocator = orvikCamera::implementation::Allocator::Create(folder, argv[1]);
  char ignored[64];
  while (read(0, ignored, sizeof(ignored)) > 0) {
  }
  allocator.reset();
  return 0;
}
