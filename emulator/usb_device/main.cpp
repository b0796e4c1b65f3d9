// tk930s-usb-device: one product of an emulated machine as a USB/IP device
// on a local socket. It serves the one connection it accepts until the peer
// closes it or the program is asked to stop, then writes the run log. The
// product's saved state (when its machine file keeps one) is locked for the
// run and written through on every change, as the emulated program does;
// only this product's state is taken, so that other instances can present
// the other products of the same machine file.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "emulator/machine_file.h"
#include "emulator/program/run_log.h"
#include "emulator/standard_machines.h"
#include "emulator/state_files.h"
#include "emulator/usb_device/usbip_server.h"
#include "platform/posix/common/interrupt_signals.h"
#include "platform/posix/common/standard_streams.h"

namespace {

constexpr const char* kUsage =
    "usage: tk930s-usb-device --socket PATH [--machine FILE] [--product LETTER] [--log FILE]\n"
    "                         [--unanswered hang|stall] [--flash-time WRITE,READ,CIS]\n"
    "  --socket   the local (AF_UNIX) socket to listen on for the one USB/IP connection\n"
    "  --machine  the machine file (default: the built-in default machine)\n"
    "  --product  the drive letter of the product to present (default: the first product)\n"
    "  --log      write the run log (JSON) here at the end\n"
    "  --unanswered hang|stall  a command the product does not answer: silence until the\n"
    "             host resets the device (default), or both bulk endpoints stalled at once\n"
    "  --flash-time WRITE,READ,CIS  microseconds that a flash chunk write, a flash chunk read\n"
    "             and a CIS write take (waited out before the answer), in place of the\n"
    "             machine file's flashTime; e.g. 56200,700,45700 (default: the machine\n"
    "             file's, else 0,0,0)\n";

void OnStopSignal(int) {}

// A write the product acknowledged could not be kept: the bridge is gone
// from then on (it answers nothing), as a product that failed would be.
bool g_stateLost = false;

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "WRITE,READ,CIS": three decimal numbers of microseconds, each at most a
// minute.
bool ParseFlashTime(const std::string& text, emu::FlashTiming* timing) {
  uint64_t values[3] = {};
  size_t at = 0;
  for (size_t i = 0; i < 3; ++i) {
    const size_t start = at;
    uint64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[at] - '0');
      if (value > emu::kMaxFlashTimeUs) return false;
      ++at;
    }
    if (at == start) return false;
    values[i] = value;
    if (i < 2) {
      if (at >= text.size() || text[at] != ',') return false;
      ++at;
    }
  }
  if (at != text.size()) return false;
  *timing = emu::FlashTiming{values[0], values[1], values[2]};
  return true;
}

// The device's time waited out for real, as a product answers a flash
// command only when the flash is done; a signal does not cut it short.
void WaitMicroseconds(uint64_t microseconds) {
  timespec rest{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
  }
}

int Fail(const std::string& message, int status) {
  std::fprintf(stderr, "tk930s-usb-device: %s\n", message.c_str());
  return status;
}

// A listening socket at path. An old socket left there is replaced; any other
// kind of file is not touched.
int Listen(const std::string& path, std::string* error) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path '" + path + "' is too long";
    return -1;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      *error = "'" + path + "' exists and is not a socket";
      return -1;
    }
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Whoever can connect takes the one connection: the socket is made for
  // the owner only (mode 0600), whatever the umask.
  const mode_t previous = ::umask(0177);
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  if (!bound || ::listen(fd, 1) != 0) {
    *error = "cannot listen on '" + path + "': " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  // First: no socket or state file takes a standard stream's number, and a
  // closed pipe or the file size limit fails a write instead of ending it.
  posix_platform::IgnoreOutputSignals();
  if (!posix_platform::OpenClosedStandardStreams()) {
    return Fail("a standard stream is closed and /dev/null cannot be opened", 2);
  }
  std::string socketPath, machinePath, logPath;
  char letter = 0;
  bool unansweredStalls = false;
  std::optional<emu::FlashTiming> flashTime;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Fail("missing value after " + arg + "\n" + kUsage, 2);
    const std::string value = argv[++i];
    if (arg == "--socket") {
      socketPath = value;
    } else if (arg == "--machine") {
      machinePath = value;
    } else if (arg == "--log") {
      logPath = value;
    } else if (arg == "--unanswered" && (value == "hang" || value == "stall")) {
      unansweredStalls = value == "stall";
    } else if (arg == "--flash-time") {
      emu::FlashTiming timing;
      if (!ParseFlashTime(value, &timing)) {
        return Fail("--flash-time takes three numbers of microseconds up to 60000000, "
                    "WRITE,READ,CIS (not '" + value + "')\n" + kUsage, 2);
      }
      flashTime = timing;
    } else if (arg == "--product" && value.size() == 1 && std::isalpha(static_cast<unsigned char>(value[0]))) {
      letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    } else {
      return Fail("unknown argument " + arg + " " + value + "\n" + kUsage, 2);
    }
  }
  if (socketPath.empty()) return Fail(std::string("no --socket given\n") + kUsage, 2);

  std::string error;
  emu::MachineFileInfo info;
  std::unique_ptr<emu::Machine> machine;
  if (!machinePath.empty()) {
    std::vector<uint8_t> text;
    std::string reason;
    if (!emu::ReadRegularFile(machinePath, emu::kMaxMachineFileSize, &text, &reason)) {
      return Fail("machine file '" + machinePath + "' " + reason, 2);
    }
    machine = emu::ParseMachineText(std::string(text.begin(), text.end()), machinePath,
                                    DirectoryOf(machinePath), &info, &error);
    if (!machine) return Fail(error, 2);
  } else {
    machine = std::make_unique<emu::Machine>();
    emu::BuildDefaultMachine(*machine);
    info = emu::DescribeProducts(*machine);
  }
  // Only this product's state is taken and logged: another instance may
  // present another product of the same machine file.
  emu::MachineFileInfo mine = info;
  mine.products.clear();
  for (const emu::ProductState& product : info.products) {
    if (letter == 0 || product.letter == letter) {
      mine.products.push_back(product);
      break;
    }
  }
  if (mine.products.empty()) {
    return Fail(letter == 0 ? std::string("the machine has no product")
                            : std::string("the machine has no product on ") + letter + ":",
                2);
  }
  emu::StateOptions options;
  options.onSaveFailure = [](const std::string& why) {
    std::fprintf(stderr, "tk930s-usb-device: %s; the product's state is lost, it answers no more\n",
                 why.c_str());
    g_stateLost = true;
  };
  // The log must not replace the machine file, a file it names or any
  // product's state file (another instance may hold that one).
  if (!logPath.empty() && !emu::CheckLogPath(logPath, info, &error)) return Fail(error, 2);
  if (!emu::AttachProductState(mine, options, &error)) return Fail(error, 2);
  emu::RunLogFile log;
  if (!logPath.empty() && !log.Open(logPath, &error)) return Fail(error, 2);
  const emu::ProductState& product = mine.products.front();
  if (flashTime) product.bridge->flashTime = *flashTime;
  machine->deviceWait = WaitMicroseconds;

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;  // no SA_RESTART: a blocked read or accept returns
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const int listener = Listen(socketPath, &error);
  if (listener < 0) return Fail(error, 2);
  std::fprintf(stderr, "tk930s-usb-device: product %c: on %s\n", product.letter, socketPath.c_str());

  const usbdev::UsbIdentity identity = usbdev::IdentityOf(*machine, product);
  usbdev::OpticalDriveUnit unit(*machine, product.bridge, identity.serial);
  usbdev::MassStorageDevice device(identity, unit);
  device.SetUnansweredStalls(unansweredStalls);
  usbdev::UsbipServer server(device);
  int status = 0;
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ::unlink(socketPath.c_str());
  if (connection >= 0) {
    if (!usbdev::ServeStream(connection, server, &error)) {
      std::fprintf(stderr, "tk930s-usb-device: %s\n", error.c_str());
      status = 1;
    }
    ::close(connection);
  } else if (errno != EINTR) {
    std::fprintf(stderr, "tk930s-usb-device: cannot accept a connection: %s\n", std::strerror(errno));
    status = 1;
  }

  if (g_stateLost) status = 1;
  if (log.IsOpen() && !log.Write(emu::RunLogJson(*machine, mine) + "\n", &error)) {
    std::fprintf(stderr, "tk930s-usb-device: %s\n", error.c_str());
    status = 1;
  }
  return status;
}
