/*
 * Checks how a request body is decoded under a size limit, and how the request's target and client
 * address are read. Bodies are built in memory with zlib, then passed through a sink in pieces of
 * a chosen size, and the resulting fault and text are compared with a table. The remaining tests
 * call the parsing functions directly on literal strings, so no socket or server is needed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "body_sink.h"
#include "request_target.h"

namespace {

// Compresses in one call: deflateBound, asked after deflateInit2 so that it knows the settings,
// sizes the output for the worst case, and Z_FINISH can therefore reach Z_STREAM_END at once. The
// container follows from windowBits: 15 gives a zlib header and checksum, 16 more gives gzip.
std::string compressed(std::string_view text, int windowBits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The bound is an upper estimate; leftover zero bytes would count as data after the stream's
  // end.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string gzipped(std::string_view text) { return compressed(text, 15 + 16); }

// Feeds the body in pieces of `step` bytes, as reads would hand it over.
struct Fed {
  std::string document;
  BodySink::Fault fault;
};
// Stops at the first refused write, and calls finish only when each piece was accepted, since only
// then can the end of the body be judged. The sink writes through a pointer into the result, so
// the result is declared first.
Fed feed(BodySink::Coding coding, std::string_view body, std::uint64_t limit, std::size_t step) {
  Fed fed;
  BodySink sink(&fed.document, coding, limit);
  bool written = true;
  for (std::size_t at = 0; at < body.size() && written; at += step) {
    // The last piece may be shorter: 8026 bytes in steps of 7 end with a piece of 4.
    written = sink.write(body.data() + at, std::min(step, body.size() - at));
  }
  if (written) sink.finish();
  fed.fault = sink.fault();
  return fed;
}

// The limit applies to the inflated size: the gzip member is far smaller than the text, yet a
// limit one byte below the text's length must refuse it. Gzip members may follow one another,
// whereas a deflate body must end with its single stream.
TEST(BodySink, DecodesWhateverThePiecesAndRefusesWhatIsCutOrTooLarge) {
  const std::string text = std::string(5000, 'a') + "{\"num_plans_to_create\": 1}" + std::string(3000, 'b');
  const std::string member = gzipped(text);
  struct Case {
    const char* name;
    BodySink::Coding coding;
    std::string body;
    std::uint64_t limit;
    BodySink::Fault fault;
    std::string document;
  };
  const std::vector<Case> cases = {
      {"identity", BodySink::Coding::Identity, text, 1 << 20, BodySink::Fault::None, text},
      {"identity at the limit", BodySink::Coding::Identity, text, text.size(), BodySink::Fault::None, text},
      {"identity a byte over", BodySink::Coding::Identity, text, text.size() - 1, BodySink::Fault::TooLarge,
       ""},
      {"gzip", BodySink::Coding::Gzip, member, 1 << 20, BodySink::Fault::None, text},
      {"gzip inflated to the limit", BodySink::Coding::Gzip, member, text.size(), BodySink::Fault::None,
       text},
      {"gzip inflated a byte over", BodySink::Coding::Gzip, member, text.size() - 1,
       BodySink::Fault::TooLarge, ""},
      {"two gzip members", BodySink::Coding::Gzip, gzipped(text.substr(0, 4000)) + gzipped(text.substr(4000)),
       1 << 20, BodySink::Fault::None, text},
      {"gzip trailer cut", BodySink::Coding::Gzip, member.substr(0, member.size() - 1), 1 << 20,
       BodySink::Fault::Malformed, ""},
      {"gzip then garbage", BodySink::Coding::Gzip, member + "junk", 1 << 20, BodySink::Fault::Malformed, ""},
      {"not gzip", BodySink::Coding::Gzip, text, 1 << 20, BodySink::Fault::Malformed, ""},
      {"deflate", BodySink::Coding::Deflate, compressed(text, 15), 1 << 20, BodySink::Fault::None, text},
      {"deflate then more", BodySink::Coding::Deflate, compressed(text, 15) + "x", 1 << 20,
       BodySink::Fault::Malformed, ""},
  };
  for (const Case& c : cases) {
    // Steps of 1 and 7 split headers, trailers and the border between two members across writes; 1
    // << 20 hands over the whole body at once.
    for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
      const Fed fed = feed(c.coding, c.body, c.limit, step);
      EXPECT_EQ(fed.fault, c.fault);
      // After a fault the document's content is left unchecked, so partial output is allowed
      // there.
      if (c.fault == BodySink::Fault::None) {
        EXPECT_EQ(fed.document, c.document);
      }
    }
  }
}

TEST(BodySink, DroppingCountsTheBytesAsSentAgainstTheLimit) {
  // A null document selects dropping. Ten bytes fill the limit of 10 exactly and pass; the
  // eleventh is refused.
  BodySink sink(nullptr, BodySink::Coding::Gzip, 10);
  EXPECT_TRUE(sink.write("0123456789", 10));  // not inflated: dropped as it came
  EXPECT_FALSE(sink.write("x", 1));
  EXPECT_EQ(sink.fault(), BodySink::Fault::TooLarge);
}

// Each accepted name differs from the value already held, so a parse that returned true without
// storing its result would fail. Lists are refused even when they repeat a known name.
TEST(BodySink, ContentCodingsAreReadByName) {
  BodySink::Coding coding = BodySink::Coding::Identity;
  EXPECT_TRUE(parseContentCoding(" GZip ", coding));
  EXPECT_EQ(coding, BodySink::Coding::Gzip);
  EXPECT_TRUE(parseContentCoding("deflate", coding));
  EXPECT_EQ(coding, BodySink::Coding::Deflate);
  EXPECT_TRUE(parseContentCoding("identity", coding));
  EXPECT_EQ(coding, BodySink::Coding::Identity);
  EXPECT_FALSE(parseContentCoding("br", coding));
  EXPECT_FALSE(parseContentCoding("gzip, gzip", coding));
}

// The scheme is matched in any case, and an absolute target without a path yields "/", even when a
// query follows the host directly.
TEST(RequestTarget, OriginAndAbsoluteFormsNameTheSamePath) {
  struct Case {
    std::string_view target, path, query;
  };
  const Case cases[] = {
      {"/plan", "/plan", ""},
      {"/explain?solution=inline", "/explain", "solution=inline"},
      {"http://planner:8080/healthz", "/healthz", ""},
      {"HTTPS://planner/readyz?a=1&b", "/readyz", "a=1&b"},
      {"http://planner", "/", ""},
      {"http://planner?x=1", "/", "x=1"},
      {"*", "*", ""},
  };
  for (const Case& c : cases) {
    const RequestTarget split = splitTarget(c.target);
    EXPECT_EQ(split.path, c.path) << c.target;
    EXPECT_EQ(split.query, c.query) << c.target;
  }
  EXPECT_EQ(queryValue("a=1&solution=inline", "solution").value, "inline");
  EXPECT_TRUE(queryValue("solution", "solution").present);
  // Keys must match whole: a longer key that merely begins with the wanted one does not count.
  EXPECT_FALSE(queryValue("solutions=inline", "solution").present);
}

// From a trusted peer the last entry of the list wins. Without trust, or when the list holds only
// blanks, the peer's own address is returned with its port.
TEST(RequestTarget, TheForwardedClientCountsOnlyFromATrustedPeer) {
  EXPECT_EQ(clientAddress("10.0.0.2:4000", "198.51.100.9, 203.0.113.7", true), "203.0.113.7");
  EXPECT_EQ(clientAddress("10.0.0.2:4000", "203.0.113.7", false), "10.0.0.2:4000");
  EXPECT_EQ(clientAddress("10.0.0.2:4000", " , ", true), "10.0.0.2:4000");
}

}  // namespace
