#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Where a request body goes as it arrives: appended to the document text, or
// inflated into it when it came gzip- or deflate-encoded, or counted and
// dropped when the request is refused but its body must still be read. The
// limit holds for the text as the decoder will read it, so a small
// compressed body cannot grow past it.
class BodySink {
 public:
  enum class Coding : std::uint8_t { Identity, Gzip, Deflate };
  enum class Fault : std::uint8_t { None, TooLarge, Malformed };

  // `document` receives the text; null drops it (counted against `limit` as sent).
  BodySink(std::string* document, Coding coding, std::uint64_t limit);
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  ~BodySink();

  // Takes the next bytes of the body as sent; false once a fault is set.
  bool write(const char* data, std::size_t size);
  // The body ended: a compressed one must have ended with its last member
  // whole (a cut-off trailer is a fault, not a shorter document).
  bool finish();

  Fault fault() const { return fault_; }

 private:
  bool inflateSome(const char* data, std::size_t size);

  std::string* document_;
  Coding coding_;
  std::uint64_t limit_;
  std::uint64_t taken_ = 0;  // bytes kept (or, when dropping, received)
  std::unique_ptr<z_stream> inflater_;
  bool memberOpen_ = false;  // a compressed member has begun and not yet ended
  Fault fault_ = Fault::None;
};

// The coding a Content-Encoding value names, or none for one not read here.
bool parseContentCoding(std::string_view value, BodySink::Coding& coding);

// The text gzip-compressed, for clients that accept it; empty when zlib fails.
std::string gzipCompress(std::string_view text);
