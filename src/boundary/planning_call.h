#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"
#include "boundary/log_line.h"

// One planning call, the story every front end tells: decode the instance
// document, log "insertion started", plan, log "insertion finished in
// <seconds>", encode. Returns the result text: the solution document, or the
// error text in its place; a document that does not decode is answered
// without log lines. `document` is read up to its first NUL, a null pointer
// as the empty text; it is neither changed nor kept. Never throws: a failed
// allocation or any other exception becomes an error text.
std::string planDocument(const char* document, const LogSink& log) noexcept;

// What kind of answer a call gave, for front ends that answer each kind
// their own way (a status code, an exception class).
enum class OutcomeKind : std::uint8_t {
  Solution,        // the solution document
  DocumentError,   // the document does not decode: the decoder's message, no log lines
  PlanningError,   // a NO ASSIGNMENT FOUND text, a limit text, or a failure while planning
  DeadlinePassed,  // DeadlinePassedText
};

struct PlanOutcome {
  OutcomeKind kind = OutcomeKind::PlanningError;
  std::string text;  // exactly what planDocument returns for the same call
  // The failure's own kind beside the coarse one (a limit and no assignment
  // are both PlanningError): absent for a solution, and for the errors of a
  // later step that has no kind of its own (an explanation's).
  std::optional<FailureKind> failure{};
};

// The coarse kind a front end answers for each kind of failure: a document
// that does not decode, a passed deadline, or else a planning error.
OutcomeKind outcomeKindOf(FailureKind kind);

// The outcome a failure ends a call with (a set one; the text moves along).
PlanOutcome outcomeOf(Failure failure) noexcept;

// The failure an exception caught at a call's boundary ends it with: "out of
// memory" for a failed allocation, else "internal error". Only for use
// inside a catch block.
Failure caughtFailure() noexcept;

// planDocument with the kind of its answer, stopping at the deadline.
PlanOutcome planDocumentOutcome(const char* document, const LogSink& log,
                                const Deadline& deadline = Deadline::never()) noexcept;

class MatrixReadAhead;

// How a host that receives documents itself (the HTTP server) runs a call.
struct CallSetup {
  // Threads the call may use, the caller's included; 0: planningThreadsWanted().
  std::size_t threads = 0;
  // The document's matrix, read while the document arrived; null: none.
  MatrixReadAhead* matrixAhead = nullptr;
};

// The same for a document given by its bytes (a host's buffer), read in
// place and never past its length: the answer of the C text holding those
// bytes, which ends at a NUL among them. Any setup gives the same answer,
// byte for byte.
PlanOutcome planDocumentOutcome(std::string_view document, const LogSink& log,
                                const Deadline& deadline = Deadline::never(),
                                const CallSetup& setup = {}) noexcept;
