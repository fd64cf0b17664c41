#include "boundary/export.h"

#include <cstdlib>
#include <string_view>

#include "boundary/c_text.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"

namespace {

// Where this call's two log lines go, read from the environment at every
// call so that a host may move them between calls: unset or "stdout" fd 1,
// "stderr" fd 2, "off" nowhere. Any other value keeps fd 1, so that a typo
// never silences a host's log.
LogSink chosenLog() {
  const char* setting = std::getenv("INSERTION_HEURISTICS_LOG");
  if (setting == nullptr) return standardOutputLog();
  const std::string_view value = setting;
  if (value == "stderr") return standardErrorLog();
  if (value == "off") return noLog();
  return standardOutputLog();
}

}  // namespace

__attribute__((visibility("default"))) char* GOInsertionHeuristics(char* input) {
  return makeCText(planDocument(input, chosenLog()));
}
