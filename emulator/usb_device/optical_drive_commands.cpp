/*
 * Turns SCSI command blocks into a status, reply bytes for the host and stored sense, for a drive
 * that holds no disc. Execute picks the path: ToBridge passes a command to the bridge model
 * through the machine, and OwnCommand builds the reply here. Both paths replace sense_, so a
 * failure's sense lasts until the next command that is carried out, and REQUEST SENSE hands it
 * over once. Replies built here are cut to both the allocation length in the block and the length
 * the host announced.
 */
#include "emulator/usb_device/optical_drive_commands.h"

#include <algorithm>

namespace usbdev {

namespace {

constexpr uint8_t kSenseNotReady = 0x02;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscSavingNotSupported = 0x39;
constexpr uint8_t kCapabilitiesPage = 0x2A;
constexpr uint8_t kAllPages = 0x3F;

// The block must hold at + 2 bytes; the length checks in Execute ensure this before any caller
// reads a field.
uint32_t Be16(const std::vector<uint8_t>& cdb, size_t at) {
  return static_cast<uint32_t>(cdb[at]) << 8 | cdb[at + 1];
}

void PutBe16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

// The block's length by its group code (the first three bits).
size_t CdbLength(uint8_t opcode) {
  // For example, 0x5A >> 5 is 2 and needs 10 bytes, while 0x12 >> 5 is 0 and needs 6. Groups
  // without a fixed length only have to reach the 6-byte minimum.
  switch (opcode >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 4:
      return 16;
    case 5:
      return 12;
    default:
      return 6;
  }
}

// The CD/DVD capabilities and mechanical status page: reads CD and DVD
// media, writes none, a tray that locks and ejects, 40x maximum read speed.
std::vector<uint8_t> CapabilitiesPage(bool changeable) {
  std::vector<uint8_t> page(22, 0);
  page[0] = kCapabilitiesPage;
  // The length byte leaves out itself and the page code, so a 22-byte page says 20.
  page[1] = static_cast<uint8_t>(page.size() - 2);
  // The changeable form is a mask of the bits a host may alter; zeros after the page header say
  // that none can be.
  if (changeable) return page;
  page[2] = 0x3B;  // reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
  page[4] = 0x71;  // audio play, composite, digital ports, multi-session
  page[5] = 0x1F;  // CD-DA commands, accurate stream, R-W, deinterleaved
  page[6] = 0x29;  // tray loading mechanism, eject, lock
  PutBe16(page, 8, 7056);   // maximum read speed, kB/s
  PutBe16(page, 10, 256);   // volume levels
  PutBe16(page, 12, 1024);  // buffer size, KiB
  PutBe16(page, 14, 7056);  // current read speed
  return page;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> data, uint32_t allocation, uint32_t hostLength) {
  // The smallest of the three wins: 30 bytes with allocation 8 and host length 36 go out as 8.
  // Because the data's own size takes part, resize never pads, and a zero length gives an empty
  // reply rather than an error.
  data.resize(std::min<size_t>({data.size(), allocation, hostLength}));
  return data;
}

}  // namespace

OpticalDriveUnit::OpticalDriveUnit(emu::Machine& machine, std::shared_ptr<emu::Tk930sBridge> bridge,
                                   std::string serial)
    : machine_(machine), bridge_(std::move(bridge)), serial_(std::move(serial)) {}

// Keeps the sense for a later REQUEST SENSE and returns a check condition without data. The
// command still counts as answered.
CommandOutcome OpticalDriveUnit::Fail(uint8_t key, uint8_t asc, uint8_t ascq) {
  sense_ = emu::MakeSense(key, asc, ascq);
  CommandOutcome outcome;
  outcome.status = emu::kStatusCheckCondition;
  return outcome;
}

CommandOutcome OpticalDriveUnit::Execute(const std::vector<uint8_t>& cdb, emu::DataDir dir,
                                         uint32_t hostLength, const std::vector<uint8_t>& dataOut) {
  if (cdb.empty()) return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidCommandOpcode, 0);
  // Bit 0 of byte 1 asks for a vital product data page, which the drive answers itself. The size
  // test also lets ToBridge read the allocation length in bytes 3 and 4; a shorter INQUIRY fails
  // the length check below.
  const bool standardInquiry = cdb[0] == op::kInquiry && cdb.size() >= 6 && (cdb[1] & 0x01) == 0;
  // This comes before the length and direction checks, so a vendor block may have any length and
  // may carry data from the host.
  if (standardInquiry || cdb[0] == op::kBridgeVendor) return ToBridge(cdb, dir, hostLength, dataOut);
  if (cdb.size() < CdbLength(cdb[0])) return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0);
  if (dir == emu::DataDir::Out) {
    // None of the drive's own commands takes data from the host.
    return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0);
  }
  return OwnCommand(cdb, dir, hostLength);
}

CommandOutcome OpticalDriveUnit::ToBridge(const std::vector<uint8_t>& cdb, emu::DataDir dir,
                                          uint32_t hostLength, const std::vector<uint8_t>& dataOut) {
  std::vector<uint8_t> buffer = dir == emu::DataDir::Out ? dataOut : std::vector<uint8_t>(hostLength, 0);
  emu::ScsiCommand command;
  command.cdb = cdb;
  command.dir = dir;
  command.dataLength = hostLength;
  // The command points into buffer, which therefore has to stay alive and unchanged in size until
  // Deliver returns.
  command.data = buffer.empty() ? nullptr : buffer.data();
  emu::CommandLogEntry entry;
  entry.transport = "usb-bulk-only";
  const emu::ScsiReply reply = machine_.Deliver(*bridge_, entry, command);

  CommandOutcome outcome;
  // Without a reply there is no status to report, and the sense of the previous command stays as
  // it was.
  if (!reply.delivered) {
    outcome.answered = false;
    return outcome;
  }
  outcome.status = reply.status;
  sense_ = reply.status == emu::kStatusCheckCondition ? reply.sense : std::vector<uint8_t>();
  if (reply.status != emu::kStatusGood || dir != emu::DataDir::In) return outcome;
  if (cdb[0] == op::kInquiry) {
    // The model copies at most its INQUIRY data and the allocation length.
    buffer.resize(std::min<size_t>({buffer.size(), Be16(cdb, 3), bridge_->InquiryData().size()}));
  }
  outcome.dataIn = std::move(buffer);
  return outcome;
}

CommandOutcome OpticalDriveUnit::OwnCommand(const std::vector<uint8_t>& cdb, emu::DataDir dir,
                                            uint32_t hostLength) {
  // The old sense is taken out first because each command starts with none, yet REQUEST SENSE
  // still has to return it. A Fail further down then stores the new one.
  const std::vector<uint8_t> previousSense = std::move(sense_);
  sense_.clear();
  CommandOutcome good;
  // If the host announced no data phase this is 0, and Truncated empties whatever reply the
  // command builds.
  const uint32_t inLength = dir == emu::DataDir::In ? hostLength : 0;
  switch (cdb[0]) {
    case op::kTestUnitReady:
    case op::kReadCapacity10:
      return Fail(kSenseNotReady, kAscMediumNotPresent, 0);

    case op::kRequestSense: {
      std::vector<uint8_t> data = previousSense.empty() ? emu::MakeSense(0, 0, 0) : previousSense;
      good.dataIn = Truncated(std::move(data), cdb[4], inLength);
      return good;
    }

    case op::kInquiry: {  // vital product data pages
      const uint8_t type = bridge_->peripheralType;
      std::vector<uint8_t> data;
      // Page 0x00 lists the supported pages: the length 2 covers the entries 0x00 and 0x80.
      if (cdb[2] == 0x00) {
        data = {type, 0x00, 0x00, 0x02, 0x00, 0x80};
      } else if (cdb[2] == 0x80) {
        // The cap keeps the whole page at 4 + 251 = 255 bytes, and the length in one byte.
        data = {type, 0x80, 0x00, static_cast<uint8_t>(std::min<size_t>(serial_.size(), 251))};
        data.insert(data.end(), serial_.begin(), serial_.begin() + data[3]);
      } else {
        return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0);
      }
      good.dataIn = Truncated(std::move(data), Be16(cdb, 3), inLength);
      return good;
    }

    case op::kModeSense6:
    case op::kModeSense10: {
      // Byte 2 holds the page control above the page code: 0x6A gives control 1 (changeable) and
      // page 0x2A. Current and default values (0 and 2) get the same page; 3 asks for saved
      // values, which do not exist.
      const uint8_t control = cdb[2] >> 6;
      const uint8_t page = cdb[2] & 0x3F;
      if (control == 3) return Fail(emu::kSenseIllegalRequest, kAscSavingNotSupported, 0);
      if (page != kCapabilitiesPage && page != kAllPages) {
        return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0);
      }
      const std::vector<uint8_t> body = CapabilitiesPage(control == 1);
      const bool six = cdb[0] == op::kModeSense6;
      std::vector<uint8_t> data(six ? 4 : 8, 0);  // header, no block descriptor
      data.insert(data.end(), body.begin(), body.end());
      // The length field does not count itself: 4 + 22 bytes give 25 in the short form, 8 + 22
      // give 28 in the long one. It is set before truncation, so a host that asked for the header
      // alone learns the full size.
      if (six) {
        data[0] = static_cast<uint8_t>(data.size() - 1);
      } else {
        PutBe16(data, 0, static_cast<uint32_t>(data.size() - 2));
      }
      good.dataIn = Truncated(std::move(data), six ? cdb[4] : Be16(cdb, 7), inLength);
      return good;
    }

    case op::kGetConfiguration: {
      const uint8_t requestType = cdb[1] & 0x03;
      const uint32_t start = Be16(cdb, 2);
      if (requestType == 3) return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0);
      // Profile list (DVD-ROM, CD-ROM; none current without a disc) and the
      // core feature (USB interface); both persistent and current.
      const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> features = {
          {0x0000, {0x00, 0x00, 0x03, 0x08, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}},
          {0x0001, {0x00, 0x01, 0x0B, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}},
      };
      std::vector<uint8_t> data(8, 0);  // header; current profile 0: no disc
      for (const auto& feature : features) {
        // Type 2 asks for exactly one feature, the others for all from start upwards. Types 0
        // (all) and 1 (current only) need no distinction because both features are current.
        const bool wanted = requestType == 2 ? feature.first == start : feature.first >= start;
        if (wanted) data.insert(data.end(), feature.second.begin(), feature.second.end());
      }
      // The length leaves out its own four bytes: with both features 8 + 12 + 12 - 4 = 28, with no
      // match 4.
      const uint32_t length = static_cast<uint32_t>(data.size() - 4);
      data[0] = static_cast<uint8_t>(length >> 24);
      data[1] = static_cast<uint8_t>(length >> 16);
      PutBe16(data, 2, length);
      good.dataIn = Truncated(std::move(data), Be16(cdb, 7), inLength);
      return good;
    }

    case op::kGetEventStatusNotification: {
      if ((cdb[1] & 0x01) == 0) {  // only polled operation
        return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidFieldInCdb, 0);
      }
      constexpr uint8_t kMediaClass = 0x10;
      std::vector<uint8_t> data;
      if ((cdb[4] & kMediaClass) != 0) {
        // Media class, no change, tray closed, no disc.
        data = {0x00, 0x06, 0x04, kMediaClass, 0x00, 0x00, 0x00, 0x00};
      } else {
        data = {0x00, 0x02, 0x80, kMediaClass};  // no event available
      }
      good.dataIn = Truncated(std::move(data), Be16(cdb, 7), inLength);
      return good;
    }

    // Accepted without any effect beyond the cleared sense, since no lock or tray state is kept.
    case op::kPreventAllowMediumRemoval:
    case op::kStartStopUnit:
      return good;

    default:
      return Fail(emu::kSenseIllegalRequest, emu::kAscInvalidCommandOpcode, 0);
  }
}

}  // namespace usbdev
