// One version everywhere: the VERSION file against the header's macros, the
// library's file name and SONAME, the pkg-config and CMake package files,
// and insertion-plan --version.
#include <gtest/gtest.h>
#include <insertion_heuristics.h>

#include <cstdio>
#include <string>

#include "test_files.h"

namespace {

// What the command printed on standard output.
std::string outputOf(const std::string& command) {
  std::string output;
  // The shell runs the command and only its standard output comes through the pipe. If the pipe
  // cannot be opened the result is empty, which fails the callers' comparisons.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

// Trailing newlines and spaces are dropped so the text can be compared whole. An unreadable file
// gives an empty string, which FileHoldsMajorMinorPatch rejects.
std::string version() {
  std::string text = readFile(std::string(INSERTION_HEURISTICS_SOURCE_DIR) + "/VERSION");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(Version, FileHoldsMajorMinorPatch) {
  const std::string text = version();
  int major = -1, minor = -1, patch = -1, end = 0;
  // %n stores the characters read so far and is not counted in the result, so three means all
  // numbers were read. For "1.2.3" end is 5, the whole size; with "1.2.3-x" it would still be 5
  // against 7.
  ASSERT_EQ(std::sscanf(text.c_str(), "%d.%d.%d%n", &major, &minor, &patch, &end), 3) << text;
  EXPECT_EQ(static_cast<std::size_t>(end), text.size()) << text;
  // The SONAME is libinsertion_heuristics.so.1: a new major version breaks the ABI.
  EXPECT_EQ(major, 1);
}

TEST(Version, HeaderMacrosAgreeWithTheFile) {
  EXPECT_EQ(std::string(INSERTION_HEURISTICS_VERSION_STRING), version());
  // The numeric macros are separate from the string macro, so they are joined and compared on
  // their own.
  const std::string joined = std::to_string(INSERTION_HEURISTICS_VERSION_MAJOR) + "." +
                             std::to_string(INSERTION_HEURISTICS_VERSION_MINOR) + "." +
                             std::to_string(INSERTION_HEURISTICS_VERSION_PATCH);
  EXPECT_EQ(joined, version());
}

TEST(Version, LibraryFileCarriesItAndTheSonameStays) {
  const std::string library = INSERTION_HEURISTICS_LIBRARY;
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, keeping the whole name.
  const std::string name = library.substr(library.find_last_of('/') + 1);
  EXPECT_EQ(name, "libinsertion_heuristics.so." + version());
  // The single quotes keep a path with spaces one argument for the shell.
  const std::string dynamic = outputOf("readelf -d '" + library + "'");
  EXPECT_NE(dynamic.find("Library soname: [libinsertion_heuristics.so.1]"), std::string::npos) << dynamic;
}

TEST(Version, PackageFilesCarryIt) {
  const std::string pkgConfig =
      readFile(std::string(INSERTION_HEURISTICS_BINARY_DIR) + "/insertion_heuristics.pc");
  // The newlines on both sides make the match a whole line, so 1.2.3 is not found within 1.2.30.
  EXPECT_NE(pkgConfig.find("\nVersion: " + version() + "\n"), std::string::npos) << pkgConfig;
  const std::string cmakeVersion =
      readFile(std::string(INSERTION_HEURISTICS_BINARY_DIR) + "/InsertionHeuristicsConfigVersion.cmake");
  EXPECT_NE(cmakeVersion.find("set(PACKAGE_VERSION \"" + version() + "\")"), std::string::npos)
      << cmakeVersion;
}

TEST(Version, CommandLineToolPrintsIt) {
  EXPECT_EQ(outputOf(std::string("'") + INSERTION_PLAN + "' --version"),
            "insertion-plan " + version() + "\n");
}

}  // namespace
