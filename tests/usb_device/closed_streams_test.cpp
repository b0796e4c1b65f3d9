// The USB device program started with its standard streams closed, or with
// nobody reading its error output: its socket and state locks never take
// descriptors 0 to 2, and a message nobody reads does not end it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/child_streams.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

TEST(UsbDeviceStreams, ClosedStandardStreamsAreOpenedOnDevNull) {
  TempDir dir;
  const std::string machine = dir.Write("machine.json", R"({
    "products": [{"letter": "E", "state": {"flash": "state/flash.bin", "cis": "state/cis.bin"}}]
  })");
  const std::string socket = dir.File("device.sock");
  ChildSetup setup{.program = TK930S_USB_DEVICE_PATH,
                   .args = {"--socket", socket, "--machine", machine},
                   .env = {},
                   .streams = {kClosed, kClosed, kClosed}};
  const pid_t child = StartChild(setup);
  ASSERT_GT(child, 0);
  for (int i = 0; i < 2000 && !std::filesystem::exists(socket); ++i) ::usleep(5000);
  ASSERT_TRUE(std::filesystem::exists(socket));
  for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(DescriptorTarget(child, fd), "/dev/null") << "descriptor " << fd;
  int locks = 0;
  int sockets = 0;
  for (int fd = 3; fd < 64; ++fd) {
    const std::string target = DescriptorTarget(child, fd);
    if (target.size() > 5 && target.compare(target.size() - 5, 5, ".lock") == 0) ++locks;
    if (target.rfind("socket:", 0) == 0) ++sockets;
  }
  EXPECT_EQ(locks, 2);
  EXPECT_EQ(sockets, 1);
  ::kill(child, SIGTERM);  // no connection came: it stops
  const ChildEnd end = WaitForChild(child);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.exitStatus, 0);
  // Its start-up line went to /dev/null, not into a lock file.
  EXPECT_EQ(std::filesystem::file_size(dir.File("state/flash.bin.lock")), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.File("state/cis.bin.lock")), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir.File("state/flash.bin")), 32768u);
}

// With its error output a pipe that nobody reads any more, a refused
// argument still ends the program with status 2, not by SIGPIPE.
TEST(UsbDeviceStreams, AnUnreadErrorOutputDoesNotEndIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  int null = OpenNull(false);
  ChildSetup setup{.program = TK930S_USB_DEVICE_PATH,
                   .args = {"--product", "??"},
                   .env = {},
                   .streams = {null, null, ends[1]}};
  const pid_t child = StartChild(setup);
  ::close(ends[1]);
  CloseIfOpen(null);
  ASSERT_GT(child, 0);
  const ChildEnd end = WaitForChild(child);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.exitStatus, 2);
}

}  // namespace
}  // namespace tk930s_test
