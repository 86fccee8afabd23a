/*
 * Builds one set of names from a text file and another from the output of nm, then compares the
 * two in both directions, so that an extra name and a missing one are each reported by name. Both
 * paths come from macros that must be defined when this is compiled.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

// The shared library's dynamic symbol table holds exactly the names of the table file.
namespace {

std::set<std::string> ReadTable(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.is_open()) << path;
  std::set<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    // Names are kept verbatim, so a trailing space or carriage return in the file would make an
    // entry match nothing.
    if (line.empty() || line[0] == '#') continue;
    names.insert(line);
  }
  return names;
}

std::set<std::string> ExportedSymbols(const std::string& library) {
  const std::string command = "nm -D --defined-only -C '" + library + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  EXPECT_NE(nullptr, pipe) << command;
  std::set<std::string> names;
  if (!pipe) return names;
  char buffer[4096];
  std::string output;
  while (fgets(buffer, sizeof(buffer), pipe.get()) != nullptr) output += buffer;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // "<address> <type> <name>"
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    // Demangled names can contain spaces, so the rest of the line is taken: "0000000000001139 T
    // f(int, char)" gives "f(int, char)".
    names.insert(line.substr(second + 1));
  }
  return names;
}

TEST(ExportedSymbols, ExactlyTheInterfaceNames) {
  const std::set<std::string> expected = ReadTable(ZIRPA_EXPORTED_SYMBOLS_TABLE);
  const std::set<std::string> exported = ExportedSymbols(ZIRPA_SEGMENTATION_LIBRARY);
  // Stops here when nm gave nothing, before each expected name is reported as missing.
  ASSERT_FALSE(exported.empty());
  for (const std::string& name : exported) {
    EXPECT_TRUE(expected.count(name)) << "exported but not in the table: " << name;
  }
  for (const std::string& name : expected) {
    EXPECT_TRUE(exported.count(name)) << "in the table but not exported: " << name;
  }
}

}  // namespace
