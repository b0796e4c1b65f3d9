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

// An INQUIRY field without the blanks that pad it.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string VersionOrNull(const std::optional<FirmwareVersion>& version) {
  return version ? Quoted(version->Text()) : "null";
}

const char* ModeLetter(RunMode mode) {
  switch (mode) {
    case RunMode::UpdateBuiltIn:
      return "A";
    case RunMode::Report:
      return "B";
    case RunMode::UpdateFromFile:
      return "C";
  }
  return "A";
}

}  // namespace

const char* OutcomeName(const RunReport& report) {
  switch (report.outcome) {
    case RunOutcome::NoProduct:
      return "no-product";
    case RunOutcome::NoCisBackup:
    case RunOutcome::ProductUnusable:
      return "product-unusable";
    case RunOutcome::AlreadyLatest:
      return "already-current";
    case RunOutcome::Reported:
      return "reported";
    case RunOutcome::ImageRejected:
      return "image-rejected";
    case RunOutcome::Cancelled:
      return "cancelled";
    case RunOutcome::Updated:
      return "updated";
    case RunOutcome::Failed:
      // The flash verified, the CIS block did not.
      return report.versionAfter ? "cis-not-restored" : "update-failed";
    case RunOutcome::BackupNotSaved:
      return "backup-not-saved";
  }
  return "update-failed";
}

std::string RunReportJson(const RunReport& report, const RunRequest& request, int exitStatus) {
  std::string json = "{\"version\":" + std::to_string(kRunReportJsonVersion);
  json += ",\"program\":{\"name\":\"tk930s-updater\",\"version\":" +
          Quoted(TK930S_PROGRAM_VERSION) + "}";
  json += ",\"mode\":" + Quoted(ModeLetter(request.mode));
  json += ",\"outcome\":" + Quoted(OutcomeName(report));
  json += ",\"exitStatus\":" + std::to_string(exitStatus);
  if (report.productFound) {
    json += ",\"product\":{\"usb\":{\"vendorId\":" + Quoted(report.identity.vendorId) +
            ",\"productId\":" + Quoted(report.identity.productId) +
            ",\"revision\":" + Quoted(report.identity.revision) + "}";
    json += ",\"inquiry\":{\"vendor\":" + Quoted(Trimmed(report.inquiryVendor)) +
            ",\"product\":" + Quoted(Trimmed(report.inquiryProduct)) +
            ",\"revision\":" + Quoted(Trimmed(report.inquiryRevision)) +
            ",\"vendorSpecific\":" + Quoted(Trimmed(report.inquiryVendorSpecific)) + "}}";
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
