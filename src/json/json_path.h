#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/json_writer.h"

// Paths of values in a JSON document, as the check names them:
// `deliveries_in_progress[3][1]`, `node_time_windows[12].to_time`, and
// `["a key"]` for a key that is not a plain name. The empty path is the
// document itself.

inline bool isPlainPathName(std::string_view key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

inline void appendPathKey(std::string& path, std::string_view key) {
  if (isPlainPathName(key)) {
    if (!path.empty()) path += '.';
    path += key;
  } else {
    path += '[';
    appendJsonString(path, key);
    path += ']';
  }
}

inline void appendPathIndex(std::string& path, std::size_t index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
}
