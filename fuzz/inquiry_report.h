// Fuzz entry: the INQUIRY data that the report of mode B prints, any bytes,
// with no terminating zero. A product on E: answers every INQUIRY with the
// input (as much of it as the allocation length takes) and every other
// command as the bridge model does; RunUpdater in report mode runs on it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/windows/drive_letter_locator.h"
#include "app/updater.h"
#include "emulator/bridge_model.h"
#include "emulator/standard_machines.h"
#include "fuzz/fuzz_support.h"

namespace fuzz {

namespace inquiry_report {

constexpr size_t kReportedBytes = 56;  // the INQUIRY the report reads

class InquiryAnswerBridge : public emu::Tk930sBridge {
 public:
  std::vector<uint8_t> answer;

  emu::ScsiReply Execute(emu::ScsiCommand& command) override {
    if (command.cdb.empty() || command.cdb[0] != 0x12) return Tk930sBridge::Execute(command);
    ++inquiries;
    const size_t length = std::min<size_t>(answer.size(), command.dataLength);
    if (command.dir == emu::DataDir::In && command.data != nullptr && length != 0) {
      std::memcpy(command.data, answer.data(), length);
    }
    return emu::ScsiReply{};
  }

  uint64_t inquiries = 0;
};

// A field as printf's "%.Ns" shows it: up to N bytes, ending at a zero.
inline std::string Field(const uint8_t* inquiry, size_t offset, size_t width) {
  const char* start = reinterpret_cast<const char*>(inquiry + offset);
  const void* nul = std::memchr(start, 0, width);
  return std::string(start, nul != nullptr ? static_cast<const char*>(nul) - start : width);
}

}  // namespace inquiry_report

inline int InquiryReport(const uint8_t* data, size_t size) {
  using namespace inquiry_report;
  emu::Machine machine;
  auto bridge = std::make_shared<InquiryAnswerBridge>();
  bridge->answer.assign(data, data + size);
  emu::AddUsbOpticalDrive(machine, emu::ProductDrivePlan('E'), bridge);
  const auto flashBefore = bridge->flash;
  const auto cisBefore = bridge->cis;

  OnFreshMachine(machine, [&] {
    StdoutCapture console;
    DriveLetterLocator locator;
    InterruptHold hold;
    RunContext context(RunRequest{RunMode::Report, std::nullopt}, hold);
    FUZZ_CHECK(RunUpdater(context, locator).outcome == RunOutcome::Reported);
    const std::string text = console.Text();

    // The scan's INQUIRY fills the first bytes of a zeroed buffer.
    uint8_t inquiry[kReportedBytes] = {};
    if (size != 0) std::memcpy(inquiry, data, std::min(size, kReportedBytes));
    const std::array<uint8_t, 4> version = bridge->FlashVersion();
    char versionLine[64];
    std::snprintf(versionLine, sizeof versionLine, "Tavik FW (CURRENT):\n VER : %x.%x.%x.%x\n",
                  version[0], version[1], version[2], version[3]);
    const std::string expected =
        std::string("USB Descriptor:\n VID       :0x3A7C\n PID       :0x01D6\n bcdDevice :0x0100\n") +
        "ODD Info:\n VID:" + Field(inquiry, 8, 8) + "\n PID:" + Field(inquiry, 16, 16) +
        "\n REV:" + Field(inquiry, 32, 4) + "\n VSP:" + Field(inquiry, 36, 20) + "\n" +
        versionLine;
    FUZZ_CHECK(text == expected);
    FUZZ_CHECK(bridge->inquiries >= 1);
    // A report shows no dialog and programs nothing.
    FUZZ_CHECK(machine.log.dialogs.empty());
    FUZZ_CHECK(bridge->Count(emu::BridgeOp::FlashWrite) == 0);
    FUZZ_CHECK(bridge->Count(emu::BridgeOp::CisWrite) == 0);
    FUZZ_CHECK(bridge->flash == flashBefore && bridge->cis == cisBefore);
  });
  return 0;
}

}  // namespace fuzz
