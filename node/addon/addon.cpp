// The package's addon: the core's calls for Node.js. An asynchronous call
// runs on libuv's thread pool (an AsyncWorker), never on the event loop;
// the main thread only takes the arguments and makes the answer's string.
// A Buffer document's bytes are read where they lie (the check, and a
// solution, copy them on the pool), so that a large document costs the
// event loop nothing; a string is turned into UTF-8 on the main thread,
// as only it may read one. The package's JavaScript side (node/index.js)
// checks the arguments and turns the answers into records and errors.
#include <napi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "document_call.h"
#include "explain/check_report.h"

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// A document argument: a string's UTF-8 text, or a Uint8Array (a Buffer)
// whose bytes the call reads where they lie. The array is held by a
// reference, so that the collector keeps its memory while the call runs;
// the caller must not change it until the call is over.
class DocumentArgument {
 public:
  DocumentArgument(const Napi::Value& value, const char* what) {
    if (value.IsString()) {
      text_ = value.As<Napi::String>().Utf8Value();
    } else if (value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_uint8_array) {
      const auto bytes = value.As<Napi::Uint8Array>();
      data_ = reinterpret_cast<const char*>(bytes.Data());
      size_ = bytes.ByteLength();
      array_ = Napi::Persistent(value.As<Napi::Object>());
    } else {
      throw Napi::TypeError::New(value.Env(), std::string(what) + " must be a string or a Uint8Array");
    }
  }

  // The document for the call: the text, or the array's bytes borrowed.
  Document take() { return {std::move(text_), data_, size_}; }

 private:
  std::string text_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  Napi::ObjectReference array_;
};

// The arguments of call and callSync: (kind, document, solution or null,
// title, log mode, timeout in milliseconds or undefined, flag or undefined,
// the check's codes to leave out (an array of strings), the check's
// errors only, the decisions' cap on alternatives or undefined).
struct CallArguments {
  explicit CallArguments(const Napi::CallbackInfo& info) : document(info[1], "a document") {
    const Napi::Env env = info.Env();
    if (info.Length() != 10 || !info[0].IsNumber() || !info[3].IsString() || !info[4].IsNumber() ||
        !info[7].IsArray() || !info[8].IsBoolean() || !(info[9].IsUndefined() || info[9].IsNumber())) {
      throw Napi::TypeError::New(
          env, "call(kind, document, solution, title, log, timeout, flag, ignore, errorsOnly, alternatives)");
    }
    const std::uint32_t kind = info[0].As<Napi::Number>().Uint32Value();
    const std::uint32_t log = info[4].As<Napi::Number>().Uint32Value();
    if (kind > static_cast<std::uint32_t>(CallKind::Decisions) ||
        log > static_cast<std::uint32_t>(LogMode::Collect)) {
      throw Napi::RangeError::New(env, "no such call kind or log mode");
    }
    request.kind = static_cast<CallKind>(kind);
    request.log = static_cast<LogMode>(log);
    request.title = info[3].As<Napi::String>().Utf8Value();
    if (!info[2].IsNull() && !info[2].IsUndefined()) solution.emplace(info[2], "a solution");
    request.deadline = deadlineAfter(info[5]);
    if (info[6].IsExternal()) {
      const Flag& flag = *info[6].As<Napi::External<Flag>>().Data();
      request.cancelled = flag;
      request.deadline = request.deadline.orWhenRaised(flag.get());
    }
    const Napi::Array ignore = info[7].As<Napi::Array>();
    for (std::uint32_t i = 0; i < ignore.Length(); ++i) {
      const Napi::Value code = ignore.Get(i);
      const std::string text = code.IsString() ? code.As<Napi::String>().Utf8Value() : std::string();
      if (std::find(FindingCodes.begin(), FindingCodes.end(), text) == FindingCodes.end()) {
        throw Napi::RangeError::New(env, "options.ignore: no finding has the code \"" + text + "\"");
      }
      request.check.ignore.push_back(text);
    }
    request.check.errorsOnly = info[8].As<Napi::Boolean>().Value();
    if (info[9].IsNumber()) {
      // The JavaScript side passes a whole number of 0 or more; beyond 2^53 it caps nothing.
      const double cap = info[9].As<Napi::Number>().DoubleValue();
      if (cap < 9.0e15) request.maxAlternatives = static_cast<std::size_t>(cap);
    }
  }

  // Milliseconds from now; undefined or beyond about 292 years: never.
  static Deadline deadlineAfter(const Napi::Value& timeout) {
    if (!timeout.IsNumber()) return Deadline::never();
    const double milliseconds = timeout.As<Napi::Number>().DoubleValue();
    if (std::isnan(milliseconds) || milliseconds > 9.0e12) return Deadline::never();
    const auto nanoseconds = static_cast<std::int64_t>(std::max(0.0, milliseconds) * 1e6);
    return Deadline::after(std::chrono::nanoseconds(nanoseconds));
  }

  // The request with its documents' texts, on the thread that runs it.
  CallRequest& complete() {
    request.document = document.take();
    if (solution) request.solution = solution->take();
    return request;
  }

  CallRequest request;
  DocumentArgument document;
  std::optional<DocumentArgument> solution;
};

// [kind, text, lines]: the JavaScript side makes the record or the error.
Napi::Value answerValue(Napi::Env env, const CallAnswer& answer) {
  Napi::Array lines = Napi::Array::New(env, answer.lines.size());
  for (std::size_t i = 0; i < answer.lines.size(); ++i) {
    lines.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, answer.lines[i]));
  }
  Napi::Array value = Napi::Array::New(env, 3);
  value.Set(0u, Napi::Number::New(env, static_cast<double>(answer.outcome.kind)));
  value.Set(1u, Napi::String::New(env, answer.outcome.text));
  value.Set(2u, lines);
  return value;
}

class CallWorker : public Napi::AsyncWorker {
 public:
  CallWorker(Napi::Env env, const Napi::CallbackInfo& info)
      : Napi::AsyncWorker(env, "insertion-heuristics"),
        arguments_(info),
        deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    CallRequest& request = arguments_.complete();
    answer_ = runCall(request);
    // The copies go where they were made, now rather than once the main thread gets to the answer.
    request = CallRequest();
  }
  void OnOK() override { deferred_.Resolve(answerValue(Env(), answer_)); }
  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  CallArguments arguments_;
  Napi::Promise::Deferred deferred_;
  CallAnswer answer_;
};

Napi::Value call(const Napi::CallbackInfo& info) {
  auto* worker = new CallWorker(info.Env(), info);
  const Napi::Promise promise = worker->promise();
  worker->Queue();  // the worker deletes itself once its promise is settled
  return promise;
}

Napi::Value callSync(const Napi::CallbackInfo& info) {
  CallArguments arguments(info);
  return answerValue(info.Env(), runCall(arguments.complete()));
}

// A flag for an AbortSignal to raise; the calls it is given to hold it too.
Napi::Value cancellation(const Napi::CallbackInfo& info) {
  return Napi::External<Flag>::New(info.Env(), new Flag(std::make_shared<std::atomic<bool>>(false)),
                                   [](Napi::Env, Flag* flag) { delete flag; });
}

void cancel(const Napi::CallbackInfo& info) {
  if (!info[0].IsExternal()) throw Napi::TypeError::New(info.Env(), "cancel(flag)");
  (*info[0].As<Napi::External<Flag>>().Data())->store(true, std::memory_order_relaxed);
}

Napi::Object initialize(Napi::Env env, Napi::Object exports) {
  exports.Set("call", Napi::Function::New(env, call, "call"));
  exports.Set("callSync", Napi::Function::New(env, callSync, "callSync"));
  exports.Set("cancellation", Napi::Function::New(env, cancellation, "cancellation"));
  exports.Set("cancel", Napi::Function::New(env, cancel, "cancel"));
  exports.Set("version", Napi::String::New(env, INSERTION_HEURISTICS_PACKAGE_VERSION));
  // The numbers the calls take and answer with, so that the JavaScript side names them.
  Napi::Object kinds = Napi::Object::New(env);
  kinds.Set("plan", static_cast<double>(CallKind::Plan));
  kinds.Set("explain", static_cast<double>(CallKind::Explain));
  kinds.Set("timeline", static_cast<double>(CallKind::Timeline));
  kinds.Set("check", static_cast<double>(CallKind::Check));
  kinds.Set("decisions", static_cast<double>(CallKind::Decisions));
  exports.Set("calls", kinds);
  Napi::Object logModes = Napi::Object::New(env);
  logModes.Set("stdout", static_cast<double>(LogMode::StandardOutput));
  logModes.Set("stderr", static_cast<double>(LogMode::StandardError));
  logModes.Set("off", static_cast<double>(LogMode::Off));
  logModes.Set("collect", static_cast<double>(LogMode::Collect));
  exports.Set("logModes", logModes);
  Napi::Object outcomes = Napi::Object::New(env);
  outcomes.Set("solution", static_cast<double>(OutcomeKind::Solution));
  outcomes.Set("documentError", static_cast<double>(OutcomeKind::DocumentError));
  outcomes.Set("planningError", static_cast<double>(OutcomeKind::PlanningError));
  outcomes.Set("deadlinePassed", static_cast<double>(OutcomeKind::DeadlinePassed));
  exports.Set("outcomes", outcomes);
  return exports;
}

}  // namespace

NODE_API_MODULE(insertion_heuristics, initialize)
