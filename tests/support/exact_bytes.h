#pragma once

#include <cstring>
#include <memory>
#include <string_view>

// A text's bytes in a heap block of exactly their size, with no NUL after
// them, as a host's buffer may hold a document: under the address sanitizer
// a read past the last byte is caught.
class ExactBytes {
 public:
  explicit ExactBytes(std::string_view text) : size_(text.size()), bytes_(new char[text.size()]) {
    if (size_ > 0) std::memcpy(bytes_.get(), text.data(), size_);
  }

  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};
