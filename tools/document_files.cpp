#include "document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"

namespace {

std::string reason(int error) { return std::strerror(error); }

std::string shownOutput(const std::string& path) {
  return path == "-" ? std::string("standard output") : printablePath(path);
}

// Writes it all, through interrupted and partial writes; errno tells a failure.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Where an output lands: the file its path names when there is one, else
// the entry it will make in its folder.
struct Target {
  bool exists = false;
  FileIdentity identity;  // of the file, else of the folder
  std::string name;       // the new entry's name, when the file is not there yet
  bool operator==(const Target&) const = default;
};

std::pair<std::string, std::string> folderAndName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

Result<Target> targetOf(const OutputDocument& output) {
  struct stat status {};
  if (::stat(output.path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) {
      return failure<Target>(cat("cannot write ", printablePath(output.path), ": ", reason(EISDIR)));
    }
    return {{true, {status.st_dev, status.st_ino}, {}}, {}};
  }
  auto [folder, name] = folderAndName(output.path);
  if (::stat(folder.c_str(), &status) != 0) {
    return failure<Target>(cat("cannot write ", printablePath(output.path), ": ", reason(errno)));
  }
  return {{false, {status.st_dev, status.st_ino}, std::move(name)}, {}};
}

// A temporary file beside a final path, removed unless it was renamed into place.
struct Staged {
  std::string temporary;
  std::string final;
};

void removeAll(const std::vector<Staged>& staged) {
  for (const Staged& file : staged) ::unlink(file.temporary.c_str());
}

// Writes the text to a new temporary file beside `final` with the mode the
// file would get (or has): the rename then keeps what a plain write keeps.
Error stage(const std::string& shown, const std::string& final, const std::string& text, mode_t mode,
            std::vector<Staged>& staged) {
  auto [folder, name] = folderAndName(final);
  // NAME_MAX bounds the temporary name too.
  std::string temporary = cat(folder, "/.", std::string_view(name).substr(0, 200), ".XXXXXX");
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return cat("cannot write ", shown, ": ", reason(errno));
  staged.push_back({temporary, final});
  if (!writeAll(fd, text) || ::fchmod(fd, mode) != 0) {
    const int error = errno;
    ::close(fd);
    return cat("cannot write ", shown, ": ", reason(error));
  }
  if (::close(fd) != 0) return cat("cannot write ", shown, ": ", reason(errno));
  return {};
}

}  // namespace

std::string printablePath(std::string_view path) {
  if (path == "-") return "standard input";
  const std::string text = wellFormedUtf8(path);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls, which terminals obey as well.
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += escape;
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

Result<InputDocument> readDocument(std::string role, const std::string& path) {
  const bool standardInput = path == "-";
  auto failed = [&](int error) {
    return failure<InputDocument>(cat("cannot read ", printablePath(path), ": ", reason(error)));
  };
  const int fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  auto finish = [&](Result<InputDocument> result) {
    if (!standardInput) ::close(fd);
    return result;
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) return finish(failed(errno));
  if (S_ISDIR(status.st_mode)) return finish(failed(EISDIR));

  InputDocument document{std::move(role), path, {}, {}};
  if (S_ISREG(status.st_mode)) {
    document.identity = FileIdentity{status.st_dev, status.st_ino};
    document.text.reserve(static_cast<std::size_t>(status.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return finish(failed(errno));
    }
    document.text.append(buffer, static_cast<std::size_t>(got));
  }
  return finish({std::move(document), {}});
}

Error checkOutputs(const std::vector<OutputDocument>& outputs, const std::vector<InputDocument>& inputs) {
  std::vector<std::pair<const OutputDocument*, Target>> targets;
  for (const OutputDocument& output : outputs) {
    if (output.path == "-") continue;
    auto [target, error] = targetOf(output);
    if (error) return error;
    for (const InputDocument& input : inputs) {
      if (target.exists && input.identity == target.identity) {
        return cat(output.option, " ", printablePath(output.path), " would replace ", input.role, " ",
                   printablePath(input.path));
      }
    }
    for (const auto& [other, otherTarget] : targets) {
      if (otherTarget == target) {
        return cat(other->option, " ", printablePath(other->path), " and ", output.option, " ",
                   printablePath(output.path), " are the same file");
      }
    }
    targets.emplace_back(&output, target);
  }
  return {};
}

Error writeOutputs(const std::vector<OutputDocument>& outputs) {
  // A reader gone away is a write error to report, not a signal that would
  // stop the program with its temporary files left behind.
  std::signal(SIGPIPE, SIG_IGN);
  const mode_t mask = ::umask(0);
  ::umask(mask);

  std::vector<Staged> staged;
  std::vector<const OutputDocument*> inPlace;
  for (const OutputDocument& output : outputs) {
    struct stat status {};
    const bool exists = output.path != "-" && ::stat(output.path.c_str(), &status) == 0;
    if (output.path == "-" || (exists && !S_ISREG(status.st_mode))) {
      inPlace.push_back(&output);
      continue;
    }
    // Through a symbolic link to the file it names, so the link stays.
    std::string final = output.path;
    if (exists) {
      if (char* real = ::realpath(output.path.c_str(), nullptr)) {
        final = real;
        std::free(real);
      }
    }
    const mode_t mode = exists ? status.st_mode & 07777 : 0666 & ~mask;
    if (Error error = stage(shownOutput(output.path), final, output.text, mode, staged)) {
      removeAll(staged);
      return error;
    }
  }
  for (const OutputDocument* output : inPlace) {
    const bool standardOutput = output->path == "-";
    const int fd = standardOutput ? 1 : ::open(output->path.c_str(), O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0 && writeAll(fd, output->text);
    int error = errno;
    if (fd >= 0 && !standardOutput && ::close(fd) != 0 && written) {
      written = false;
      error = errno;
    }
    if (!written) {
      removeAll(staged);
      return cat("cannot write ", shownOutput(output->path), ": ", reason(error));
    }
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].temporary.c_str(), staged[i].final.c_str()) != 0) {
      const int error = errno;
      removeAll(std::vector<Staged>(staged.begin() + static_cast<std::ptrdiff_t>(i), staged.end()));
      return cat("cannot write ", printablePath(staged[i].final), ": ", reason(error));
    }
  }
  return {};
}
