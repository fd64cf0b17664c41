#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The command line's documents in files and on the standard streams: a path
// of "-" is standard input or standard output. Failures are one-line texts
// that name the path and the reason ("cannot read x: Is a directory").

// The path as text that shows what it holds: well-formed UTF-8, with control
// characters as escapes ("\n", "\x1b", "\u009b") and "-" as "standard input",
// so that a file name cannot move a terminal's cursor or break a title.
std::string printablePath(std::string_view path);

// A file as the system knows it, whatever path names it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct InputDocument {
  std::string role;  // what the document is, for messages: "the instance"
  std::string path;
  std::string text;
  std::optional<FileIdentity> identity;  // of a regular file, standard input included
};

// The whole document; a directory or a file that cannot be read fails.
[[nodiscard]] Result<InputDocument> readDocument(std::string role, const std::string& path);

struct OutputDocument {
  std::string option;  // the option that named it, for messages: "--svg"
  std::string path;
  std::string text;
};

// Refuses, before anything is written, an output that would replace an
// input, two outputs that name one file, an output that is a directory and
// one in a folder that is not there.
// At most one output may be "-"; the caller's usage check sees to that.
[[nodiscard]] Error checkOutputs(const std::vector<OutputDocument>& outputs,
                                 const std::vector<InputDocument>& inputs);

// Writes every output or, as far as the system allows, none: each file goes
// to a temporary file beside it, which is renamed into place only after all
// of them and standard output were written. Devices and pipes named as
// outputs are written in place, since they cannot be renamed over.
[[nodiscard]] Error writeOutputs(const std::vector<OutputDocument>& outputs);
