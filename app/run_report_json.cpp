// The run report written as JSON by hand: the product carries no JSON
// library, and the object is small and flat.
#include "app/run_report_json.h"

#include "app/text.h"
#include "firmware/firmware_image.h"

#include <cstdio>

namespace {

// text as a JSON string. A byte that the kind does not carry is U+FFFD;
// *lossy says whether there was one.
std::string Quoted(const std::string& text, TextKind kind, bool* lossy) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // In a field from the product a control byte is no more text than one
    // above ASCII is.
    const std::size_t length =
        kind == TextKind::Ascii && byte < 0x20 ? 0 : ShownLength(text, at, kind);
    if (length == 0) {
      out += "\\ufffd";
      *lossy = true;
      ++at;
    } else if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
      ++at;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
      out += escape;
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out + "\"";
}

std::string Quoted(const std::string& text) {
  bool lossy = false;
  return Quoted(text, TextKind::Utf8, &lossy);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
  }
  return out;
}

// "name":"text", and, when the string could not carry every byte,
// "nameHex":"<the exact bytes in hex>" after it.
std::string TextField(const char* name, const std::string& text, TextKind kind) {
  bool lossy = false;
  std::string field = std::string("\"") + name + "\":" + Quoted(text, kind, &lossy);
  if (lossy) field += std::string(",\"") + name + "Hex\":\"" + Hex(text) + "\"";
  return field;
}

std::string VersionOrNull(const std::optional<FirmwareVersion>& version) {
  return version ? Quoted(version->Text()) : "null";
}

std::string Inquiry(const RunReport& report, bool read) {
  if (!read) return "null";
  return "{" + TextField("vendor", WithoutTrailingBlanks(report.inquiryVendor), TextKind::Ascii) +
         "," + TextField("product", WithoutTrailingBlanks(report.inquiryProduct), TextKind::Ascii) +
         "," + TextField("revision", WithoutTrailingBlanks(report.inquiryRevision), TextKind::Ascii) +
         "," +
         TextField("vendorSpecific", WithoutTrailingBlanks(report.inquiryVendorSpecific),
                   TextKind::Ascii) +
         "}";
}

}  // namespace

std::string LocationJson(const ProductLocation& location) {
  if (!location.drive.empty()) return "{" + TextField("drive", location.drive, TextKind::Utf8) + "}";
  if (location.sgNode.empty()) return "null";
  return "{" + TextField("sgNode", location.sgNode, TextKind::Utf8) + ",\"srNode\":" +
         (location.srNode ? Quoted(*location.srNode) : std::string("null")) + "," +
         TextField("usbDevice", location.usbDevice, TextKind::Utf8) + "}";
}

std::string ProductJson(const ProductIdentity& identity, bool inquiryRead, const RunReport& fields) {
  return "{\"usb\":{" + TextField("vendorId", identity.vendorId, TextKind::Ascii) + "," +
         TextField("productId", identity.productId, TextKind::Ascii) + "," +
         TextField("revision", identity.revision, TextKind::Ascii) + "},\"inquiry\":" +
         Inquiry(fields, inquiryRead) + "}";
}

std::string ReportJsonHead() {
  return "{\"version\":" + std::to_string(kRunReportJsonVersion) +
         ",\"program\":{\"name\":\"tk930s-updater\",\"version\":" + Quoted(TK930S_PROGRAM_VERSION) +
         ",\"firmwareVersion\":" + Quoted(BuiltInImageVersion().Text()) +
         ",\"testImage\":" + (BuiltInImageIsTestImage() ? "true" : "false") + "}";
}

std::string RunReportJson(const RunReport& report, const RunRequest& request, int exitStatus) {
  std::string json = ReportJsonHead();
  json += ",\"mode\":" + Quoted(NameOf(request.mode));
  json += std::string(",\"dryRun\":") + (report.dryRun ? "true" : "false");
  json += ",\"outcome\":" + Quoted(OutcomeName(report.outcome));
  json += ",\"exitStatus\":" + std::to_string(exitStatus);
  json += ",\"location\":" + LocationJson(report.location);
  json += ",\"product\":" +
          (report.productFound ? ProductJson(report.identity, report.inquiryRead, report)
                               : std::string("null"));
  json += ",\"versionBefore\":" + VersionOrNull(report.versionBefore);
  json += ",\"versionAfter\":" + VersionOrNull(report.versionAfter);
  if (report.imageVersion) {
    json += ",\"image\":{\"version\":" + VersionOrNull(report.imageVersion) +
            ",\"size\":" + std::to_string(report.imageSize) + "}";
  } else {
    json += ",\"image\":null";
  }
  json += std::string(",\"imageInFlash\":") +
          (report.imageInFlash ? (*report.imageInFlash ? "true" : "false") : "null");
  json += ",\"flashPasses\":" + std::to_string(report.flashPasses);
  json += ",\"cisPasses\":" + std::to_string(report.cisPasses);
  json += std::string(",\"cisRestored\":") + (report.cisRestored ? "true" : "false");
  json += std::string(",\"backupSaved\":") + (report.backupSaved ? "true" : "false");
  json += std::string(",\"replugRequired\":") + (report.flashWritten ? "true" : "false");
  json += std::string(",\"logComplete\":") +
          (report.logComplete ? (*report.logComplete ? "true" : "false") : "null");
  json += ",\"failure\":" +
          (report.failure ? "{" + TextField("reason", report.failure->reason, TextKind::Utf8) + "}"
                          : "null");
  return json + "}\n";
}
