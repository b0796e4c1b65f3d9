// The program around the device: its arguments, the one connection on its
// socket and who may make it, the state and run log it leaves when the
// stream ends, and the memory a hostile stream can make it take.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/process_runner.h"
#include "tests/usb_device/usbip_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The constructor below copies this process's environment for the child and changes a single entry
// in it.
extern "C" char** environ;

// The device program as a child process whose peak memory can be read.
class DeviceProcess {
 public:
  // Describes how the process ended. Exactly one of the two results is set after a normal
  // collection: the exit status stays -1 when a signal ended the program, and the signal stays 0
  // when it exited by itself.
  struct End {
    bool timedOut = false;
    int exitStatus = -1;
    int signal = 0;
    // ru_maxrss: the larger of the program's peak and that of the test
    // process when it started the program (an exec keeps the figure).
    long maxRssKiB = 0;
    std::string err;
  };

  // Starts the program at once. The strings own the text and the pointer arrays only refer to it,
  // so both must live until the spawn call returns.
  DeviceProcess(const std::vector<std::string>& args, const std::string& errPath) : errPath_(errPath) {
    std::vector<std::string> strings{TK930S_USB_DEVICE_PATH};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only after the last string is in. A later insertion could move the
    // strings and leave the pointers dangling.
    for (std::string& arg : strings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // In a sanitizer build the freed blocks that AddressSanitizer holds back
    // would count as the program's own: its quarantine is kept small.
    std::vector<std::string> environment;
    std::string asan = "ASAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind(asan, 0) == 0) {
        // Settings the caller already has are kept, with a colon so that one more can be appended.
        // ASAN_OPTIONS=a=1 becomes ASAN_OPTIONS=a=1:quarantine_size_mb=4, and the last value given
        // for an option wins.
        asan = text + ":";
      } else {
        environment.push_back(text);
      }
    }
    environment.push_back(asan + "quarantine_size_mb=4");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child opens and truncates this file itself, so starting again with the same path leaves
    // only the new run's messages in it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // On failure the pid becomes -1, which makes started() false and keeps the destructor from
    // waiting.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DeviceProcess() {
    // A wait of zero seconds collects a program that has ended and kills one that has not. A test
    // that returns early on a failed assertion thus leaves neither a running child nor a zombie.
    if (pid_ > 0) Wait(0);
  }

  bool started() const { return pid_ > 0; }

  // The largest resident set the running program has had, in KiB (its
  // VmHWM: the program's own, unlike ru_maxrss, which also counts the test
  // process it was started from); -1 when it cannot be read.
  long PeakKiB() const {
    // Only useful while the program runs: once it has exited, its status no longer has the memory
    // lines and the result is -1.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // The six characters of the label are skipped, and stol passes over the blanks and stops at
      // the unit: "VmHWM: 5120 kB" gives 5120.
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

  // Waits up to the time for the end, then kills it.
  End Wait(int timeoutSeconds) {
    End end;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
      // Polls without blocking so that the deadline can be checked between tries. wait4 is used
      // because it also returns the resource usage of this one child.
      const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
      if (done == pid_) break;
      // Nothing could be collected, so the caller gets the default result, with exit status -1.
      if (done < 0) return end;
      // Checked after the poll, so even a timeout of zero still finds a program that has already
      // ended.
      if (std::chrono::steady_clock::now() >= deadline) {
        end.timedOut = true;
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child has been collected and its pid may be used again, so the destructor must not wait
    // for it or kill it.
    pid_ = -1;
    if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    end.maxRssKiB = usage.ru_maxrss;
    // The messages are read only after the program has ended, when nothing more can be added to
    // them.
    std::ifstream file(errPath_);
    end.err.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return end;
  }

 private:
  pid_t pid_ = -1;
  std::string errPath_;
};

// Gives each test its own directory for machine files, sockets, state and logs. Relative state
// paths in a machine file resolve to this directory too, because the machine file lies in it.
class UsbDeviceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. The short path also helps the socket names fit in a socket address.
    char pattern[] = "/tmp/tk930s-usb-device-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // program is started with the path.
    std::ofstream(path) << text;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // Blocks until the program has ended, for at most 20 seconds. Tests that have to talk to the
  // program therefore call this from a thread of their own.
  static tk930s_test::ProcessResult Run(std::vector<std::string> args) {
    tk930s_test::ProcessOptions options;
    options.args = std::move(args);
    options.timeoutSeconds = 20;
    return tk930s_test::RunProcess(TK930S_USB_DEVICE_PATH, options);
  }

  // Connects to the program's socket once it is there.
  static int Connect(const std::string& path) {
    // 200 tries, 20 ms apart, give the program about four seconds to start listening. Every try
    // uses a fresh socket. The caller owns the descriptor returned, and gets -1 if no try
    // succeeds.
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string dir_;
};

TEST_F(UsbDeviceProgram, ServesOneConnectionThenSavesItsStateAndLog) {
  // Only G has the register value 7, so reading it back shows that the lower-case "g" on the
  // command line chose the right product.
  const std::string machine = Write("machine.json", R"({"products": [
      {"letter": "E"},
      {"letter": "G", "registers": {"0x00F7": 7}, "state": {"flash": "g-flash.bin", "cis": "g-cis.bin"}}]})");
  const std::string socket = dir_ + "/device.sock";
  const std::string log = dir_ + "/log.json";
  tk930s_test::ProcessResult result;
  // The thread writes the result, so it may be read only after the join below.
  std::thread program([&] { result = Run({"--socket", socket, "--machine", machine, "--product", "g", "--log", log}); });

  {
    const int fd = Connect(socket);
    ASSERT_GE(fd, 0);
    tk930s_test::UsbipClient client(fd);
    client.Plug();
    EXPECT_EQ(client.Scsi({0xEE, 0x01, 0, 0, 0, 0xF7, 0x04, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true, 1).data, Bytes{7});
    const Bytes chunk(4096, 0x3C);
    // Writes 0x1000 bytes of 0x3C at 0x7000, the last chunk of the flash, which ends at 0x8000
    // (32768).
    EXPECT_EQ(client.Scsi({0xEE, 0x80, 0, 0, 0x70, 0, 0x81, 0x10, 0, 0, 0, 0, 0, 0x35, 0, 0}, false, 4096, chunk)
                  .csw.status,
              0);
  }  // the client closes its end: the program saves and exits
  program.join();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.err.find("product G: on " + socket), std::string::npos) << result.err;
  struct stat info {};
  EXPECT_NE(::stat(socket.c_str(), &info), 0) << "the socket was left behind";

  const std::string flash = Read(dir_ + "/g-flash.bin");
  // The size has to be right before a part is cut out at 0x7000.
  ASSERT_EQ(flash.size(), 32768u);
  EXPECT_EQ(flash.substr(0x7000, 4096), std::string(4096, '\x3C'));
  EXPECT_EQ(Read(dir_ + "/g-cis.bin").size(), 256u);

  const nlohmann::json parsed = nlohmann::json::parse(Read(log));
  ASSERT_EQ(parsed["commands"].size(), 2u);
  EXPECT_EQ(parsed["commands"][0]["transport"], "usb-bulk-only");
  // The log writes the 16-byte block as 32 upper-case hex digits.
  EXPECT_EQ(parsed["commands"][1]["cdb"], "EE800000700081100000000000350000");
  // Only this instance's product is logged.
  ASSERT_EQ(parsed["products"].size(), 1u);
  EXPECT_EQ(parsed["products"][0]["letter"], "G");
  // Two digits stand for each byte, so flash byte 0x7000 starts at digit 0x7000 * 2, and the eight
  // digits compared are four bytes.
  EXPECT_EQ(parsed["products"][0]["flash"].get<std::string>().substr(0x7000 * 2, 8), "3C3C3C3C");
}

TEST_F(UsbDeviceProgram, InstancesTakeOnlyTheStateOfTheirOwnProduct) {
  const std::string machine = Write("machine.json", R"({"products": [
      {"letter": "E", "state": {"flash": "e-flash.bin"}},
      {"letter": "G", "state": {"flash": "g-flash.bin"}}]})");
  tk930s_test::ProcessResult first, second;
  std::thread e([&] { first = Run({"--socket", dir_ + "/e.sock", "--machine", machine, "--product", "E"}); });
  // The connections are kept open while the third instance runs. Each program ends when its
  // connection closes, so an early close would free the state that the third one is meant to find
  // taken.
  const int fe = Connect(dir_ + "/e.sock");
  ASSERT_GE(fe, 0);
  // G's state is free while E runs; E's is not.
  std::thread g([&] { second = Run({"--socket", dir_ + "/g.sock", "--machine", machine, "--product", "G"}); });
  const int fg = Connect(dir_ + "/g.sock");
  ASSERT_GE(fg, 0);
  // Uses a socket path of its own, so the state file is the only thing it shares with the first
  // instance. It is refused at start-up, which is why it can be run here without a client.
  const tk930s_test::ProcessResult again =
      Run({"--socket", dir_ + "/e2.sock", "--machine", machine, "--product", "E"});
  ::close(fe);
  ::close(fg);
  e.join();
  g.join();
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(again.exitStatus, 2);
  // The message gives the place in the machine file as a path: first product, its state, its
  // flash.
  EXPECT_NE(again.err.find("/products/0/state/flash"), std::string::npos) << again.err;
  EXPECT_EQ(Read(dir_ + "/e-flash.bin").size(), 32768u);
  EXPECT_EQ(Read(dir_ + "/g-flash.bin").size(), 32768u);
}

TEST_F(UsbDeviceProgram, MalformedStreamEndsWithStatus1AndKeepsTheState) {
  const std::string machine = Write("machine.json",
                                    R"({"products": [{"letter": "E", "state": {"flash": "flash.bin"}}]})");
  const std::string socket = dir_ + "/device.sock";
  tk930s_test::ProcessResult result;
  std::thread program([&] { result = Run({"--socket", socket, "--machine", machine}); });
  const int fd = Connect(socket);
  ASSERT_GE(fd, 0);
  // The stream is checked from its first bytes: "GE" stands where the protocol version should be.
  // The write leaves out the terminating NUL.
  const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_GT(::write(fd, garbage, sizeof garbage - 1), 0);
  // Joined while the connection is still open, so the program must end because of the bytes
  // themselves and not because the client has gone.
  program.join();
  ::close(fd);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("malformed USB/IP stream: unknown protocol version"), std::string::npos)
      << result.err;
  // The flash file is complete even though the session ended with an error status.
  EXPECT_EQ(Read(dir_ + "/flash.bin").size(), 32768u);
}

TEST_F(UsbDeviceProgram, RefusesBadArgumentsBeforeListening) {
  const std::string notASocket = Write("file.txt", "keep me");
  const std::string machine = Write("machine.json", R"({"products": [{"letter": "E"}]})");
  const std::string broken = Write("broken.json", R"({"products": [{"leter": "E"}]})");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"no socket", {"--machine", machine}, "no --socket given"},
      {"unknown argument", {"--socket", dir_ + "/s", "--speed", "full"}, "unknown argument --speed full"},
      {"missing value", {"--socket"}, "missing value after --socket"},
      {"machine file fault", {"--socket", dir_ + "/s", "--machine", broken}, "unknown key \"leter\""},
      {"no such product", {"--socket", dir_ + "/s", "--machine", machine, "--product", "Q"},
       "the machine has no product on Q:"},
      {"path is not a socket", {"--socket", notASocket}, "exists and is not a socket"},
      {"flash time of two numbers", {"--socket", dir_ + "/s", "--flash-time", "56200,700"},
       "--flash-time takes three numbers"},
      {"flash time past a minute", {"--socket", dir_ + "/s", "--flash-time", "60000001,0,0"},
       "--flash-time takes three numbers"},
      {"flash time with a sign", {"--socket", dir_ + "/s", "--flash-time", "1,-2,3"},
       "--flash-time takes three numbers"},
      {"flash time with a trailing comma", {"--socket", dir_ + "/s", "--flash-time", "1,2,3,"},
       "--flash-time takes three numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tk930s_test::ProcessResult result = Run(c.args);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(Read(notASocket), "keep me");
}

// The flash time is waited out before the product answers: a chunk write
// of 100 ms and a CIS write of 50 ms (from the option, in place of the
// machine file's 1 us) take at least that long, and the commands answer
// as before.
TEST_F(UsbDeviceProgram, FlashTimeIsWaitedOutBeforeTheAnswer) {
  const std::string machine = Write("machine.json", R"({"products": [{"letter": "E",
      "flashTime": {"chunkWriteUs": 1, "chunkReadUs": 1, "cisWriteUs": 1}}]})");
  const std::string socket = dir_ + "/device.sock";
  tk930s_test::ProcessResult result;
  std::thread program([&] {
    result = Run({"--socket", socket, "--machine", machine, "--flash-time", "100000,0,50000"});
  });
  double chunkWriteMs = 0, cisWriteMs = 0;
  {
    const int fd = Connect(socket);
    ASSERT_GE(fd, 0);
    tk930s_test::UsbipClient client(fd);
    client.Plug();
    const auto timed = [&](const std::vector<uint8_t>& cdb, uint32_t length, double* ms) {
      const auto start = std::chrono::steady_clock::now();
      const uint8_t status = client.Scsi(cdb, false, length, Bytes(length, 0x5A)).csw.status;
      *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      return status;
    };
    EXPECT_EQ(timed({0xEE, 0x80, 0, 0, 0x70, 0, 0x81, 0x10, 0, 0, 0, 0, 0, 0x35, 0, 0}, 4096, &chunkWriteMs), 0);
    EXPECT_EQ(timed({0xEE, 0x80, 0, 0, 0, 0, 0x80, 0x01, 0, 0, 0, 0, 0, 0x35, 0, 0}, 256, &cisWriteMs), 0);
  }
  program.join();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_GE(chunkWriteMs, 100.0);
  EXPECT_GE(cisWriteMs, 50.0);
}

TEST_F(UsbDeviceProgram, SocketIsForTheOwnerOnlyWhateverTheUmask) {
  const std::string socket = dir_ + "/device.sock";
  // The child inherits the mask at the moment it is started. With 0 nothing is masked out, so the
  // 0600 checked below must be the program's own doing. The mask belongs to the whole test process
  // and is put back straight after the start.
  const mode_t previous = ::umask(0);
  DeviceProcess program({"--socket", socket}, dir_ + "/err.txt");
  ::umask(previous);
  ASSERT_TRUE(program.started());
  // The path is looked at before connecting: the program removes it once
  // it has taken its one connection.
  struct stat info {};
  bool bound = false;
  // Only looks at the path, for up to about four seconds. Connecting here would use up the single
  // connection.
  for (int i = 0; i < 200 && !bound; ++i) {
    bound = ::lstat(socket.c_str(), &info) == 0;
    if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(bound) << "the program made no socket at " << socket;
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask keeps the permission and set-id bits and drops the file type, which the line above
  // has checked.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const int fd = Connect(socket);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A connection closed without a single request is an ordinary end, with status 0.
  const DeviceProcess::End end = program.Wait(20);
  EXPECT_EQ(end.exitStatus, 0) << end.err;
}

// Submits one URB with every field given, as a hostile peer may.
void RawSubmit(tk930s_test::UsbipClient& client, uint32_t seqnum, uint32_t direction, uint32_t endpoint,
               uint32_t length, uint32_t packets, const Bytes& setup = Bytes(8, 0), const Bytes& data = {}) {
  // Ten 32-bit words, high byte first, make 40 bytes, and the setup packet's 8 bring the header to
  // the fixed 48. In order they are command, sequence number, device (bus 1 and device 2 as
  // 0x10002), direction, endpoint, flags, length, start frame, packet count and interval. Nothing
  // ties the announced length to the data really sent, which is what the callers need.
  Bytes frame;
  for (uint32_t v : {usbdev::kCmdSubmit, seqnum, 0x10002u, direction, endpoint, 0u, length, 0u, packets, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(v >> shift));
  }
  frame.insert(frame.end(), setup.begin(), setup.end());
  frame.resize(48, 0);
  frame.insert(frame.end(), data.begin(), data.end());
  client.Send(frame);
}

// A command block announcing more than the device moves: the data endpoint
// stalls for each transfer the host makes, and after the cleared halt the
// status says failed with the whole transfer left over.
void RefusedTransfer(tk930s_test::UsbipClient& client, const Bytes& cdb, bool in, uint32_t length,
                     int dataTransfers) {
  // The 31-byte command wrapper itself is taken without error. The refusal shows only in the data
  // phase that follows.
  client.Submit(2, false, 31, {}, tk930s_test::UsbipClient::Cbw(cdb, in, length, 0x77));
  const tk930s_test::Ret taken = client.Next();
  EXPECT_EQ(taken.status, 0);
  EXPECT_EQ(taken.actualLength, 31u);
  // An OUT transfer carries a real 4 MiB of data, an IN transfer none.
  const Bytes chunk(in ? 0 : 4 << 20, 0x5A);
  for (int i = 0; i < dataTransfers; ++i) {
    client.Submit(in ? 1 : 2, in, 4 << 20, {}, chunk);
    const tk930s_test::Ret data = client.Next(10000);
    EXPECT_EQ(data.status, -32);
    EXPECT_EQ(data.actualLength, 0u);
  }
  // Clears the halt on the endpoint that stalled. For an IN command that is the endpoint the
  // status comes back on, so without this step the read below would stall as well.
  EXPECT_EQ(client.Control(0x02, 0x01, 0, in ? 0x81 : 0x02, 0).status, 0);
  client.Submit(1, true, 13, {});
  const tk930s_test::Csw csw = tk930s_test::UsbipClient::ParseCsw(client.Next().data);
  EXPECT_EQ(csw.tag, 0x77u);
  // The tag shows that the status belongs to this command, and no byte was moved, so the residue
  // is all that was announced.
  EXPECT_EQ(csw.residue, length);
  EXPECT_EQ(csw.status, 1);
}

// Streams that once made the program take what they announced (1 GiB for a
// command block, every OUT transfer queued, 0xFFFFFFFF ending it). Each is
// answered exactly, the program's peak memory stays under 64 MiB, and where
// the stream is sound the next ordinary commands are served.
TEST_F(UsbDeviceProgram, HostileStreamsAreAnsweredWithinBoundedMemory) {
  // The block itself is a sound read of 0x1000 bytes at offset 0. Only the length announced around
  // it is out of proportion.
  const Bytes flashRead{0xEE, 0x80, 0, 0, 0, 0, 0x81, 0x10, 0x00, 0, 0, 0x01, 0, 0x35, 0, 0};
  const Bytes inquiry{0x12, 0, 0, 0, 36, 0};
  const struct {
    const char* name;
    std::function<void(tk930s_test::UsbipClient&)> stream;
    int exitStatus;        // 1: the stream is malformed and ends the session
    const char* message;   // what the program says then
  } cases[] = {
      {"vendor block announcing 0xFFFFFFFF in",
       [&](tk930s_test::UsbipClient& c) { RefusedTransfer(c, flashRead, true, 0xFFFFFFFF, 1); }, 0, ""},
      {"INQUIRY announcing 1 GiB in",
       [&](tk930s_test::UsbipClient& c) { RefusedTransfer(c, inquiry, true, 1u << 30, 1); }, 0, ""},
      {"unknown opcode announcing 0xFFFFFFFF out, 16 transfers of 4 MiB",
       [&](tk930s_test::UsbipClient& c) { RefusedTransfer(c, {0xD5, 0, 0, 0, 0, 0}, false, 0xFFFFFFFF, 16); }, 0,
       ""},
      {"20 transfers of 4 MiB out while a command waits",
       [&](tk930s_test::UsbipClient& c) {
         // The INQUIRY now waits for the host to read its 36 bytes, so the OUT transfers that
         // follow belong to no data phase.
         c.Submit(2, false, 31, {}, tk930s_test::UsbipClient::Cbw(inquiry, true, 36, 0x78));
         EXPECT_EQ(c.Next().actualLength, 31u);
         std::vector<uint32_t> seqnums;
         const Bytes chunk(4 << 20, 0x33);
         // Together 20 times 4 MiB is 80 MiB, more than the limit checked at the end, so keeping
         // them all would fail the test.
         for (int i = 0; i < 20; ++i) seqnums.push_back(c.Submit(2, false, 4 << 20, {}, chunk));
         // Starts at 1 because the first transfer is held without an answer. The other 19 are
         // refused at once with -12 (ENOMEM), in the order they were sent.
         for (int i = 1; i < 20; ++i) {
           const tk930s_test::Ret refused = c.Next(10000);
           EXPECT_EQ(refused.seqnum, seqnums[i]);
           EXPECT_EQ(refused.status, -12);
         }
         // Takes back the one transfer still held. -104 (ECONNRESET) says it was cancelled before
         // it completed, and the waiting INQUIRY then finishes as if nothing had come between.
         const uint32_t unlink = c.Unlink(seqnums[0]);
         const tk930s_test::Ret unlinked = c.Next();
         EXPECT_EQ(unlinked.seqnum, unlink);
         EXPECT_EQ(unlinked.status, -104);
         c.Submit(1, true, 36, {});
         EXPECT_EQ(c.Next().data.size(), 36u);
         c.Submit(1, true, 13, {});
         EXPECT_EQ(tk930s_test::UsbipClient::ParseCsw(c.Next().data).status, 0);
       },
       0, ""},
      {"descriptor asked with a 4 MiB transfer and wLength 0xFFFF",
       [&](tk930s_test::UsbipClient& c) {
         // Setup packets are little-endian: 00 01 is the value 0x0100, the device descriptor, and
         // FF FF the length. The reply is the 48-byte header and the 18 bytes that exist, with the
         // sequence number at offset 4, the status at 20 and the actual length at 24.
         RawSubmit(c, 900, 1, 0, 4 << 20, 0, {0x80, 0x06, 0x00, 0x01, 0, 0, 0xFF, 0xFF});
         const Bytes ret = c.Receive(48 + 18);
         ASSERT_EQ(ret.size(), 48u + 18u);
         EXPECT_EQ(tk930s_test::Be32At(ret, 4), 900u);
         EXPECT_EQ(tk930s_test::Be32At(ret, 20), 0u);
         EXPECT_EQ(tk930s_test::Be32At(ret, 24), 18u);
       },
       0, ""},
      {"number of packets 0xFFFFFFFF, which means none",
       [&](tk930s_test::UsbipClient& c) {
         // Asks for the current configuration with a one-byte transfer. It is 1 because the client
         // has been plugged in before each stream runs.
         RawSubmit(c, 901, 1, 0, 1, 0xFFFFFFFF, {0x80, 0x08, 0, 0, 0, 0, 1, 0});
         const Bytes ret = c.Receive(48 + 1);
         ASSERT_EQ(ret.size(), 49u);
         EXPECT_EQ(tk930s_test::Be32At(ret, 20), 0u);
         EXPECT_EQ(ret[48], 1);  // configured
       },
       0, ""},
      {"URB of 0xFFFFFFFF bytes out", [&](tk930s_test::UsbipClient& c) { RawSubmit(c, 902, 0, 2, 0xFFFFFFFF, 0); },
       1, "malformed USB/IP stream: transfer of 4294967295 bytes"},
      {"URB of 0xFFFFFFFF bytes in", [&](tk930s_test::UsbipClient& c) { RawSubmit(c, 903, 1, 1, 0xFFFFFFFF, 0); },
       1, "malformed USB/IP stream: transfer of 4294967295 bytes"},
      {"0x7FFFFFFF isochronous packets", [&](tk930s_test::UsbipClient& c) { RawSubmit(c, 904, 1, 1, 13, 0x7FFFFFFF); },
       1, "malformed USB/IP stream: isochronous packets"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string socket = dir_ + "/device.sock";
    // Taken before the start, because the child's ru_maxrss can include the size of this process
    // at that moment.
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    DeviceProcess program({"--socket", socket}, dir_ + "/err.txt");
    ASSERT_TRUE(program.started());
    long peakKiB = -1;
    {
      const int fd = Connect(socket);
      ASSERT_GE(fd, 0);
      tk930s_test::UsbipClient client(fd);
      client.Plug();
      c.stream(client);
      // A sound stream must leave the session usable, so an ordinary INQUIRY and a register read
      // have to succeed on the same connection.
      if (c.exitStatus == 0) {
        const tk930s_test::ScsiResult inquiryResult = client.Scsi(inquiry, true, 36);
        EXPECT_EQ(inquiryResult.csw.status, 0);
        // The 91 counts the bytes after byte 4, so the full answer would be 96 bytes long. The
        // request asks for 36 of them.
        EXPECT_EQ(Bytes(inquiryResult.data.begin(), inquiryResult.data.begin() + 8),
                  (Bytes{0x05, 0x80, 0x05, 0x02, 91, 0, 0, 0}));
        const tk930s_test::ScsiResult read =
            client.Scsi({0xEE, 0x01, 0, 0, 0x03, 0xCF, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0}, true, 1);
        EXPECT_EQ(read.csw.status, 0);
        EXPECT_EQ(read.data, Bytes{0x02});
        EXPECT_TRUE(client.Silent());
        // Read while the connection is open and the program still alive. Leaving the block closes
        // the connection, and the program ends.
        peakKiB = program.PeakKiB();
      } else {
        // The session ends at once: nothing waits for the announced bytes.
        EXPECT_TRUE(client.Closed(10000));
      }
    }
    const DeviceProcess::End end = program.Wait(30);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitStatus, c.exitStatus) << end.err;
    // The rows that expect no message hold an empty text, which find locates at position 0, so
    // this check passes for them.
    EXPECT_NE(end.err.find(c.message), std::string::npos) << end.err;
    // A malformed stream has already ended the program, so its own peak can no longer be read from
    // /proc. The substitute figure is of use only if the test process was itself below 64 * 1024
    // KiB; otherwise it could exceed the limit on that account alone.
    if (c.exitStatus != 0 && self.ru_maxrss < 64 * 1024) {
      // The program has ended: ru_maxrss bounds its peak from above.
      peakKiB = end.maxRssKiB;
    }
    // Skips the limit in just the case where no usable figure was obtained.
    if (c.exitStatus == 0 || self.ru_maxrss < 64 * 1024) {
      // Catches the -1 that stands for a peak that could not be read, which would otherwise pass
      // the upper limit unnoticed.
      EXPECT_GT(peakKiB, 0);
      EXPECT_LT(peakKiB, 64 * 1024) << "peak memory of " << peakKiB << " KiB";
    }
  }
}

}  // namespace
