#pragma once
// The Li & Lim files of data/li-lim as the tests and benchmarks plan them:
// each converted as `insertion-plan convert li-lim` converts it, the
// "NAME.inprogress" variants with --in-progress. Benchmarks may read them
// from another folder.

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "documents/instance_decoder.h"
#include "documents/instance_encoder.h"
#include "documents/li_lim_reader.h"
#include "test_files.h"

// The instance document of the Li & Lim file at `path`, or why there is none.
inline Result<std::string> convertLiLimFile(const std::filesystem::path& path,
                                            const LiLimOptions& options = {}) {
  if (!std::filesystem::is_regular_file(path)) return failure<std::string>(path.string() + " is absent");
  auto [instance, error] = readLiLim(readFile(path), options);
  if (error) return failure<std::string>(path.string() + ": " + *error);
  return encodeInstanceDocument(instance);
}

#ifdef INSERTION_HEURISTICS_SOURCE_DIR
inline std::filesystem::path liLimFolder() {
  return std::filesystem::path(INSERTION_HEURISTICS_SOURCE_DIR) / "data" / "li-lim";
}

// The instance document of "lc101" or "lc101.inprogress" in data/li-lim. A
// file that does not convert throws: the data is the project's own, so that
// is a fault of the reader, which the calling test reports.
inline std::string liLimDocument(std::string_view variant) {
  const std::size_t dot = variant.find('.');
  LiLimOptions options;
  options.inProgress = dot != std::string_view::npos && variant.substr(dot) == ".inprogress";
  auto [document, error] =
      convertLiLimFile(liLimFolder() / (std::string(variant.substr(0, dot)) + ".txt"), options);
  if (error) throw std::runtime_error(*error);
  return document;
}

// The record the decoder makes of that document.
inline VehicleRoutingProblemInstance liLimInstance(std::string_view variant) {
  auto [instance, error] = deserializeInstance(liLimDocument(variant).c_str());
  if (error) throw std::runtime_error(std::string(variant) + ": " + *error);
  return instance;
}

// The ones the planning tests run, from 100 to 400 tasks, deliveries under way included.
inline constexpr std::array<std::string_view, 5> PlannedLiLimVariants = {"lc101", "lc101.inprogress", "lr101",
                                                                         "lc1_2_1", "lc1_4_1"};
#endif
