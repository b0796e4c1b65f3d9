// What the end-to-end tests check a run's JSON report against (the schema
// in docs/run-report.schema.json), and the machine files they run on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace tk930s_test {

// docs/run-report.schema.json.
const nlohmann::json& ReportSchema();

// The complaints of a schema of docs/ (the run report's unless named)
// about the object; empty when it conforms.
std::vector<std::string> SchemaErrors(const nlohmann::json& report,
                                      const std::string& schema = "run-report.schema.json");

// The one JSON object that standard output must hold, on one line.
nlohmann::json OnlyObject(const std::string& out);

// An image file of 28,000 bytes with the stamp 03 20 14 00.
std::vector<uint8_t> FileImage();

// A machine with one product on E: whose flash and CIS are the files
// flash.bin and cis.bin of the directory (none with product = false);
// productExtra, when given, is more of the product's JSON members.
std::string WriteMachine(TempDir& dir, const std::vector<uint8_t>& flash,
                         const std::vector<uint8_t>& cis, const std::string& productExtra,
                         bool product = true);

}  // namespace tk930s_test
