#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// An independent host process prints before and after creating an engine: the library's console
// line appears, in order, and none of the host's own lines is lost, whatever the host's orientation.
namespace {

std::string RunHost(const std::string& mode) {
  const std::string command = std::string("'") + ZIRPA_STDOUT_HOST + "' '" + ORVIK_PREPARED_MODELS_DIR +
                              "/blazeface_front_128x128_decoded.onnx' " + mode;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) out += "[exit status " + std::to_string(status) + "]";
  return out;
}

TEST(HostStdout, TheHostsLinesSurviveTheEnginesConsoleLine) {
  for (const std::string mode : {"narrow", "wide"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(
        "No GPU available - WinML inference will be run on CPU\n"
        "host: engine created\n"
        "host: engine destroyed\n",
        RunHost(mode));
  }
}

}  // namespace
