/*
 * Turns body bytes, in the order they arrive, into the document text, and compresses answers going
 * the other way. The coding fixed at construction decides whether write() appends, counts or
 * inflates. Both paths add to one running total, so the limit holds however the body is split, and
 * once a fault is set write() takes nothing more. finish() belongs after the last write, as it
 * catches a compressed member cut short.
 */
#include "body_sink.h"

#include <algorithm>
#include <cctype>

namespace {

// zlib's window bits: 15 for the largest window, +16 for the gzip wrapper.
constexpr int GzipWindowBits = 15 + 16;
// Positive bits expect the zlib header and checksum around the data; raw deflate fails as
// malformed.
constexpr int DeflateWindowBits = 15;
constexpr std::size_t InflateStep = 64 * 1024;

std::string lowerTrimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::string lower(value);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

// A list such as "gzip, deflate" matches no single name and is refused, with coding left as it
// was.
bool parseContentCoding(std::string_view value, BodySink::Coding& coding) {
  const std::string name = lowerTrimmed(value);
  if (name.empty() || name == "identity") {
    coding = BodySink::Coding::Identity;
  } else if (name == "gzip" || name == "x-gzip") {
    coding = BodySink::Coding::Gzip;
  } else if (name == "deflate") {
    coding = BodySink::Coding::Deflate;
  } else {
    return false;
  }
  return true;
}

// Dropped bytes are never inflated: a null document forces Identity, so no zlib state is made.
BodySink::BodySink(std::string* document, Coding coding, std::uint64_t limit)
    : document_(document), coding_(document == nullptr ? Coding::Identity : coding), limit_(limit) {
  if (coding_ == Coding::Identity) return;
  inflater_ = std::make_unique<z_stream>();
  if (inflateInit2(inflater_.get(), coding_ == Coding::Gzip ? GzipWindowBits : DeflateWindowBits) != Z_OK) {
    // The destructor must find null here, or it would call inflateEnd on a stream that was never
    // set up.
    inflater_.reset();
    fault_ = Fault::Malformed;
  }
}

BodySink::~BodySink() {
  if (inflater_) inflateEnd(inflater_.get());
}

bool BodySink::write(const char* data, std::size_t size) {
  if (fault_ != Fault::None) return false;
  if (inflater_) return inflateSome(data, size);
  // taken_ never passes limit_ on this path, so the subtraction cannot wrap, while taken_ + size
  // could.
  if (size > limit_ - taken_) {
    fault_ = Fault::TooLarge;
    return false;
  }
  taken_ += size;
  if (document_ != nullptr) document_->append(data, size);
  return true;
}

bool BodySink::inflateSome(const char* data, std::size_t size) {
  z_stream& stream = *inflater_;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(size);
  while (stream.avail_in > 0) {
    if (!memberOpen_) {
      // gzip allows members one after another; each inflates on its own.
      if (inflateReset(&stream) != Z_OK) break;
      memberOpen_ = true;
    }
    // With a limit of 100 and 70 taken, room is 30; once that is filled, the next pass has room 0
    // but offers one byte, and output there makes taken_ 101.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(InflateStep, limit_ - taken_));
    const std::size_t before = document_->size();
    document_->resize(before + std::max<std::size_t>(room, 1));
    stream.next_out = reinterpret_cast<Bytef*>(document_->data() + before);
    stream.avail_out = static_cast<uInt>(std::max<std::size_t>(room, 1));
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = std::max<std::size_t>(room, 1) - stream.avail_out;
    document_->resize(before + produced);
    taken_ += produced;
    // Room for one byte past the limit was given: a byte there is one too many.
    if (taken_ > limit_) {
      fault_ = Fault::TooLarge;
      return false;
    }
    if (status == Z_STREAM_END) {
      memberOpen_ = false;
      // A zlib stream (deflate) has one member: bytes after it are not a document.
      if (coding_ == Coding::Deflate && stream.avail_in > 0) break;
      continue;
    }
    if (status != Z_OK && status != Z_BUF_ERROR) break;
    if (status == Z_BUF_ERROR && stream.avail_out > 0) break;  // no progress with room to spare
  }
  // Input left over marks a break as a failure. A checksum error found on the last byte passes
  // here, but leaves the member open for finish() to catch.
  if (stream.avail_in == 0) return true;
  fault_ = Fault::Malformed;
  return false;
}

bool BodySink::finish() {
  if (fault_ == Fault::None && inflater_ && memberOpen_) fault_ = Fault::Malformed;
  return fault_ == Fault::None;
}

std::string gzipCompress(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindowBits, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {};
  }
  // deflateBound covers the worst case, so a single Z_FINISH call either completes the stream or
  // has failed.
  std::string compressed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
  stream.avail_out = static_cast<uInt>(compressed.size());
  const int status = deflate(&stream, Z_FINISH);
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? compressed : std::string();
}
