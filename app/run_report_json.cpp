// The run report written as JSON by hand: the product carries no JSON
// library, and the object is small and flat.
#include "app/run_report_json.h"

#include <cstdio>

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string VersionOrNull(const std::optional<FirmwareVersion>& version) {
  return version ? Quoted(version->Text()) : "null";
}

}  // namespace

std::string RunReportJson(const RunReport& report, const RunRequest& request, int exitStatus) {
  std::string json = "{\"version\":" + std::to_string(kRunReportJsonVersion);
  json += ",\"program\":{\"name\":\"tk930s-updater\",\"version\":" +
          Quoted(TK930S_PROGRAM_VERSION) + "}";
  json += ",\"mode\":" + Quoted(std::string(1, LetterOf(request.mode)));
  json += ",\"outcome\":" + Quoted(OutcomeName(report.outcome));
  json += ",\"exitStatus\":" + std::to_string(exitStatus);
  if (report.productFound) {
    json += ",\"product\":{\"usb\":{\"vendorId\":" + Quoted(report.identity.vendorId) +
            ",\"productId\":" + Quoted(report.identity.productId) +
            ",\"revision\":" + Quoted(report.identity.revision) + "}";
    json += ",\"inquiry\":{\"vendor\":" + Quoted(WithoutTrailingBlanks(report.inquiryVendor)) +
            ",\"product\":" + Quoted(WithoutTrailingBlanks(report.inquiryProduct)) +
            ",\"revision\":" + Quoted(WithoutTrailingBlanks(report.inquiryRevision)) +
            ",\"vendorSpecific\":" + Quoted(WithoutTrailingBlanks(report.inquiryVendorSpecific)) + "}}";
  } else {
    json += ",\"product\":null";
  }
  json += ",\"versionBefore\":" + VersionOrNull(report.versionBefore);
  json += ",\"versionAfter\":" + VersionOrNull(report.versionAfter);
  if (report.imageVersion) {
    json += ",\"image\":{\"version\":" + VersionOrNull(report.imageVersion) +
            ",\"size\":" + std::to_string(report.imageSize) + "}";
  } else {
    json += ",\"image\":null";
  }
  json += ",\"flashPasses\":" + std::to_string(report.flashPasses);
  json += ",\"cisPasses\":" + std::to_string(report.cisPasses);
  json += std::string(",\"cisRestored\":") + (report.cisRestored ? "true" : "false");
  json += std::string(",\"backupSaved\":") + (report.backupSaved ? "true" : "false");
  json += ",\"failure\":" +
          (report.failure ? "{\"reason\":" + Quoted(report.failure->reason) + "}" : "null");
  return json + "}\n";
}
