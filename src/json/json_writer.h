#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Text written as a JSON string: quotes and backslashes escaped, control
// characters as \u00XX; other bytes pass through (the caller keeps them UTF-8).
inline void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

// One JSON object written member by member, in call order; each call adds a
// member with the separator before it. Either one member per line, two
// spaces past `indent`, or all on one line with ", " between them.
class JsonObject {
 public:
  JsonObject(std::string& out, std::string_view indent) : out_(out), indent_(indent), multiLine_(true) {
    out_ += "{";
  }
  static JsonObject oneLine(std::string& out) { return JsonObject(out); }

  // Writes the member's key; the caller writes its value next.
  void key(std::string_view name) {
    if (multiLine_) {
      out_ += first_ ? "\n" : ",\n";
      out_ += indent_;
      out_ += "  ";
    } else if (!first_) {
      out_ += ", ";
    }
    first_ = false;
    appendJsonString(out_, name);
    out_ += ": ";
  }
  void integer(std::string_view name, std::int64_t value) {
    key(name);
    out_ += std::to_string(value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    appendJsonString(out_, value);
  }
  void null(std::string_view name) {
    key(name);
    out_ += "null";
  }
  void close() {
    if (multiLine_ && !first_) {
      out_ += "\n";
      out_ += indent_;
    }
    out_ += "}";
  }

 private:
  explicit JsonObject(std::string& out) : out_(out), multiLine_(false) { out_ += "{"; }

  std::string& out_;
  std::string_view indent_;
  bool multiLine_;
  bool first_ = true;
};
