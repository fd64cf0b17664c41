#include "boundary/c_text.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

char* makeCText(std::string_view text) {
  auto* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block == nullptr) {
    // The host cannot be handed a result, and a null one would break the
    // contract, so the process stops; the message goes straight to fd 2.
    static constexpr char message[] = "runtime: C malloc failed\n";
    [[maybe_unused]] auto written = ::write(2, message, sizeof message - 1);
    std::_Exit(2);
  }
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}
