#pragma once

// The C boundary: GOInsertionHeuristics, declared for hosts in the public
// header, is the core call with the library's own log (fd 1, or where
// INSERTION_HEURISTICS_LOG says), handed out as a C text.
#include <insertion_heuristics.h>
