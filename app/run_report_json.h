// The run report as one JSON object (--json); docs/run-report.schema.json
// is its schema.
#pragma once

#include <string>

#include "app/updater.h"

// The schema's version, the object's "version": raised only when a field
// changes its meaning or goes away.
constexpr int kRunReportJsonVersion = 1;

// The outcome's name in the JSON object and the event log: "updated",
// "already-current", "reported", "no-product", "product-unusable",
// "image-rejected", "cancelled", "update-failed", "cis-not-restored",
// "backup-not-saved".
const char* OutcomeName(const RunReport& report);

// The object, on one line ending in a newline. Text from the product is
// written as its bytes where they are printable ASCII and as \u00XX escapes
// otherwise, so the object is valid JSON whatever the product answers.
std::string RunReportJson(const RunReport& report, const RunRequest& request, int exitStatus);
