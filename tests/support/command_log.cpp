/*
 * Turns logged bridge commands into short text lines that tests can compare. OpLine classifies a
 * CDB, takes address and data from fixed places in the entry, and adds a label for writes when
 * labels are given. OpLines and OpLinesOf apply it to a log in order, and AddFlashPass produces
 * the matching expected lines.
 */
#include "tests/support/command_log.h"

#include <algorithm>
#include <cstdio>

#include "emulator/bridge_model.h"

namespace tk930s_test {

namespace {

uint32_t Be32(const std::vector<uint8_t>& cdb, size_t at) {
  // A CDB too short to hold the field reads as 0 instead of running past its end.
  if (cdb.size() < at + 4) return 0;
  return static_cast<uint32_t>(cdb[at]) << 24 | static_cast<uint32_t>(cdb[at + 1]) << 16 |
         static_cast<uint32_t>(cdb[at + 2]) << 8 | cdb[at + 3];
}

const char* FlashWriteLabel(const emu::CommandLogEntry& entry, uint32_t offset, const WriteLabels& labels) {
  const std::vector<uint8_t>& data = entry.dataOut;
  // Blank is tested before the image, so an all-0xFF piece of the image is labelled "blank". The
  // empty check is needed because all_of is true for no bytes.
  if (!data.empty() && std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xFF; })) {
    return "blank";
  }
  // The range check comes first, so the comparison never reads past the image.
  if (labels.image != nullptr && offset + data.size() <= labels.imageSize &&
      std::equal(data.begin(), data.end(), labels.image + offset)) {
    return "image";
  }
  return "other";
}

}  // namespace

std::string OpLine(const emu::CommandLogEntry& entry, const WriteLabels* labels) {
  const emu::BridgeOp op = emu::ClassifyBridgeCommand(entry.cdb);
  std::string line = emu::ToString(op);
  char detail[32] = "";
  switch (op) {
    case emu::BridgeOp::Inquiry:
      std::snprintf(detail, sizeof detail, " %u", static_cast<unsigned>(entry.dataLength));
      break;
    case emu::BridgeOp::RegisterWrite:
      // Only the low 16 bits are shown: 0x000103CF prints as 03CF. A write logged without data
      // shows the value 00.
      std::snprintf(detail, sizeof detail, " %04X=%02X", static_cast<unsigned>(Be32(entry.cdb, 2) & 0xFFFFu),
                    entry.dataOut.empty() ? 0u : entry.dataOut[0]);
      break;
    case emu::BridgeOp::RegisterRead:
    case emu::BridgeOp::FlashRead:
      std::snprintf(detail, sizeof detail, " %04X", static_cast<unsigned>(Be32(entry.cdb, 2) & 0xFFFFu));
      break;
    case emu::BridgeOp::FlashWrite: {
      // The full offset goes to the label comparison; just the printed one is cut to 16 bits.
      const uint32_t offset = Be32(entry.cdb, 2);
      std::snprintf(detail, sizeof detail, " %04X", static_cast<unsigned>(offset & 0xFFFFu));
      line += detail;
      if (labels != nullptr) line += std::string(" ") + FlashWriteLabel(entry, offset, *labels);
      return line;
    }
    case emu::BridgeOp::CisWrite:
      if (labels != nullptr) {
        // Both ranges have an end, so a write of a different length than the saved block is
        // "other" even if its bytes match as far as they go.
        const bool backup = labels->cis != nullptr &&
                            std::equal(entry.dataOut.begin(), entry.dataOut.end(), labels->cis,
                                       labels->cis + labels->cisSize);
        line += backup ? " backup" : " other";
      }
      return line;
    default:
      break;
  }
  return line + detail;
}

std::vector<std::string> OpLines(const std::vector<emu::CommandLogEntry>& commands, const WriteLabels* labels) {
  std::vector<std::string> lines;
  lines.reserve(commands.size());
  for (const emu::CommandLogEntry& entry : commands) lines.push_back(OpLine(entry, labels));
  return lines;
}

// Lines keep their log order and carry no write labels.
std::vector<std::string> OpLinesOf(const std::vector<emu::CommandLogEntry>& commands, char drive) {
  std::vector<std::string> lines;
  for (const emu::CommandLogEntry& entry : commands) {
    if (entry.drive == drive) lines.push_back(OpLine(entry));
  }
  return lines;
}

void AddFlashPass(std::vector<std::string>& ops, const char* kind) {
  // 0x8000 in steps of 0x1000 gives eight lines, 0000 to 7000, in ascending order.
  for (unsigned offset = 0; offset < 0x8000; offset += 0x1000) {
    char line[32];
    std::snprintf(line, sizeof line, "%s %04X", kind, offset);
    ops.push_back(line);
  }
}

}  // namespace tk930s_test
