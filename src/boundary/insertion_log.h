#pragma once

#include <cstdint>
#include <utility>

#include "boundary/log_line.h"
#include "boundary/monotonic_clock.h"

// Runs the insertion, `insertion(arguments...)`, between the two lines every
// call that plans logs around it: "insertion started" and "insertion
// finished in <seconds>". Gives what the insertion gives.
template <typename Insertion, typename... Arguments>
auto loggedInsertion(const LogSink& log, Insertion insertion, Arguments&&... arguments) {
  log.write("insertion started");
  const std::int64_t start = monotonicNanoseconds();
  auto result = insertion(std::forward<Arguments>(arguments)...);
  const std::int64_t elapsed = monotonicNanoseconds() - start;
  log.write("insertion finished in " + formatSeconds(elapsedSeconds(elapsed)));
  return result;
}
