// insertion-plan [FILE|-]: reads an instance document, plans it, prints the
// solution on standard output and the planner's log lines on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "../include/insertion_heuristics.h"

namespace {

constexpr int ExitSolution = 0;
constexpr int ExitErrorText = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "usage: insertion-plan [FILE|-]\n"
    "\n"
    "Plans the instance document in FILE (standard input when FILE is - or\n"
    "absent) and prints the solution document on standard output. The\n"
    "planner's log lines go to standard error.\n"
    "\n"
    "exit status: 0 solution, 1 the planner's or decoder's error text (printed\n"
    "on standard error), 2 usage or file error\n";

std::optional<std::string> readDocument(const std::string& path) {
  std::ostringstream contents;
  if (path == "-") {
    contents << std::cin.rdbuf();
    if (std::cin.bad()) return std::nullopt;
    return contents.str();
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  contents << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return contents.str();
}

// The library logs on fd 1; point fd 1 at standard error around the call so
// that standard output carries the solution alone.
char* planWithLogOnStandardError(char* document) {
  std::fflush(stdout);
  const int savedStandardOutput = ::dup(1);
  if (savedStandardOutput >= 0) ::dup2(2, 1);
  char* result = GOInsertionHeuristics(document);
  if (savedStandardOutput >= 0) {
    ::dup2(savedStandardOutput, 1);
    ::close(savedStandardOutput);
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = "-";
  if (argc > 2) {
    std::cerr << Usage;
    return ExitUsage;
  }
  if (argc == 2) {
    const std::string argument = argv[1];
    if (argument == "--help" || argument == "-h") {
      std::cout << Usage;
      return ExitSolution;
    }
    if (argument.size() > 1 && argument[0] == '-') {
      std::cerr << "insertion-plan: unknown option " << argument << "\n" << Usage;
      return ExitUsage;
    }
    path = argument;
  }

  auto document = readDocument(path);
  if (!document) {
    std::cerr << "insertion-plan: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return ExitUsage;
  }

  char* result = planWithLogOnStandardError(document->data());
  const bool isSolution = result[0] == '{';
  (isSolution ? std::cout : std::cerr) << result << "\n";
  std::free(result);
  return isSolution ? ExitSolution : ExitErrorText;
}
