#pragma once

#include <string>

// The process metrics Prometheus clients export (CPU seconds, resident
// memory, open file descriptors, start time), read from /proc at the moment
// of the call, in the Prometheus text format. A figure /proc does not give
// is left out rather than made up.
std::string processMetricsText();
