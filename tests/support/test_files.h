#pragma once
// Files a test reads whole: fixtures, bundled examples, generated outputs.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

#ifdef INSERTION_HEURISTICS_SOURCE_DIR
// A document of examples/ at the project root.
inline std::string readExample(const std::string& name) {
  return readFile(std::filesystem::path(INSERTION_HEURISTICS_SOURCE_DIR) / "examples" / name);
}
#endif
