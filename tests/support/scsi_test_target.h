// A SCSI target for transport tests: it records every command together with
// the pass-through request exactly as the driver received it, and answers
// with the status, sense and data it is given.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emulator/scsi_target.h"

namespace tk930s_test {

struct SeenCommand {
  std::vector<uint8_t> cdb;
  emu::DataDir dir = emu::DataDir::None;
  uint32_t dataLength = 0;
  uint32_t controlCode = 0;
  std::vector<uint8_t> request;  // the request buffer's input bytes
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  // Offset of the data within the request buffer; -1 when the data lies
  // elsewhere (the caller's own buffer) or there is none.
  int64_t dataOffset = -1;
  const uint8_t* data = nullptr;
  std::vector<uint8_t> dataSeen;  // dataLength bytes at data on arrival

  // The request's header, decoded with the platform's declaration.
  template <typename Header>
  Header HeaderAs() const {
    Header header;
    std::memset(&header, 0, sizeof(header));
    std::memcpy(&header, request.data(), request.size() < sizeof(header) ? request.size()
                                                                          : sizeof(header));
    return header;
  }
};

class ScsiTestTarget : public emu::ScsiTarget {
 public:
  emu::ScsiReply Execute(emu::ScsiCommand& command) override;
  std::string Kind() const override { return "test-target"; }

  // The answer to every command.
  uint8_t status = emu::kStatusGood;
  std::vector<uint8_t> sense;   // reported with the status
  // Written for data in and for data of unspecified direction, at most
  // dataLength bytes.
  std::vector<uint8_t> dataIn;

  std::vector<SeenCommand> seen;
};

}  // namespace tk930s_test
