// The program around the device: its arguments, the one connection on its
// socket, and the state and run log it leaves when the stream ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/process_runner.h"
#include "tests/usb_device/usbip_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

class UsbDeviceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tk930s-usb-device-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  static tk930s_test::ProcessResult Run(std::vector<std::string> args) {
    tk930s_test::ProcessOptions options;
    options.args = std::move(args);
    options.timeoutSeconds = 20;
    return tk930s_test::RunProcess(TK930S_USB_DEVICE_PATH, options);
  }

  // Connects to the program's socket once it is there.
  static int Connect(const std::string& path) {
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
  const std::string machine = Write("machine.json", R"({"products": [
      {"letter": "E"},
      {"letter": "G", "registers": {"0x00F7": 7}, "state": {"flash": "g-flash.bin", "cis": "g-cis.bin"}}]})");
  const std::string socket = dir_ + "/device.sock";
  const std::string log = dir_ + "/log.json";
  tk930s_test::ProcessResult result;
  std::thread program([&] { result = Run({"--socket", socket, "--machine", machine, "--product", "g", "--log", log}); });

  {
    const int fd = Connect(socket);
    ASSERT_GE(fd, 0);
    usbtest::UsbipClient client(fd);
    client.Plug();
    EXPECT_EQ(client.Scsi({0xEE, 0x01, 0, 0, 0, 0xF7, 0x04, 0, 1, 0, 0, 0, 0, 0, 0, 0}, true, 1).data, Bytes{7});
    const Bytes chunk(4096, 0x3C);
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
  ASSERT_EQ(flash.size(), 32768u);
  EXPECT_EQ(flash.substr(0x7000, 4096), std::string(4096, '\x3C'));
  EXPECT_EQ(Read(dir_ + "/g-cis.bin").size(), 256u);

  const nlohmann::json parsed = nlohmann::json::parse(Read(log));
  ASSERT_EQ(parsed["commands"].size(), 2u);
  EXPECT_EQ(parsed["commands"][0]["transport"], "usb-bulk-only");
  EXPECT_EQ(parsed["commands"][1]["cdb"], "EE800000700081100000000000350000");
  // Only this instance's product is logged.
  ASSERT_EQ(parsed["products"].size(), 1u);
  EXPECT_EQ(parsed["products"][0]["letter"], "G");
  EXPECT_EQ(parsed["products"][0]["flash"].get<std::string>().substr(0x7000 * 2, 8), "3C3C3C3C");
}

TEST_F(UsbDeviceProgram, InstancesTakeOnlyTheStateOfTheirOwnProduct) {
  const std::string machine = Write("machine.json", R"({"products": [
      {"letter": "E", "state": {"flash": "e-flash.bin"}},
      {"letter": "G", "state": {"flash": "g-flash.bin"}}]})");
  tk930s_test::ProcessResult first, second;
  std::thread e([&] { first = Run({"--socket", dir_ + "/e.sock", "--machine", machine, "--product", "E"}); });
  const int fe = Connect(dir_ + "/e.sock");
  ASSERT_GE(fe, 0);
  // G's state is free while E runs; E's is not.
  std::thread g([&] { second = Run({"--socket", dir_ + "/g.sock", "--machine", machine, "--product", "G"}); });
  const int fg = Connect(dir_ + "/g.sock");
  ASSERT_GE(fg, 0);
  const tk930s_test::ProcessResult again =
      Run({"--socket", dir_ + "/e2.sock", "--machine", machine, "--product", "E"});
  ::close(fe);
  ::close(fg);
  e.join();
  g.join();
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(again.exitStatus, 2);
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
  const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_GT(::write(fd, garbage, sizeof garbage - 1), 0);
  program.join();
  ::close(fd);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("malformed USB/IP stream: unknown protocol version"), std::string::npos)
      << result.err;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tk930s_test::ProcessResult result = Run(c.args);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(Read(notASocket), "keep me");
}

}  // namespace
