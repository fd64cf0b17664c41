#pragma once

#include <string>

#include "boundary/log_line.h"

// One planning call, the story every front end tells: decode the instance
// document, log "insertion started", plan, log "insertion finished in
// <seconds>", encode. Returns the result text: the solution document, or the
// error text in its place; a document that does not decode is answered
// without log lines. `document` is read up to its first NUL, a null pointer
// as the empty text; it is neither changed nor kept. Never throws: a failed
// allocation or any other exception becomes an error text.
std::string planDocument(const char* document, const LogSink& log) noexcept;
