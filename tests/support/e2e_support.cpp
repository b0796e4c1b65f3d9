#include "tests/support/e2e_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "firmware/firmware_image.h"
#include "tests/support/in_process_run.h"

namespace tk930s_test {

namespace {

constexpr int kUpdaterTimeoutSeconds = 60;

}  // namespace

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

UpdaterRun RunUpdaterProgram(const Invocation& invocation, const Environment& env) {
  ProcessOptions options;
  options.args = invocation.args;
  options.input = invocation.input;
  options.workingDirectory = invocation.workingDirectory;
  options.timeoutSeconds =
      invocation.timeoutSeconds != 0 ? invocation.timeoutSeconds : kUpdaterTimeoutSeconds;
  options.env = env;
  // This and the log variable are set after env is copied, so they win over entries of the same
  // name. An empty path becomes nullopt, which removes the variable, so a value inherited from the
  // shell running the tests cannot reach the updater.
  options.env["TK930S_EMULATED_MACHINE"] =
      invocation.machineFile.empty() ? std::nullopt : std::optional<std::string>(invocation.machineFile);
  options.env["TK930S_EMULATED_LOG"] =
      invocation.logPath.empty() ? std::nullopt : std::optional<std::string>(invocation.logPath);
  UpdaterRun run;
  // Without this, a log left by an earlier run would be taken for this one's if the updater ended
  // before writing its own.
  if (!invocation.logPath.empty()) std::filesystem::remove(invocation.logPath);
  run.process = RunProcess(TK930S_UPDATER_PATH, options);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value: the
  // failure is recorded and the caller still gets the run.
  EXPECT_TRUE(run.process.started) << TK930S_UPDATER_PATH;
  EXPECT_FALSE(run.process.timedOut) << "the updater did not end within its time limit";
  if (!invocation.logPath.empty() && FileExists(invocation.logPath)) {
    std::ifstream file(invocation.logPath);
    // With exceptions turned off, malformed JSON gives a discarded value, so a half-written log
    // ends as hasLog false instead of a throw.
    run.log = nlohmann::json::parse(file, nullptr, false);
    run.hasLog = !run.log.is_discarded();
  }
  return run;
}

std::vector<std::string> CommandLines(const nlohmann::json& log) {
  std::vector<std::string> lines;
  // at() throws when a key is absent, so callers should check hasLog before they pass a run's log
  // here.
  for (const auto& command : log.at("commands")) {
    std::string where = command.at("drive").get<std::string>();
    if (command.at("transport") == "aspi") {
      where = std::to_string(command.at("adapter").get<int>()) + ":" +
              std::to_string(command.at("target").get<int>()) + ":" +
              std::to_string(command.at("lun").get<int>());
    }
    std::string line = command.at("transport").get<std::string>() + " " + where + " " +
                       command.at("cdb").get<std::string>() + " " +
                       command.at("dir").get<std::string>() + " " +
                       std::to_string(command.at("dataLength").get<uint32_t>());
    // Longer writes show only their length. A one-byte register write of 0 ends in "out 1 00",
    // while a 4096-byte flash write ends in "out 4096".
    if (command.at("dir") == "out" && command.at("dataLength").get<uint32_t>() <= 16) {
      line += " " + command.at("dataOut").get<std::string>();
    }
    lines.push_back(line);
  }
  return lines;
}

std::string DialogLine(const std::string& text, uint32_t flags, int answer) {
  const std::string name = DialogName(text);
  char hexFlags[16];
  // Two digits are the minimum, not the limit: 4 prints as 0x04 and 0x124 in full. The longest
  // result, 0xFFFFFFFF, takes 11 of the 16 bytes with its terminator.
  std::snprintf(hexFlags, sizeof hexFlags, "0x%02X", flags);
  return name + " " + hexFlags + " " + std::to_string(answer);
}

std::vector<std::string> DialogLines(const nlohmann::json& log) {
  std::vector<std::string> lines;
  for (const auto& dialog : log.at("dialogs")) {
    lines.push_back(DialogLine(dialog.at("text").get<std::string>(), dialog.at("flags").get<uint32_t>(),
                               dialog.at("answer").get<int>()));
  }
  return lines;
}

void ExpectCaptionsAndNoOwner(const nlohmann::json& log) {
  for (const auto& dialog : log.at("dialogs")) {
    EXPECT_EQ(dialog.at("caption"), kDialogCaption);
    EXPECT_EQ(dialog.at("hadOwner"), false);
  }
}

void ExpectNothingOutstanding(const nlohmann::json& log) {
  const auto& left = log.at("outstanding");
  for (const char* key : {"handles", "virtualAllocations", "heapAllocations", "registryKeys", "modules"}) {
    EXPECT_EQ(left.at(key).get<int>(), 0) << key << " left outstanding";
  }
}

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high half comes first, so 0x3C becomes "3C". Digits are upper case, which matters when
    // the text is compared.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(bytes.data(), bytes.size()); }

std::vector<uint8_t> FromHex(const std::string& text) {
  std::vector<uint8_t> out;
  // The condition needs a whole pair, so an odd last digit is dropped: "12AB3" gives 0x12 and
  // 0xAB. A pair such as "zz" makes std::stoul throw.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<uint8_t> BuiltInFlashImage() {
  // Bytes past the end of the built-in image stay 0. The copy relies on that image being no larger
  // than kFirmwareImageSize.
  std::vector<uint8_t> image(kFirmwareImageSize, 0);
  std::copy(BuiltInImage, BuiltInImage + kBuiltInImageSize, image.begin());
  return image;
}

CommandScript& CommandScript::Add(const std::vector<uint8_t>& cdb, const char* dir,
                                  uint32_t length, const std::vector<uint8_t>& data) {
  std::string line = transport_ + " " + where_ + " " + Hex(cdb) + " " + dir + " " + std::to_string(length);
  // Data is passed only for writes short enough for CommandLines to show it; the 256-byte and
  // 4096-byte writes leave it out.
  if (!data.empty()) line += " " + Hex(data);
  lines_.push_back(line);
  return *this;
}

CommandScript& CommandScript::Inquiry(uint8_t length, uint8_t lun) {
  // The LUN sits in the top three bits of byte 1, so LUN 1 gives 0x20. Only 0 to 7 fit; higher
  // bits are lost in the cast.
  return Add({0x12, static_cast<uint8_t>(lun << 5), 0x00, 0x00, length, 0x00}, "in", length);
}

namespace {

std::vector<uint8_t> RegisterCdb(uint32_t address, uint8_t op) {
  // The address goes in high byte first: 0x03CF becomes 00 00 03 CF. Callers pass op 0x05 to write
  // and 0x04 to read.
  return {0xEE, 0x01, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), op, 0x00, 0x01,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

std::vector<uint8_t> MemoryCdb(uint32_t start, uint8_t area, uint16_t count, bool read) {
  // Start and count are both high byte first, so a count of 4096 becomes 10 00 and 256 becomes 01
  // 00. Area 0x80 selects the CIS and 0x81 the flash; byte 11 alone tells a read from a write.
  return {0xEE, 0x80, static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
          static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start), area,
          static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0x00, 0x00,
          static_cast<uint8_t>(read ? 0x01 : 0x00), 0x00, 0x35, 0x00, 0x00};
}

}  // namespace

CommandScript& CommandScript::RegisterWrite(uint32_t address, uint8_t value) {
  return Add(RegisterCdb(address, 0x05), "out", 1, {value});
}

CommandScript& CommandScript::RegisterReadF7() { return Add(RegisterCdb(0x00F7, 0x04), "in", 1); }

CommandScript& CommandScript::CisRead() { return Add(MemoryCdb(0, 0x80, 256, true), "in", 256); }

CommandScript& CommandScript::CisWrite() { return Add(MemoryCdb(0, 0x80, 256, false), "out", 256); }

CommandScript& CommandScript::FlashRead(uint32_t offset) {
  return Add(MemoryCdb(offset, 0x81, 4096, true), "in", 4096);
}

CommandScript& CommandScript::FlashWrite(uint32_t offset) {
  return Add(MemoryCdb(offset, 0x81, 4096, false), "out", 4096);
}

CommandScript& CommandScript::FlashReadAll() {
  for (uint32_t offset = 0; offset < 0x8000; offset += 0x1000) FlashRead(offset);
  return *this;
}

CommandScript& CommandScript::FlashWriteAll() {
  for (uint32_t offset = 0; offset < 0x8000; offset += 0x1000) FlashWrite(offset);
  return *this;
}

CommandScript& CommandScript::OpenAccess(uint8_t f7) {
  RegisterWrite(0x03CF, 0x00);
  RegisterReadF7();
  // The write is expected only when bit 0 is still clear: for f7 0x10 the script gains a write of
  // 0x11, for 0x11 it ends with the read.
  if ((f7 & 0x01) == 0) RegisterWrite(0x00F7, static_cast<uint8_t>(f7 | 0x01));
  return *this;
}

CommandScript& CommandScript::CloseAccess(uint8_t f7) {
  RegisterWrite(0x03CF, 0x02);
  RegisterReadF7();
  // The mirror of OpenAccess: 0x11 leads to a write of 0x10, while 0x10 adds nothing. Pass what
  // the register reads at closing, which can differ from its value at opening.
  if ((f7 & 0x01) != 0) RegisterWrite(0x00F7, static_cast<uint8_t>(f7 & 0xFE));
  return *this;
}

CommandScript& CommandScript::Append(const CommandScript& other) {
  // Lines are copied as finished text, so they keep the transport and address of the script they
  // came from.
  lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
  return *this;
}

}  // namespace tk930s_test
