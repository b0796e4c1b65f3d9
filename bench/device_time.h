// What the device itself needs for the commands of a run: the link's time,
// modelled from the command log, and the flash's, which the emulated
// bridge puts on the machine's virtual clock (its flashTime, set from the
// figures below). The bridge answers at once in real time, so the real time
// a run takes is the program's own (and the emulator's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/bridge_model.h"
#include "emulator/machine.h"

namespace bench {

struct DeviceTimeModel {
  // Every command: the bulk-only transport's three stages (command block,
  // data, status). USB 2.0 schedules high-speed transfers in 125 us
  // microframes; one microframe per command is a low estimate for a
  // bulk-only round trip through a bridge, on SuperSpeed links as well.
  double commandLatencyUs = 125.0;
  // Data over the link, in MB/s (bytes per microsecond). High-speed bulk
  // transfers carry at most 13 packets of 512 bytes per microframe (53 MB/s);
  // mass-storage devices reach about 40 MB/s in practice.
  double transferMBps = 40.0;
  // Programming one 4 KiB chunk of the code flash. A NOR flash must be
  // erased before it is written, so a chunk costs one 4 KiB sector erase
  // (45 ms typical for generic 3 V SPI NOR parts) and sixteen 256-byte page
  // programs (0.7 ms typical each). The parts' maximums are several times
  // higher; typical figures keep the device time low, and the program's
  // share of the total high.
  double flashChunkMs = 45.0 + 16 * 0.7;
  // Reading one 4 KiB chunk from the flash: 32,768 bits at a 50 MHz fast
  // read over one data line, 0.66 ms, and the read command itself.
  double flashReadMs = 0.7;
  // Writing the 256-byte CIS block, kept in a sector of the same flash:
  // one sector erase and one page program.
  double cisWriteMs = 45.0 + 0.7;

  // The bridge's flash time for these figures, in microseconds.
  emu::FlashTiming FlashTime() const;
  // The link's time for one command and for a run's commands.
  double CommandUs(const emu::CommandLogEntry& entry) const;
  double LinkMs(const std::vector<emu::CommandLogEntry>& commands) const;
  std::string Describe() const;
};

// Bytes the program sent and asked for in a run.
struct Traffic {
  uint64_t commands = 0;
  uint64_t bytesOut = 0;
  uint64_t bytesIn = 0;
  uint64_t flashChunksWritten = 0;
};

Traffic TrafficOf(const std::vector<emu::CommandLogEntry>& commands);

}  // namespace bench
