#pragma once

#include <string_view>

// A request target split into its path and its query. The absolute form
// (http://host:port/path?query), which clients send to a proxy and HTTP/1.1
// servers must take too, names the same path as the origin form.
struct RequestTarget {
  std::string_view path;
  std::string_view query;  // without the '?'
};
RequestTarget splitTarget(std::string_view target);

// The value of `name` in a query of name=value pairs joined by '&', and
// whether it was there at all.
struct QueryValue {
  bool present = false;
  std::string_view value;
};
QueryValue queryValue(std::string_view query, std::string_view name);

// The address a request came from for the access log: the right-most entry
// of X-Forwarded-For (the one the proxy itself added) when the peer is a
// trusted proxy and the header is there, else the peer.
std::string_view clientAddress(std::string_view peer, std::string_view forwardedFor, bool peerTrusted);
