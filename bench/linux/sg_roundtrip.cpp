// The round trip of one command through the SG_IO transport of the Linux
// program, timed in the process: a 4 KiB flash read, the same 4 KiB written
// back (the flash keeps its contents), and a one-byte register read.
//
//   tk930s-sg-roundtrip /dev/sgN COUNT
//
// Prints one line per kind: "sgio KIND: MS ms per command (COUNT commands)".
// Exits 1 when the node cannot be used or a command does not end GOOD.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scsi/SgIoScsiTransport_Linux.h"

namespace {

// The bridge's vendor command blocks, as the product builds them.
constexpr uint8_t kFlashRead[16] = {0xEE, 0x80, 0x00, 0x00, 0x10, 0x00, 0x81, 0x10,
                                    0x00, 0x00, 0x00, 0x01, 0x00, 0x35, 0x00, 0x00};
constexpr uint8_t kFlashWrite[16] = {0xEE, 0x80, 0x00, 0x00, 0x10, 0x00, 0x81, 0x10,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x35, 0x00, 0x00};
constexpr uint8_t kRegisterRead[16] = {0xEE, 0x01, 0x00, 0x00, 0x03, 0xCF, 0x04, 0x00,
                                       0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

bool Time(const char* kind, int count, ScsiTransport& transport, const ScsiCommand& command) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!transport.Execute(command).Good()) {
      std::fprintf(stderr, "tk930s-sg-roundtrip: %s did not end GOOD\n", kind);
      return false;
    }
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("sgio %s: %.2f ms per command (%d commands)\n", kind, took.count() / count, count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc == 3 ? std::atoi(argv[2]) : 0;
  if (count <= 0) {
    std::fprintf(stderr, "usage: tk930s-sg-roundtrip /dev/sgN COUNT\n");
    return 2;
  }
  SgNodeOpening opening = OpenSgNode(argv[1]);
  if (opening.status != SgNodeStatus::kOpened) {
    std::fprintf(stderr, "tk930s-sg-roundtrip: %s\n",
                 SgNodeFailureLine(opening.status, argv[1], opening.error).c_str());
    return 1;
  }
  SgIoScsiTransport transport(std::move(opening.node));
  std::vector<uint8_t> chunk(4096);
  uint8_t reg = 0;
  const bool ok =
      Time("flash-read-4k", count, transport, DataInCommand(kFlashRead, 16, chunk.data(), 4096)) &&
      Time("flash-write-4k", count, transport,
           DataOutCommand(kFlashWrite, 16, chunk.data(), 4096)) &&
      Time("register-read", count, transport, DataInCommand(kRegisterRead, 16, &reg, 1));
  return ok ? 0 : 1;
}
