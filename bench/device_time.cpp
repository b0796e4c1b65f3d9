/*
 * Turns a run's command log into modelled link time and traffic totals, and the model's
 * millisecond flash figures into the whole microseconds that the emulated bridge takes.
 */
#include "bench/device_time.h"

#include <cstdio>

#include "emulator/bridge_model.h"

namespace bench {

namespace {

constexpr uint32_t kFlashChunkBytes = 4096;

// 4 KiB chunks programmed by a flash write that the bridge accepted.
uint64_t ChunksProgrammed(const emu::CommandLogEntry& entry) {
  // A write that was not delivered or did not end GOOD counts as no chunks.
  if (!entry.reply.delivered || entry.reply.status != emu::kStatusGood) return 0;
  if (emu::ClassifyBridgeCommand(entry.cdb) != emu::BridgeOp::FlashWrite) return 0;
  // Rounds up, so a partly filled chunk counts whole: 4096 bytes give 1, 4097 give 2.
  return (entry.dataLength + kFlashChunkBytes - 1) / kFlashChunkBytes;
}

}  // namespace

emu::FlashTiming DeviceTimeModel::FlashTime() const {
  // The cast truncates, so adding 0.5 rounds to the nearest microsecond; 56.2 ms becomes 56200.
  const auto us = [](double ms) { return static_cast<uint64_t>(ms * 1000.0 + 0.5); };
  return emu::FlashTiming{us(flashChunkMs), us(flashReadMs), us(cisWriteMs)};
}

double DeviceTimeModel::CommandUs(const emu::CommandLogEntry& entry) const {
  double us = commandLatencyUs;
  // MB/s equals bytes per microsecond, so the quotient needs no scaling: 4096 bytes at 40 add
  // 102.4 us to the 125 us latency.
  if (entry.dir != emu::DataDir::None) us += entry.dataLength / transferMBps;
  return us;
}

double DeviceTimeModel::LinkMs(const std::vector<emu::CommandLogEntry>& commands) const {
  double us = 0;
  for (const emu::CommandLogEntry& entry : commands) us += CommandUs(entry);
  return us / 1000.0;
}

std::string DeviceTimeModel::Describe() const {
  char text[200];
  std::snprintf(text, sizeof text,
                "%.0f us per command, %.0f MB/s; flash: %.1f ms per 4 KiB chunk written, %.1f ms "
                "read, %.1f ms per CIS write",
                commandLatencyUs, transferMBps, flashChunkMs, flashReadMs, cisWriteMs);
  return text;
}

Traffic TrafficOf(const std::vector<emu::CommandLogEntry>& commands) {
  Traffic traffic;
  for (const emu::CommandLogEntry& entry : commands) {
    ++traffic.commands;
    // Sent bytes are counted from the logged data itself, received ones from the command's data
    // length.
    if (entry.dir == emu::DataDir::Out) traffic.bytesOut += entry.dataOut.size();
    if (entry.dir == emu::DataDir::In) traffic.bytesIn += entry.dataLength;
    traffic.flashChunksWritten += ChunksProgrammed(entry);
  }
  return traffic;
}

}  // namespace bench
