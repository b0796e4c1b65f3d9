// The run report as one JSON object (--json); docs/run-report.schema.json
// is its schema.
#pragma once

#include <string>

#include "app/run_context.h"
#include "app/run_report.h"

// The schema's version, the object's "version": raised only when a field
// changes its meaning or goes away.
constexpr int kRunReportJsonVersion = 1;

// The object, on one line ending in a newline. Text from the product is
// written as its bytes where they are printable ASCII and as \u00XX escapes
// otherwise, so the object is valid JSON whatever the product answers.
std::string RunReportJson(const RunReport& report, const RunRequest& request, int exitStatus);
