#pragma once

#include <string_view>

// A malloc'ed copy of text, NUL-terminated, owned by the receiver. Stops the
// process with "runtime: C malloc failed" on standard error when malloc fails.
char* makeCText(std::string_view text);
