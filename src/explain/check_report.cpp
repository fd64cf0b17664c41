/*
 * Turns a severity into report text; anything but Error reads "warning".
 */
#include "explain/check_report.h"

const char* severityName(Severity severity) { return severity == Severity::Error ? "error" : "warning"; }
