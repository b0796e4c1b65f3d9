// What the device itself needs for the commands of a run, modelled from the
// command log: the emulated bridge answers at once, so the real time a run
// takes is the program's own (and the emulator's), and the device's time is
// added up here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

  double CommandUs(const emu::CommandLogEntry& entry) const;
  double TotalMs(const std::vector<emu::CommandLogEntry>& commands) const;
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
