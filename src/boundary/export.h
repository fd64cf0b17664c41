#pragma once

// The C boundary: GOInsertionHeuristics, declared for hosts in the public
// header, is the core call with the library's own log on fd 1, handed out as
// a C text.
#include <insertion_heuristics.h>
