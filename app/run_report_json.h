// The run report as one JSON object (--json); docs/run-report.schema.json
// is its schema.
#pragma once

#include <string>

#include "app/run_context.h"
#include "app/run_report.h"

// The schema's version, the object's "version": raised only when a field
// changes its meaning or goes away.
constexpr int kRunReportJsonVersion = 1;

// How every report object begins, the single run's, the list's and the
// batch's: {"version":N,"program":{...} with the program that writes it
// (its name, its own version, the built-in firmware's version and whether
// that is the generated test image); the caller adds its members and "}".
std::string ReportJsonHead();

// Where a product is: {"drive":"E:"}, or {"sgNode":...,"srNode":... or
// null,"usbDevice":...}; null when nothing is known of it.
std::string LocationJson(const ProductLocation& location);

// A product's USB identity and, when they were read, its INQUIRY fields
// ("inquiry": null when not).
std::string ProductJson(const ProductIdentity& identity, bool inquiryRead, const RunReport& fields);

// The object, on one line ending in a newline, valid JSON and valid UTF-8
// whatever the product answers and whatever bytes a path holds: text from
// the product carries its printable ASCII, text from the system (a path in
// a reason) its valid UTF-8; a byte that cannot be shown so is U+FFFD, and
// the field then has a companion "<name>Hex" with the exact bytes.
std::string RunReportJson(const RunReport& report, const RunRequest& request, int exitStatus);
