#pragma once

#include <string_view>

// A file of the desk built into the server: its name under /desk/ (the
// bundled examples as examples/NAME, their list as examples/index.json).
struct DeskAsset {
  std::string_view name;
  std::string_view contentType;
  std::string_view bytes;
};

// The file of that name, or nullptr. Defined in the source CMake generates.
const DeskAsset* findDeskAsset(std::string_view name);
