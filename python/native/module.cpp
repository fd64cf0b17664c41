// insertion_heuristics._native: the core's calls for Python, each with the
// GIL released while the core works, so that threads plan in parallel. The
// documents pass in as the caller's own bytes (a bytes or str object is
// NUL-terminated already), the answers come back as texts; the package's
// Python side turns them into its dataclasses.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "boundary/decisions_call.h"
#include "boundary/explanation_call.h"
#include "boundary/log_line.h"
#include "boundary/planning_call.h"
#include "documents/instance_encoder.h"
#include "documents/li_lim_reader.h"
#include "explain/document_check.h"
#include "matrix_text.h"

namespace py = pybind11;

namespace {

// A document as the core reads it: a NUL-terminated text that outlives the
// call. bytes and str lend their own storage, NUL-terminated already (the
// caller's reference keeps it alive, and neither can change): no copy.
class DocumentText {
 public:
  explicit DocumentText(const py::handle& document) {
    PyObject* object = document.ptr();
    if (PyBytes_Check(object)) {
      text_ = PyBytes_AS_STRING(object);
    } else if (PyUnicode_Check(object)) {
      text_ = PyUnicode_AsUTF8AndSize(object, nullptr);
      if (text_ == nullptr) throw py::error_already_set();
    } else {
      throw py::type_error(std::string("a document must be str or bytes, not ") + Py_TYPE(object)->tp_name);
    }
  }
  const char* c_str() const { return text_; }

 private:
  const char* text_ = nullptr;
};

// Where the call's log lines go, as the package's `log` argument names it
// (0 to 3, LogMode's order); Collect keeps the lines for the Python side,
// which hands them to its callable once it holds the GIL again.
struct CallLog {
  explicit CallLog(int mode) : mode(static_cast<LogMode>(mode)) {
    if (mode < 0 || mode > static_cast<int>(LogMode::Collect))
      throw py::value_error("log mode must be 0 to 3");
  }
  LogSink sink() { return logSinkFor(mode, lines); }

  LogMode mode;
  std::vector<std::string> lines;
};

Deadline deadlineAfter(const std::optional<double>& seconds) {
  if (!seconds) return Deadline::never();
  if (std::isnan(*seconds)) throw py::value_error("timeout must be a number of seconds");
  // Beyond about 292 years the nanoseconds would not fit: that is never.
  if (*seconds > 9.0e9) return Deadline::never();
  return Deadline::after(std::chrono::nanoseconds(static_cast<std::int64_t>(std::max(0.0, *seconds) * 1e9)));
}

// Every text back to Python without loss: a byte that is not UTF-8 becomes a
// lone surrogate, and text.encode("utf-8", "surrogateescape") gives the bytes.
py::str toPython(const std::string& text) {
  PyObject* object =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

py::tuple answer(const PlanOutcome& outcome, const CallLog& log) {
  py::list lines;
  for (const std::string& line : log.lines) lines.append(toPython(line));
  return py::make_tuple(static_cast<int>(outcome.kind), toPython(outcome.text), lines);
}

py::tuple plan(const py::handle& document, int logMode, std::optional<double> timeout) {
  const DocumentText text(document);
  CallLog log(logMode);
  const Deadline deadline = deadlineAfter(timeout);
  PlanOutcome outcome;
  {
    py::gil_scoped_release released;
    outcome = planDocumentOutcome(text.c_str(), log.sink(), deadline);
  }
  return answer(outcome, log);
}

// An explanation call of the core: the explanation document or the picture.
using ExplanationCall = PlanOutcome (*)(const char*, const char*, std::string_view, const LogSink&,
                                        const Deadline&) noexcept;

template <ExplanationCall call>
py::tuple explained(const py::handle& document, const py::handle& solution, const std::string& title,
                    int logMode, std::optional<double> timeout) {
  const DocumentText text(document);
  const char* solutionText = solution.is_none() ? nullptr : DocumentText(solution).c_str();
  CallLog log(logMode);
  const Deadline deadline = deadlineAfter(timeout);
  PlanOutcome outcome;
  {
    py::gil_scoped_release released;
    outcome = call(text.c_str(), solutionText, title, log.sink(), deadline);
  }
  return answer(outcome, log);
}

py::tuple decisions(const py::handle& document, std::optional<std::size_t> alternatives,
                    std::optional<double> timeout) {
  const DocumentText text(document);
  const Deadline deadline = deadlineAfter(timeout);
  PlanOutcome outcome;
  {
    py::gil_scoped_release released;
    outcome = decisionsDocumentOutcome(
        text.c_str(), alternatives.value_or(std::numeric_limits<std::size_t>::max()), deadline);
  }
  return answer(outcome, CallLog(static_cast<int>(LogMode::Off)));
}

py::str check(const py::handle& document, const py::handle& solution, const std::vector<std::string>& ignore,
              bool errorsOnly) {
  const DocumentText text(document);
  const char* solutionText = solution.is_none() ? nullptr : DocumentText(solution).c_str();
  for (const std::string& code : ignore) {
    if (!isFindingCode(code)) throw py::value_error("unknown finding code \"" + code + "\" in ignore");
  }
  const CheckOptions options{ignore, errorsOnly};
  std::string report;
  {
    py::gil_scoped_release released;
    report = checkReportJson(checkDocument(text.c_str(), solutionText, options));
  }
  return toPython(report);
}

// The instance document of a Li & Lim file's text; a file not of that
// format raises ValueError with the line and what is wrong there.
py::bytes liLimDocument(const py::bytes& file, std::int64_t epoch, std::optional<std::int64_t> couriers,
                        bool capacities, bool inProgress) {
  const std::string_view text(PyBytes_AS_STRING(file.ptr()),
                              static_cast<std::size_t>(PyBytes_GET_SIZE(file.ptr())));
  const LiLimOptions options{epoch, couriers, capacities, inProgress};
  Result<std::string> document;
  {
    py::gil_scoped_release released;
    auto [instance, error] = readLiLim(text, options);
    document = error ? failure<std::string>(std::move(*error)) : encodeInstanceDocument(instance);
  }
  if (document.error) throw py::value_error(*document.error);
  return py::bytes(document.value);
}

[[noreturn]] void notFinite(std::size_t row, std::size_t column) {
  throw py::value_error("matrix entry [" + std::to_string(row) + "][" + std::to_string(column) +
                        "] is not a finite number, which JSON cannot hold");
}

// A list (or other sequence) of rows of Python numbers; rows may differ in
// length. Integers keep their digits, floats their shortest round-trip form.
void appendSequenceMatrix(std::string& out, const py::handle& matrix) {
  const py::sequence rows = py::reinterpret_borrow<py::sequence>(matrix);
  out.push_back('[');
  const std::size_t rowCount = rows.size();
  for (std::size_t r = 0; r < rowCount; ++r) {
    if (r > 0) out.push_back(',');
    const py::object row = rows[r];
    PyObject* fast = PySequence_Fast(row.ptr(), "a matrix row must be a sequence of numbers");
    if (fast == nullptr) throw py::error_already_set();
    const py::object keep = py::reinterpret_steal<py::object>(fast);
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    PyObject** items = PySequence_Fast_ITEMS(fast);
    out.push_back('[');
    for (Py_ssize_t c = 0; c < count; ++c) {
      if (c > 0) out.push_back(',');
      PyObject* item = items[c];
      if (PyBool_Check(item)) throw py::type_error("a matrix entry must be a number, not bool");
      if (PyLong_Check(item)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow == 0) {
          if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
          char digits[24];
          out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        } else {
          out += py::str(item).cast<std::string>();  // the integer's digits, as Python writes them
        }
        continue;
      }
      const double value = PyFloat_Check(item) ? PyFloat_AS_DOUBLE(item) : PyFloat_AsDouble(item);
      if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      if (!std::isfinite(value)) notFinite(r, static_cast<std::size_t>(c));
      appendNumberText(out, value);
    }
    out.push_back(']');
  }
  out.push_back(']');
}

// The threads a large matrix is written with: the cores this process may
// run on, at most 8.
unsigned formattingThreads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
  return static_cast<unsigned>(std::clamp(count, 1, 8));
}

// The JSON text of a matrix: a 2-D C-contiguous float64 buffer (a NumPy
// array), written without the GIL, or a sequence of rows.
py::bytes matrixText(const py::handle& matrix) {
  if (!PyObject_CheckBuffer(matrix.ptr())) {
    std::string out;
    appendSequenceMatrix(out, matrix);
    return py::bytes(out);
  }
  const py::buffer_info info = py::reinterpret_borrow<py::buffer>(matrix).request();
  const bool doubles = info.format == py::format_descriptor<double>::format() && info.itemsize == 8;
  if (!doubles || info.ndim != 2 || info.strides[1] != 8 || info.strides[0] != 8 * info.shape[1]) {
    throw py::type_error("a matrix buffer must be a C-contiguous 2-D array of float64");
  }
  const auto rows = static_cast<std::size_t>(info.shape[0]);
  const auto columns = static_cast<std::size_t>(info.shape[1]);
  std::vector<std::string> pieces;
  std::size_t bad = 0;
  bool finite = false;
  {
    py::gil_scoped_release released;
    finite = matrixTextPieces(static_cast<const double*>(info.ptr), rows, columns, formattingThreads(),
                              pieces, bad);
  }
  if (!finite) notFinite(bad / columns, bad % columns);
  std::size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size();
  // The pieces straight into the bytes object: one copy of the text.
  PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (bytes == nullptr) throw py::error_already_set();
  char* cursor = PyBytes_AS_STRING(bytes);
  for (const std::string& piece : pieces) cursor = std::copy(piece.begin(), piece.end(), cursor);
  return py::reinterpret_steal<py::bytes>(bytes);
}

}  // namespace

PYBIND11_MODULE(_native, module) {
  module.doc() = "The planner's core calls; use the insertion_heuristics package instead.";
  module.attr("__version__") = INSERTION_HEURISTICS_PACKAGE_VERSION;
  module.attr("SOLUTION") = static_cast<int>(OutcomeKind::Solution);
  module.attr("DOCUMENT_ERROR") = static_cast<int>(OutcomeKind::DocumentError);
  module.attr("PLANNING_ERROR") = static_cast<int>(OutcomeKind::PlanningError);
  module.attr("DEADLINE_PASSED") = static_cast<int>(OutcomeKind::DeadlinePassed);
  module.def("plan", &plan, py::arg("document"), py::arg("log"), py::arg("timeout") = py::none(),
             "(kind, text, log lines) of one planning call.");
  module.def("explain", &explained<explainDocumentOutcome>, py::arg("document"), py::arg("solution"),
             py::arg("title"), py::arg("log"), py::arg("timeout") = py::none(),
             "(kind, text, log lines): the explanation document or an error.");
  module.def("timeline_svg", &explained<timelineSvgOutcome>, py::arg("document"), py::arg("solution"),
             py::arg("title"), py::arg("log"), py::arg("timeout") = py::none(),
             "(kind, text, log lines): the plans' timeline picture (SVG) or an error.");
  module.def("decisions", &decisions, py::arg("document"), py::arg("alternatives") = py::none(),
             py::arg("timeout") = py::none(),
             "(kind, text, no log lines): the decisions document or an error.");
  module.def("check", &check, py::arg("document"), py::arg("solution"),
             py::arg("ignore") = std::vector<std::string>(), py::arg("errors_only") = false,
             "The check's report as a JSON text.");
  module.def("matrix_text", &matrixText, py::arg("matrix"), "A matrix as its JSON text (bytes).");
  module.def("li_lim_document", &liLimDocument, py::arg("file"), py::arg("epoch"), py::arg("couriers"),
             py::arg("capacities"), py::arg("in_progress"),
             "The instance document (bytes) of a Li & Lim file.");
}
