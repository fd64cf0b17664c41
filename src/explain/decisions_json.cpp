/*
 * Writes a run's decisions as JSON text: a list of decisions, a list of deliveries set aside, and
 * an error member when the run has an ending text. decisionsJson drives one Cursor over the output
 * string, writeList puts each record on its own line, and a writer for each record type fills it
 * in. The Cursor's write methods check no bounds, so room must first be called for the longest
 * text that can follow before the next call of room.
 */
#include "explain/decisions_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

std::string_view kindName(DeliveryKind kind) {
  return kind == DeliveryKind::InProgress ? "in_progress" : "not_started";
}

std::string_view reasonName(NoTrialReason reason) {
  switch (reason) {
    case NoTrialReason::EmptyPlan:
      return "empty_plan";
    case NoTrialReason::OverCapacity:
      return "over_capacity";
    case NoTrialReason::WalkFails:
      return "walk_fails";
  }
  // Reached only by a value the switch does not name; it gives the function a result on every
  // path.
  return "walk_fails";
}

// The longest a number takes (a sign and 19 digits, or 20 digits), and an
// escaped byte (\u00XX).
constexpr std::size_t NumberBytes = 20;
constexpr std::size_t EscapedBytes = 6;

// The document can run to megabytes of one shape: each record makes room
// for its longest text at once, then is written through a pointer, members
// as literal bytes and numbers by std::to_chars, and the string cut back to
// what was written.
class Cursor {
 public:
  explicit Cursor(std::string& out) : out_(out), at_(out.data() + out.size()) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  // room leaves the string longer than its text and only this cuts it back, so it must run before
  // the string is used.
  ~Cursor() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

  // Growing may move the string's buffer, so the position is kept as an offset and the pointer
  // rebuilt from it. On an empty string room(416) gives 416 bytes; once 17 are written 399 are
  // left, so a second room(416) grows it to max(433, 832) = 832.
  void room(std::size_t bytes) {
    const auto used = static_cast<std::size_t>(at_ - out_.data());
    if (out_.size() - used >= bytes) return;
    out_.resize(std::max(used + bytes, out_.size() * 2));
    at_ = out_.data() + used;
  }

  template <std::size_t N>
  void literal(const char (&text)[N]) {
    std::memcpy(at_, text, N - 1);
    at_ += N - 1;
  }
  void bytes(std::string_view text) {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  template <class Integer>
  void number(Integer value) {
    // to_chars writes no terminator and returns the end of the digits, which becomes the next
    // write position.
    at_ = std::to_chars(at_, at_ + NumberBytes, value).ptr;
  }
  // As appendJsonString: quotes and backslashes escaped, control bytes as \u00XX.
  void text(std::string_view value) {
    static constexpr char Hex[] = "0123456789abcdef";
    *at_++ = '"';
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        *at_++ = '\\';
        *at_++ = c;
      } else if (byte < 0x20) {
        literal("\\u00");
        *at_++ = Hex[byte >> 4];
        *at_++ = Hex[byte & 0xf];
      } else {
        *at_++ = c;
      }
    }
    *at_++ = '"';
  }
  template <class Values>
  void numbers(const Values& values) {
    *at_++ = '[';
    bool first = true;
    for (const auto value : values) {
      if (!first) literal(", ");
      first = false;
      number(value);
    }
    *at_++ = ']';
  }

 private:
  std::string& out_;
  char* at_;
};

// More than one alternative writes beside its text (its names and
// punctuation take 54 bytes at the most, its numbers 80), and more than one
// decision or set-aside writes beside its alternatives (332 and 172).
constexpr std::size_t AlternativeBytes = 96 + 4 * NumberBytes;
constexpr std::size_t RecordBytes = 256 + 8 * NumberBytes;

// An upper bound, not the exact size: an alternative's text is counted at six bytes a byte whether
// or not it is written. Alternatives with texts of 10 and 0 bytes need 416 + (176 + 60) + 176 =
// 828.
std::size_t roomFor(const Decision& decision) {
  std::size_t bytes = RecordBytes;
  for (const Alternative& alternative : decision.alternatives)
    bytes += AlternativeBytes + EscapedBytes * alternative.text.size();
  return bytes;
}

void writeAlternative(Cursor& out, const Alternative& alternative) {
  out.literal("{\"courier\": ");
  out.number(static_cast<std::int64_t>(alternative.courier));
  if (alternative.reason) {
    out.literal(", \"reason\": \"");
    out.bytes(reasonName(*alternative.reason));
    out.literal("\"");
    if (*alternative.reason == NoTrialReason::WalkFails) {
      out.literal(", \"text\": ");
      out.text(alternative.text);
    }
  } else {
    out.literal(", \"positions\": ");
    out.numbers(alternative.positions);
    out.literal(", \"difference\": ");
    out.number(alternative.difference);
  }
  out.literal("}");
}

void writeDecision(Cursor& out, const Decision& decision) {
  out.room(roomFor(decision));
  out.literal("{\"order\": ");
  out.number(static_cast<std::int64_t>(decision.order));
  out.literal(", \"kind\": \"");
  out.bytes(kindName(decision.kind));
  out.literal("\", \"delivery\": ");
  out.numbers(decision.delivery);
  if (decision.sortKey == 0) {
    out.literal(", \"sort_key\": null");
  } else {
    out.literal(", \"sort_key\": ");
    out.number(decision.sortKey);
  }
  if (decision.placed) {
    out.literal(", \"courier\": ");
    out.number(static_cast<std::int64_t>(decision.courier));
    out.literal(", \"positions\": ");
    out.numbers(decision.positions);
    out.literal(", \"difference\": ");
    out.number(decision.difference);
  } else {
    // The members stay, as nulls, so that every decision has the same set of keys.
    out.literal(", \"courier\": null, \"positions\": null, \"difference\": null");
  }
  out.literal(", \"alternatives\": [");
  for (std::size_t a = 0; a < decision.alternatives.size(); ++a) {
    if (a > 0) out.literal(", ");
    writeAlternative(out, decision.alternatives[a]);
  }
  if (decision.margin) {
    out.literal("], \"margin\": ");
    out.number(*decision.margin);
    out.literal("}");
  } else {
    out.literal("], \"margin\": null}");
  }
}

void writeSetAside(Cursor& out, const SetAside& setAside) {
  out.room(RecordBytes);
  out.literal("{\"kind\": \"");
  out.bytes(kindName(setAside.kind));
  out.literal("\", \"delivery\": ");
  out.numbers(setAside.delivery);
  out.literal(", \"reason\": \"drop_planned\", \"where\": ");
  // bytes adds no quotes, so they are part of the words here.
  out.bytes(setAside.where == PlannedAt::Start ? "\"start\"" : "\"previous_plan\"");
  out.literal(", \"courier\": ");
  out.number(static_cast<std::int64_t>(setAside.courier));
  out.literal("}");
}

template <class Records, class Write>
void writeList(Cursor& out, const Records& records, Write write) {
  out.room(RecordBytes);
  out.literal("[");
  for (std::size_t r = 0; r < records.size(); ++r) {
    out.room(8);
    if (r == 0) {
      out.literal("\n    ");
    } else {
      out.literal(",\n    ");
    }
    write(out, records[r]);
  }
  // The last record may have used up its room, so the closing bracket asks for its own.
  out.room(8);
  if (records.empty()) {
    out.literal("]");
  } else {
    out.literal("\n  ]");
  }
}

}  // namespace

std::string decisionsJson(const PlanDecisions& decisions) {
  std::string out;
  {
    // The block ends the Cursor's life before the return, while out can still be trimmed.
    Cursor cursor(out);
    cursor.room(RecordBytes);
    cursor.literal("{\n  \"decisions\": ");
    writeList(cursor, decisions.decisions, writeDecision);
    cursor.room(RecordBytes);
    cursor.literal(",\n  \"set_aside\": ");
    writeList(cursor, decisions.setAside, writeSetAside);
    if (decisions.ending) {
      const std::string_view error = *decisions.ending;
      cursor.room(RecordBytes + EscapedBytes * error.size());
      cursor.literal(",\n  \"error\": ");
      cursor.text(error);
    }
    cursor.room(8);
    cursor.literal("\n}\n");
  }
  return out;
}
