// A complete mode-A update on the emulated bridge, in-process: the default
// machine's product (older firmware) is programmed with the built-in image,
// its CIS block restored, every question answered Yes. The emulated device
// answers at once, so the time a run takes is the program's own; the device
// time of its commands is the model's link time and the flash time that
// the bridge put on the virtual clock.
#include <benchmark/benchmark.h>

#include <cstring>

#include "app/dialog_texts.h"
#include "app/windows/drive_letter_locator.h"
#include "app/run_context.h"
#include "app/updater.h"
#include "bench/benchmarks.h"
#include "bench/quiet_stdout.h"
#include "firmware/firmware_image.h"

namespace bench {

const char kUpdateBenchmarkName[] = "update/modeA";

namespace {

// The flash holds the built-in image, zero beyond it, the completion
// dialog was shown and nothing was left open.
bool Updated(const emu::Machine& machine, const emu::Tk930sBridge& product) {
  if (std::memcmp(product.flash.data(), BuiltInImage, kBuiltInImageSize) != 0) return false;
  for (size_t i = kBuiltInImageSize; i < product.flash.size(); ++i) {
    if (product.flash[i] != 0) return false;
  }
  bool completed = false;
  for (const emu::DialogRecord& dialog : machine.log.dialogs) {
    if (dialog.text == kTextUpdateComplete.japanese.characters) completed = true;
  }
  return completed && product.cis == emu::DefaultCisBlock() && machine.NothingOutstanding();
}

void RunUpdate(benchmark::State& state, const DeviceTimeModel& model) {
  UpdateMachine update = BuildUpdateMachine();
  emu::Machine& machine = *update.machine;
  emu::Tk930sBridge& product = *update.product;
  emu::MachineScope scope(machine);
  product.flashTime = model.FlashTime();
  const auto olderFlash = product.flash;
  bool updated = true;
  std::vector<emu::CommandLogEntry> lastCommands;
  double flashMs = 0;
  {
    QuietStdout quiet;
    InterruptHold hold;  // one per process in the program
    for (auto _ : state) {
      const uint64_t clockBefore = machine.clockMs;
      DriveLetterLocator locator;
      RunContext context(RunRequest{RunMode::UpdateBuiltIn, std::nullopt}, hold);
      (void)RunUpdater(context, locator);
      state.PauseTiming();
      // The clock also holds the program's own pauses (Sleep), which are not
      // the device's.
      uint64_t pausedMs = 0;
      for (uint32_t pause : machine.log.pauses) pausedMs += pause;
      flashMs = static_cast<double>(machine.clockMs - clockBefore - pausedMs);
      updated = Updated(machine, product);
      lastCommands.swap(machine.log.commands);
      machine.log = emu::Log{};
      product.flash = olderFlash;  // the next run finds the older firmware again
      state.ResumeTiming();
      if (!updated) break;
    }
  }
  if (!updated) {
    state.SkipWithError("the update did not complete as expected");
    return;
  }
  const Traffic traffic = TrafficOf(lastCommands);
  state.counters["commands"] = static_cast<double>(traffic.commands);
  state.counters["bytes_out"] = static_cast<double>(traffic.bytesOut);
  state.counters["bytes_in"] = static_cast<double>(traffic.bytesIn);
  state.counters["flash_chunks"] = static_cast<double>(traffic.flashChunksWritten);
  state.counters["flash_ms"] = flashMs;
  state.counters["device_ms"] = model.LinkMs(lastCommands) + flashMs;
}

}  // namespace

void RegisterUpdateBenchmark(const DeviceTimeModel& model) {
  benchmark::RegisterBenchmark(kUpdateBenchmarkName, RunUpdate, model)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
