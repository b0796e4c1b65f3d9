// The round trip of one command along the Linux program's own path, timed
// in the process: the procedure's command functions on a device channel
// (its lock and request block) over the SG_IO transport. Three kinds: a
// 4 KiB flash read, the same 4 KiB written back (the flash keeps its
// contents), and a one-byte register read.
//
//   tk930s-sg-roundtrip /dev/sgN COUNT
//
// Prints one line per kind: "sgio KIND: MS ms per command (COUNT commands)",
// timed with CLOCK_MONOTONIC. Exits 1 when the node cannot be used or a
// command does not end GOOD.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_commands.h"
#include "bridge/device_channel.h"
#include "scsi/linux/sg_io_scsi_transport.h"

namespace {

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename Command>
bool Time(const char* kind, int count, Command&& command) {
  const double start = NowMs();
  for (int i = 0; i < count; ++i) {
    if (!command().Good()) {
      std::fprintf(stderr, "tk930s-sg-roundtrip: %s did not end GOOD\n", kind);
      return false;
    }
  }
  std::printf("sgio %s: %.3f ms per command (%d commands)\n", kind, (NowMs() - start) / count,
              count);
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
  DeviceChannel channel;
  if (!channel.Open(std::make_unique<SgIoScsiTransport>(std::move(opening.node)))) {
    std::fprintf(stderr, "tk930s-sg-roundtrip: cannot open a channel on %s\n", argv[1]);
    return 1;
  }
  const FlashChunk chunk = FlashChunks()[0];
  std::vector<uint8_t> data(chunk.length);
  uint8_t value = 0;
  const bool ok =
      Time("flash-read-4k", count, [&] { return ReadFlashChunk(channel, chunk, data.data()); }) &&
      Time("flash-write-4k", count,
           [&] { return WriteFlashChunk(channel, chunk, data.data()); }) &&
      Time("register-read", count,
           [&] { return ReadBridgeRegister(channel, kRegisterAccessControl, &value); });
  return ok ? 0 : 1;
}
