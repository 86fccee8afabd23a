// The leak suppressions pass over the libraries' own allocations only: leaks of ours under a
// once-only initialiser or under a script's call into native code are still reported.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(LeakSuppressionsTest, OurLeaksUnderLibraryFramesAreReportedAndTheLibrariesOwnAreNot) {
  FILE* pipe = popen(ORVIK_LEAK_PROBE " 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_NE(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("script gave 2,4,6"), std::string::npos) << output;
  EXPECT_NE(output.find("PlantedLeakUnderOnce"), std::string::npos) << output;
  EXPECT_NE(output.find("PlantedLeakUnderScript"), std::string::npos) << output;
  // The two planted arrays and nothing else: 7 ints and 33 chars.
  EXPECT_NE(output.find("SUMMARY: AddressSanitizer: 61 byte(s) leaked in 2 allocation(s)."), std::string::npos)
      << output;
}

}  // namespace
