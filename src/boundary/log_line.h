#pragma once

#include <string>
#include <string_view>

// Hands `line` plus a line feed to file descriptor 1 in one write, under a
// process-wide lock so that concurrent calls interleave only whole lines.
// Errors are ignored; a reader that has gone away raises no SIGPIPE.
void writeLogLine(std::string_view line);

// The shortest text that reads back as the same double: plain decimals for
// decimal exponents -4 to 5 ("12", "0.25", "0.0001"), else exponent form
// with at least two exponent digits ("4.5e-05", "1.2345675e+06").
std::string formatSeconds(double seconds);
