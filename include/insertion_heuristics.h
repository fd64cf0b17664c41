#ifndef INSERTION_HEURISTICS_H
#define INSERTION_HEURISTICS_H

/* INSERTION_HEURISTICS_VERSION_MAJOR, _MINOR, _PATCH and _STRING ("1.1.0"):
 * the version these declarations belong to. */
#include "insertion_heuristics_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plans one instance document (a NUL-terminated JSON text; may be null).
 * Returns a newly malloc'ed NUL-terminated text, never null: the solution
 * document when it begins with '{', else a one-line error text. The caller
 * owns the result and releases it with free(). Safe to call from any thread.
 * Around planning it writes two log lines to file descriptor 1; the
 * environment variable INSERTION_HEURISTICS_LOG, read at each call, moves
 * them to descriptor 2 ("stderr") or drops them ("off"); unset, "stdout" or
 * any other value keeps descriptor 1. */
char *GOInsertionHeuristics(char *input);

#ifdef __cplusplus
}
#endif

#endif /* INSERTION_HEURISTICS_H */
