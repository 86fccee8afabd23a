// orvikCameraService: the program's entry point takes its arguments as wide text.
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "service_program.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  std::vector<std::wstring> wide;
  for (int i = 0; i < argc; ++i) {
    std::wstring arg(std::mbstowcs(nullptr, argv[i], 0) == static_cast<size_t>(-1) ? 0 : std::mbstowcs(nullptr, argv[i], 0), L'\0');
    std::mbstowcs(arg.data(), argv[i], arg.size());
    wide.push_back(std::move(arg));
  }
  std::vector<wchar_t*> pointers;
  for (auto& arg : wide) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return CameraServiceMain(argc, pointers.data());
}
