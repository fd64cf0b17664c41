/*
 * Parses request text without copying: the results are views into the arguments, or the literal
 * "/", so the caller's text must outlive them. Nothing is percent-decoded.
 */
#include "request_target.h"

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only `text` is folded to lower case, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

RequestTarget splitTarget(std::string_view target) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (startsWithNoCase(target, scheme)) {
      const std::string_view rest = target.substr(scheme.size());
      // The host ends at the first '/' or '?', so a '/' inside the query is not taken for the
      // path's start.
      const std::size_t slash = rest.find_first_of("/?");
      target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
      break;
    }
  }
  RequestTarget split;
  const std::size_t question = target.find('?');
  split.path = target.substr(0, question);
  if (question != std::string_view::npos) split.query = target.substr(question + 1);
  if (split.path.empty()) split.path = "/";  // "http://host?x" asks for the root
  return split;
}

QueryValue queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // The whole name must match and the first match wins: "a=1&a=2" gives 1 for "a".
    if (pair.substr(0, equals) == name) {
      // A bare name counts as present with an empty value; only the first '=' splits, so "a=b=c"
      // gives "b=c".
      return {true, equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1)};
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view clientAddress(std::string_view peer, std::string_view forwardedFor, bool peerTrusted) {
  if (!peerTrusted) return peer;
  const std::size_t comma = forwardedFor.rfind(',');
  const std::string_view last =
      trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
  // A blank last entry, as in "a, ", falls back to the peer, not to the entry before it.
  return last.empty() ? peer : last;
}
