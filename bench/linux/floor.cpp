// The floor of the kernel rig's benchmark: the update's own commands sent
// with nothing but raw SG_IO, so that the Linux program's run can be set
// against the least time this kernel needs to carry them.
//
//   tk930s-floor record SEQUENCE /dev/sgN
//       Runs the update procedure (mode A, its questions answered from
//       standard input) once on the product, through a transport that
//       passes every command on and writes each one (command block,
//       direction, length, data sent) to SEQUENCE, with every write of its
//       console lines and dialogs (the stream, the bytes, and how many
//       commands came before it).
//   tk930s-floor replay SEQUENCE /dev/sgN
//       Sends SEQUENCE's commands in order, one SG_IO ioctl each, and
//       nothing else: the bare floor of one update, timed from outside.
//   tk930s-floor batch SEQUENCE /dev/sgN [SEQUENCE /dev/sgN ...]
//       Each SEQUENCE replayed on its node as replay does, all at the same
//       time, one thread per node (as --all runs one per product), the
//       nodes opened first: the bare floor of a batch, timed from outside.
//   tk930s-floor fair SEQUENCE
//       The fair floor: finds the product through sysfs as a minimal
//       program would (the class directory listed, each entry's SCSI type
//       read, a CD-ROM's USB ids read from the nearest directory above it
//       that has them), opens its node and sends SEQUENCE's commands, with
//       the recorded console writes in the same writes at the same places
//       (to standard output and standard error as recorded).
//   tk930s-floor loop KIND COUNT /dev/sgN
//       One command kind COUNT times, timed in the process with
//       CLOCK_MONOTONIC: "floor KIND: MS ms per command (COUNT commands)".
//       KIND is flash-read-4k, flash-write-4k (the chunk read first, then
//       written back) or register-read; the command blocks are those the
//       procedure builds.
//   tk930s-floor pair KIND COUNT /dev/sgN
//       The same kind COUNT times along the Linux program's own path (the
//       command function on a device channel over the SG_IO transport, as
//       tk930s-sg-roundtrip sends it) and COUNT times through raw SG_IO,
//       one after the other in pairs on the same open node (the order
//       alternating), each command timed: "pair KIND: probe MS ms, floor MS
//       ms per command (medians of COUNT commands each)". The medians leave
//       out the commands that a busy machine held up.
//   tk930s-floor save FILE /dev/sgN | restore FILE /dev/sgN
//       The product's flash and CIS block into the new backup FILE (the
//       updater's --backup format), or back from it.
//
// Exits 0 on success, 1 when the node cannot be used, a command does not
// end GOOD or a file cannot be read or written, 2 for a usage error.
#include <dirent.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/product_locator.h"
#include "app/updater.h"
#include "devloc/linux/sysfs_product_finder.h"
#include "firmware/backup_file.h"
#include "bridge/bridge_commands.h"
#include "bridge/device_channel.h"
#include "scsi/linux/sg_io_scsi_transport.h"

namespace {

constexpr char kMagic[8] = {'T', 'K', '9', '3', '0', 'S', 'Q', '2'};
constexpr uint32_t kMaxCommands = 4096;
constexpr uint32_t kMaxWrites = 4096;
constexpr uint32_t kMaxWriteBytes = 1 << 20;  // all console writes of one update together
constexpr uint32_t kMaxData = 0xFFFF;  // what the vendor block's count can hold
constexpr uint32_t kMaxTimeoutSeconds = 3600;  // longer ones, from a damaged file, are cut

// One command as the sequence file holds it; the data sent follows the
// record in the file.
struct Record {
  uint8_t cdb[kScsiCdbMax];
  uint8_t cdbLength;
  uint8_t direction;  // DataDirection
  uint8_t senseLength;
  uint8_t reserved;
  uint32_t dataLength;
  uint32_t timeoutSeconds;
};

struct Recorded {
  Record record;
  std::vector<uint8_t> dataOut;
};

// One write of the console lines or dialogs, as the sequence file holds it
// after the commands; the bytes follow the record.
struct WriteRecord {
  uint32_t commandsBefore;  // commands sent before this write
  uint32_t fd;              // 1 or 2
  uint32_t length;
};

struct RecordedWrite {
  WriteRecord record;
  std::vector<uint8_t> bytes;
};

int Fail(const char* format, const char* detail) {
  std::fprintf(stderr, "tk930s-floor: ");
  std::fprintf(stderr, format, detail);
  std::fprintf(stderr, "\n");
  return 1;
}

// As Fail, for the steps that answer true or false.
bool Refuse(const char* format, const char* detail) {
  (void)Fail(format, detail);
  return false;
}

bool WriteAll(int fd, const void* data, size_t length) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t written = write(fd, at, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>* contents) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && info.st_size >= 0;
  if (ok) {
    contents->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (ok && done < contents->size()) {
      const ssize_t got = read(fd, contents->data() + done, contents->size() - done);
      if (got < 0 && errno == EINTR) continue;
      ok = got > 0;
      if (ok) done += static_cast<size_t>(got);
    }
  }
  close(fd);
  return ok;
}

bool WriteWholeFile(const char* path, const std::vector<uint8_t>& contents) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, contents.data(), contents.size());
  return close(fd) == 0 && ok;
}

// One command through SG_IO and nothing else; true when it ended GOOD.
bool SendRaw(int fd, const Record& record, uint8_t* data) {
  uint8_t cdb[kScsiCdbMax];
  std::memcpy(cdb, record.cdb, sizeof cdb);
  uint8_t sense[kScsiSenseMax];
  sg_io_hdr_t header;
  std::memset(&header, 0, sizeof header);
  header.interface_id = 'S';
  header.cmd_len = record.cdbLength;
  header.cmdp = cdb;
  header.mx_sb_len = record.senseLength <= sizeof sense ? record.senseLength : sizeof sense;
  header.sbp = sense;
  header.timeout = std::min<uint32_t>(record.timeoutSeconds, kMaxTimeoutSeconds) * 1000;
  const auto direction = static_cast<DataDirection>(record.direction);
  header.dxfer_direction = direction == DataDirection::In    ? SG_DXFER_FROM_DEV
                           : direction == DataDirection::Out ? SG_DXFER_TO_DEV
                                                             : SG_DXFER_NONE;
  if (direction != DataDirection::None) {
    header.dxfer_len = record.dataLength;
    header.dxferp = data;
  }
  int returned;
  do {
    returned = ioctl(fd, SG_IO, &header);
  } while (returned < 0 && errno == EINTR);
  return returned == 0 && header.host_status == 0 && (header.driver_status & 0x07) == 0 &&
         header.masked_status == 0;
}

Record RecordOf(const ScsiCommand& command) {
  Record record{};
  std::memcpy(record.cdb, command.cdb, sizeof record.cdb);
  record.cdbLength = command.cdbLength;
  record.direction = static_cast<uint8_t>(command.direction);
  record.senseLength = command.senseLength;
  record.dataLength = command.direction == DataDirection::None ? 0 : command.dataLength;
  record.timeoutSeconds = command.timeoutSeconds;
  return record;
}

// Passes every command on to the product and keeps a copy of it.
class RecordingTransport : public ScsiTransport {
 public:
  RecordingTransport(std::unique_ptr<ScsiTransport> inner, std::vector<Recorded>* commands,
                     bool* allGood)
      : inner_(std::move(inner)), commands_(commands), allGood_(allGood) {}

  ScsiResult Execute(const ScsiCommand& command) override {
    Recorded recorded{RecordOf(command), {}};
    if (command.direction == DataDirection::Out && command.dataOut != nullptr) {
      recorded.dataOut.assign(command.dataOut, command.dataOut + command.dataLength);
    }
    const ScsiResult result = inner_->Execute(command);
    if (!result.Good()) *allGood_ = false;
    commands_->push_back(std::move(recorded));
    return result;
  }

 private:
  std::unique_ptr<ScsiTransport> inner_;
  std::vector<Recorded>* commands_;
  bool* allGood_;
};

// The product is the node given; its transport records.
class RecordingLocator : public ProductLocator {
 public:
  RecordingLocator(SgNode node, std::vector<Recorded>* commands, bool* allGood)
      : node_(std::move(node)), commands_(commands), allGood_(allGood) {}

  bool FindProduct(ProductIdentity* identity) override {
    std::memset(identity, 0, sizeof *identity);
    return true;
  }
  ProductAccess Open(RunMode) override {
    ProductAccess access;
    if (!node_.IsOpen()) return access;
    access.transport = std::make_unique<RecordingTransport>(
        std::make_unique<SgIoScsiTransport>(std::move(node_)), commands_, allGood_);
    return access;
  }

 private:
  SgNode node_;
  std::vector<Recorded>* commands_;
  bool* allGood_;
};

// Keeps the last command handed to it and answers GOOD without sending
// anything: how the procedure's own code builds a command block.
class CaptureTransport : public ScsiTransport {
 public:
  explicit CaptureTransport(Record* last) : last_(last) {}
  ScsiResult Execute(const ScsiCommand& command) override {
    *last_ = RecordOf(command);
    return GoodResult();
  }

 private:
  Record* last_;
};

// A stream that keeps each write made to it, with the number of commands
// sent so far, and passes it on to its descriptor: standard output and
// error are unbuffered, so each write here is one write(2) of the program.
struct ConsoleCapture {
  int fd;
  const std::vector<Recorded>* commands;
  std::vector<RecordedWrite>* writes;
};

ssize_t CaptureWrite(void* cookie, const char* data, size_t size) {
  auto* capture = static_cast<ConsoleCapture*>(cookie);
  RecordedWrite write{{static_cast<uint32_t>(capture->commands->size()),
                       static_cast<uint32_t>(capture->fd), static_cast<uint32_t>(size)},
                      std::vector<uint8_t>(data, data + size)};
  capture->writes->push_back(std::move(write));
  return WriteAll(capture->fd, data, size) ? static_cast<ssize_t>(size) : -1;
}

FILE* CapturingStream(ConsoleCapture* capture) {
  cookie_io_functions_t functions{};
  functions.write = CaptureWrite;
  FILE* stream = fopencookie(capture, "w", functions);
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

bool OpenNode(const char* path, SgNode* node) {
  SgNodeOpening opening = OpenSgNode(path);
  if (opening.status != SgNodeStatus::kOpened) {
    Fail("%s", SgNodeFailureLine(opening.status, path, opening.error).c_str());
    return false;
  }
  *node = std::move(opening.node);
  return true;
}

int RecordUpdate(const char* sequencePath, const char* nodePath) {
  SgNode node;
  if (!OpenNode(nodePath, &node)) return 1;
  std::vector<Recorded> commands;
  std::vector<RecordedWrite> writes;
  bool allGood = true;
  RecordingLocator locator(std::move(node), &commands, &allGood);
  // The console lines and dialogs go through streams that keep each write,
  // as the program's own main sets them up: standard output unbuffered,
  // standard error unbuffered as always.
  ConsoleCapture outCapture{STDOUT_FILENO, &commands, &writes};
  ConsoleCapture errCapture{STDERR_FILENO, &commands, &writes};
  FILE* const realOut = stdout;
  FILE* const realErr = stderr;
  FILE* const capturedOut = CapturingStream(&outCapture);
  FILE* const capturedErr = CapturingStream(&errCapture);
  if (capturedOut == nullptr || capturedErr == nullptr) {
    if (capturedOut != nullptr) std::fclose(capturedOut);
    if (capturedErr != nullptr) std::fclose(capturedErr);
    return Fail("%s", "cannot capture the console");
  }
  stdout = capturedOut;
  stderr = capturedErr;
  RunOutcome outcome;
  {
    InterruptHold hold;
    RunContext context(RunRequest{RunMode::UpdateBuiltIn, std::nullopt}, hold);
    PrepareConsole(context);
    outcome = RunUpdater(context, locator).outcome;
  }
  stdout = realOut;
  stderr = realErr;
  std::fclose(capturedOut);
  std::fclose(capturedErr);
  if (outcome != RunOutcome::Updated) return Fail("%s", "the update did not complete");
  if (!allGood) return Fail("%s", "a command of the update did not end GOOD");

  std::vector<uint8_t> file(kMagic, kMagic + sizeof kMagic);
  const auto append = [&file](const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    file.insert(file.end(), bytes, bytes + length);
  };
  const auto count = static_cast<uint32_t>(commands.size());
  append(&count, sizeof count);
  for (const Recorded& recorded : commands) {
    append(&recorded.record, sizeof recorded.record);
    append(recorded.dataOut.data(), recorded.dataOut.size());
  }
  const auto writeCount = static_cast<uint32_t>(writes.size());
  append(&writeCount, sizeof writeCount);
  for (const RecordedWrite& write : writes) {
    append(&write.record, sizeof write.record);
    append(write.bytes.data(), write.bytes.size());
  }
  if (!WriteWholeFile(sequencePath, file)) return Fail("cannot write %s", sequencePath);
  std::fprintf(stderr, "tk930s-floor: %u commands and %u console writes recorded\n", count,
               writeCount);
  return 0;
}

// A sequence file read whole: the commands with the data they send, and the
// console writes.
struct Sequence {
  std::vector<uint8_t> file;
  std::vector<Record> commands;
  std::vector<const uint8_t*> dataOut;  // per command, into file (null: none)
  std::vector<WriteRecord> writes;
  std::vector<const uint8_t*> writeBytes;  // per write, into file
};

bool LoadSequence(const char* sequencePath, Sequence* sequence) {
  std::vector<uint8_t>& file = sequence->file;
  if (!ReadWholeFile(sequencePath, &file)) return Refuse("cannot read %s", sequencePath);
  uint32_t count = 0;
  if (file.size() < sizeof kMagic + sizeof count ||
      std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
    return Refuse("%s is not a command sequence", sequencePath);
  }
  std::memcpy(&count, file.data() + sizeof kMagic, sizeof count);
  if (count > kMaxCommands) return Refuse("%s holds too many commands", sequencePath);
  size_t at = sizeof kMagic + sizeof count;
  for (uint32_t i = 0; i < count; ++i) {
    Record record;
    if (file.size() - at < sizeof record) return Refuse("%s is cut short", sequencePath);
    std::memcpy(&record, file.data() + at, sizeof record);
    at += sizeof record;
    if (record.cdbLength == 0 || record.cdbLength > kScsiCdbMax || record.dataLength > kMaxData ||
        record.direction > static_cast<uint8_t>(DataDirection::Out)) {
      return Refuse("%s holds a malformed command", sequencePath);
    }
    const uint8_t* data = nullptr;
    if (static_cast<DataDirection>(record.direction) == DataDirection::Out) {
      if (file.size() - at < record.dataLength) return Refuse("%s is cut short", sequencePath);
      data = file.data() + at;
      at += record.dataLength;
    }
    sequence->commands.push_back(record);
    sequence->dataOut.push_back(data);
  }
  uint32_t writeCount = 0;
  if (file.size() - at < sizeof writeCount) return Refuse("%s is cut short", sequencePath);
  std::memcpy(&writeCount, file.data() + at, sizeof writeCount);
  at += sizeof writeCount;
  if (writeCount > kMaxWrites) return Refuse("%s holds too many writes", sequencePath);
  size_t writeBytes = 0;
  for (uint32_t i = 0; i < writeCount; ++i) {
    WriteRecord write;
    if (file.size() - at < sizeof write) return Refuse("%s is cut short", sequencePath);
    std::memcpy(&write, file.data() + at, sizeof write);
    at += sizeof write;
    writeBytes += write.length;
    if ((write.fd != STDOUT_FILENO && write.fd != STDERR_FILENO) || write.commandsBefore > count ||
        writeBytes > kMaxWriteBytes ||
        (i > 0 && write.commandsBefore < sequence->writes.back().commandsBefore)) {
      return Refuse("%s holds a malformed write", sequencePath);
    }
    if (file.size() - at < write.length) return Refuse("%s is cut short", sequencePath);
    sequence->writes.push_back(write);
    sequence->writeBytes.push_back(file.data() + at);
    at += write.length;
  }
  if (at != file.size()) return Refuse("%s has bytes after its end", sequencePath);
  return true;
}

// Sends the sequence's commands on the open node, and with console the
// recorded writes before the command they came before (the rest after the
// last). 0 when every command ended GOOD.
int SendSequence(const Sequence& sequence, int fd, bool console) {
  // One buffer per thread: a batch replays on several nodes at once.
  thread_local uint8_t dataIn[kMaxData];
  size_t nextWrite = 0;
  const auto writeUpTo = [&](size_t commandsSent) {
    while (console && nextWrite < sequence.writes.size() &&
           sequence.writes[nextWrite].commandsBefore == commandsSent) {
      const WriteRecord& write = sequence.writes[nextWrite];
      (void)WriteAll(static_cast<int>(write.fd), sequence.writeBytes[nextWrite], write.length);
      ++nextWrite;
    }
  };
  for (size_t i = 0; i < sequence.commands.size(); ++i) {
    writeUpTo(i);
    const uint8_t* out = sequence.dataOut[i];
    uint8_t* data = out != nullptr ? const_cast<uint8_t*>(out) : dataIn;
    if (!SendRaw(fd, sequence.commands[i], data)) {
      return Fail("command %s of the sequence did not end GOOD", std::to_string(i + 1).c_str());
    }
  }
  writeUpTo(sequence.commands.size());
  return 0;
}

int Replay(const char* sequencePath, const char* nodePath) {
  Sequence sequence;
  if (!LoadSequence(sequencePath, &sequence)) return 1;
  const int fd = open(nodePath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open %s", nodePath);
  const int status = SendSequence(sequence, fd, false);
  close(fd);
  return status;
}

// argv holds SEQUENCE NODE pairs. Every sequence is read and every node
// opened before the first command; then one thread per node, joined in
// turn (a single node on the calling thread, as --all runs a single
// product). 0 when every command of every replay ended GOOD.
int Batch(int pairs, char** argv) {
  std::vector<std::unique_ptr<Sequence>> sequences;
  std::vector<int> fds;
  int status = 0;
  for (int i = 0; i < pairs && status == 0; ++i) {
    sequences.push_back(std::make_unique<Sequence>());
    if (!LoadSequence(argv[2 * i], sequences.back().get())) {
      status = 1;
      break;
    }
    const int fd = open(argv[2 * i + 1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      status = Fail("cannot open %s", argv[2 * i + 1]);
      break;
    }
    fds.push_back(fd);
  }
  if (status == 0 && fds.size() == 1) {
    status = SendSequence(*sequences[0], fds[0], false);
  } else if (status == 0) {
    std::vector<int> statuses(fds.size(), 0);
    std::vector<std::thread> threads;
    threads.reserve(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
      threads.emplace_back([&, i] { statuses[i] = SendSequence(*sequences[i], fds[i], false); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const int each : statuses) status = std::max(status, each);
  }
  for (const int fd : fds) close(fd);
  return status;
}

// A short sysfs attribute, relative to an open directory, without its line
// end; empty when it cannot be read.
std::string ReadShort(int directory, const std::string& name) {
  const int fd = openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[64];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return "";
  std::string value(text, static_cast<size_t>(length));
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// The product's sg node as a minimal program finds it: the class directory
// listed, each entry's SCSI type read through its device link, and for a
// CD-ROM the USB ids from the nearest directory above its SCSI device that
// has idVendor (a few levels up, through the link). "" when none matches.
std::string FindNodeMinimally() {
  const int classDirectory = open("/sys/class/scsi_generic", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (classDirectory < 0) return "";
  DIR* listing = fdopendir(classDirectory);
  if (listing == nullptr) {
    close(classDirectory);
    return "";
  }
  constexpr int kLevelsUp = 8;
  std::string found;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.compare(0, 2, "sg") != 0) continue;
    if (ReadShort(classDirectory, name + "/device/type") != "5") continue;
    std::string up = name + "/device/";
    for (int level = 0; level < kLevelsUp; ++level, up += "../") {
      const std::string vendor = ReadShort(classDirectory, up + "idVendor");
      if (vendor.empty()) continue;
      if (vendor == "3a7c" && ReadShort(classDirectory, up + "idProduct") == "01d6") found = name;
      break;
    }
    if (!found.empty()) break;
  }
  closedir(listing);
  return found.empty() ? "" : "/dev/" + found;
}

int Fair(const char* sequencePath) {
  Sequence sequence;
  if (!LoadSequence(sequencePath, &sequence)) return 1;
  const std::string node = FindNodeMinimally();
  if (node.empty()) return Fail("%s", "no product in /sys/class/scsi_generic");
  const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open %s", node.c_str());
  const int status = SendSequence(sequence, fd, true);
  close(fd);
  return status;
}

double NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The command kinds of the loops, each sent by the procedure's own
// function: chunk 0 of the flash read or written, the access register read.
enum class Kind { FlashRead, FlashWrite, RegisterRead };

bool KindOf(const char* name, Kind* kind) {
  const std::string text = name;
  if (text == "flash-read-4k") *kind = Kind::FlashRead;
  else if (text == "flash-write-4k") *kind = Kind::FlashWrite;
  else if (text == "register-read") *kind = Kind::RegisterRead;
  else return false;
  return true;
}

ScsiResult SendKind(DeviceChannel& channel, Kind kind, uint8_t* data) {
  const FlashChunk chunk = FlashChunks()[0];
  switch (kind) {
    case Kind::FlashRead:
      return ReadFlashChunk(channel, chunk, data);
    case Kind::FlashWrite:
      return WriteFlashChunk(channel, chunk, data);
    case Kind::RegisterRead:
      break;
  }
  return ReadBridgeRegister(channel, kRegisterAccessControl, data);
}

// The command block that the procedure's function builds for a kind,
// captured without sending it.
Record BuildKind(Kind kind) {
  Record last{};
  DeviceChannel channel;
  static uint8_t scratch[kFlashChunkSize];
  if (channel.Open(std::make_unique<CaptureTransport>(&last))) (void)SendKind(channel, kind, scratch);
  return last;
}

int Loop(const char* kindName, const char* countText, const char* nodePath) {
  const int count = std::atoi(countText);
  if (count <= 0) return Fail("%s is not a positive count", countText);
  Kind which;
  if (!KindOf(kindName, &which)) return Fail("unknown command kind %s", kindName);
  const Record built = BuildKind(which);
  const Record read = BuildKind(Kind::FlashRead);
  if (built.cdbLength == 0) return Fail("%s", "cannot build the command");

  const int fd = open(nodePath, O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail("cannot open %s", nodePath);
  static uint8_t data[kFlashChunkSize];
  // A write puts back what the chunk holds, so the flash keeps its contents.
  if (which == Kind::FlashWrite && !SendRaw(fd, read, data)) {
    close(fd);
    return Fail("%s", "the chunk could not be read");
  }
  const double start = NowMs();
  for (int i = 0; i < count; ++i) {
    if (!SendRaw(fd, built, data)) {
      close(fd);
      return Fail("%s did not end GOOD", kindName);
    }
  }
  const double took = NowMs() - start;
  close(fd);
  std::printf("floor %s: %.3f ms per command (%d commands)\n", kindName, took / count, count);
  return 0;
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int Pair(const char* kindName, const char* countText, const char* nodePath) {
  const int count = std::atoi(countText);
  if (count <= 0) return Fail("%s is not a positive count", countText);
  Kind kind;
  if (!KindOf(kindName, &kind)) return Fail("unknown command kind %s", kindName);
  const Record raw = BuildKind(kind);
  if (raw.cdbLength == 0) return Fail("%s", "cannot build the command");

  SgNode node;
  if (!OpenNode(nodePath, &node)) return 1;
  const int fd = node.Fd();  // stays open with the channel's transport
  DeviceChannel channel;
  if (!channel.Open(std::make_unique<SgIoScsiTransport>(std::move(node)))) {
    return Fail("cannot open a channel on %s", nodePath);
  }
  static uint8_t data[kFlashChunkSize];
  // A write puts back what the chunk holds, so the flash keeps its contents.
  if (kind == Kind::FlashWrite && !ReadFlashChunk(channel, FlashChunks()[0], data).Good()) {
    return Fail("%s", "the chunk could not be read");
  }
  std::vector<double> probeMs, floorMs;
  for (int i = 0; i < count; ++i) {
    // One command each way, the order alternating from pair to pair.
    for (int side = 0; side < 2; ++side) {
      const bool probe = (side == 0) == (i % 2 == 0);
      const double start = NowMs();
      const bool good = probe ? SendKind(channel, kind, data).Good() : SendRaw(fd, raw, data);
      const double took = NowMs() - start;
      if (!good) return Fail("%s did not end GOOD", kindName);
      (probe ? probeMs : floorMs).push_back(took);
    }
  }
  std::printf("pair %s: probe %.4f ms, floor %.4f ms per command (medians of %d commands each)\n",
              kindName, MedianOf(probeMs), MedianOf(floorMs), count);
  return 0;
}

// The product's flash and CIS block in a backup file, named by its sysfs
// identity and INQUIRY fields.
int Save(const char* path, const char* nodePath) {
  const std::optional<SysfsProduct> product = FindChosenProductInSysfs(nodePath);
  if (!product) return Fail("%s is not the product", nodePath);
  SgNode node;
  if (!OpenNode(nodePath, &node)) return 1;
  DeviceChannel channel;
  if (!channel.Open(std::make_unique<SgIoScsiTransport>(std::move(node)))) {
    return Fail("cannot open a channel on %s", nodePath);
  }
  auto backup = std::make_unique<BackupContents>();
  uint8_t inquiry[56] = {};
  (void)ScsiInquiry(channel, inquiry, sizeof inquiry);
  const auto field = [&](size_t offset, size_t width) {
    const char* text = reinterpret_cast<const char*>(inquiry + offset);
    return std::string(text, strnlen(text, width));
  };
  backup->usbVendorId = product->vendorId;
  backup->usbProductId = product->productId;
  backup->usbRevision = product->revision;
  backup->inquiryVendor = field(8, 8);
  backup->inquiryProduct = field(16, 16);
  backup->inquiryRevision = field(32, 4);
  backup->inquiryVendorSpecific = field(36, 20);
  if (!ReadFlashImage(channel, backup->flash).all() || !ReadCisBlock(channel, backup->cis).Good()) {
    return Fail("cannot read the flash and CIS block of %s", nodePath);
  }
  std::string error;
  if (!SaveBackupFile(path, *backup, &error)) {
    return Fail("cannot write %s", (std::string(path) + ": " + error).c_str());
  }
  return 0;
}

int Restore(const char* path, const char* nodePath) {
  auto backup = std::make_unique<BackupContents>();
  std::string error;
  if (!LoadBackupFile(path, backup.get(), &error)) {
    return Fail("%s", (std::string(path) + " is not a backup: " + error).c_str());
  }
  SgNode node;
  if (!OpenNode(nodePath, &node)) return 1;
  DeviceChannel channel;
  if (!channel.Open(std::make_unique<SgIoScsiTransport>(std::move(node)))) {
    return Fail("cannot open a channel on %s", nodePath);
  }
  for (const FlashChunk& chunk : FlashChunks()) {
    if (!WriteFlashChunk(channel, chunk, backup->flash + chunk.offset).Good()) {
      return Fail("a flash chunk of %s could not be written", nodePath);
    }
  }
  if (!WriteCisBlock(channel, backup->cis).Good()) {
    return Fail("the CIS block of %s could not be written", nodePath);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc >= 2 ? argv[1] : "";
  if (verb == "record" && argc == 4) return RecordUpdate(argv[2], argv[3]);
  if (verb == "replay" && argc == 4) return Replay(argv[2], argv[3]);
  if (verb == "batch" && argc >= 4 && argc % 2 == 0) return Batch((argc - 2) / 2, argv + 2);
  if (verb == "fair" && argc == 3) return Fair(argv[2]);
  if (verb == "loop" && argc == 5) return Loop(argv[2], argv[3], argv[4]);
  if (verb == "pair" && argc == 5) return Pair(argv[2], argv[3], argv[4]);
  if (verb == "save" && argc == 4) return Save(argv[2], argv[3]);
  if (verb == "restore" && argc == 4) return Restore(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: tk930s-floor record|replay SEQUENCE /dev/sgN\n"
               "       tk930s-floor batch SEQUENCE /dev/sgN [SEQUENCE /dev/sgN ...]\n"
               "       tk930s-floor fair SEQUENCE\n"
               "       tk930s-floor loop|pair flash-read-4k|flash-write-4k|register-read COUNT /dev/sgN\n"
               "       tk930s-floor save|restore FILE /dev/sgN\n");
  return 2;
}
