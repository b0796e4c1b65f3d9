// Mode C with an image path that names no regular file, run as the built
// program: a FIFO without a writer, a directory and an endless device are
// refused at once as not found, and bridge access is closed as after any
// other refused file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

TEST(ImageFileKinds, OnlyARegularFileIsAnImage) {
  TempDir dir;
  const std::string fifo = dir.File("image.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string machine = dir.Write("machine.json", R"({
    "drives": [{"letter": "C", "type": "fixed"}],
    "products": [{"letter": "E"}]
  })");
  const struct {
    const char* kind;
    std::string path;
  } rows[] = {{"FIFO", fifo}, {"directory", dir.Path()}, {"endless device", "/dev/zero"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    // A run that blocks on its image never ends: one second is far more
    // than this one needs.
    const UpdaterRun run =
        RunUpdaterProgram({machine, {"C", row.path}, "y\n", dir.File("log.json"), "", 1});
    ASSERT_FALSE(run.process.timedOut) << "the updater waited on its image";
    EXPECT_EQ(run.process.exitStatus, 0);
    EXPECT_EQ(run.process.out, CurrentVersionBlock("3.20.12.5") + "FW file is not found.\n");
    ASSERT_TRUE(run.hasLog) << run.process.err;
    EXPECT_EQ(DialogLines(run.log), (std::vector<std::string>{"file-not-found 0x30 1", "reconnect 0x30 1"}));
    CommandScript expected("pass-through", "E");
    expected.Inquiry(36).Inquiry(56).OpenAccess(0x00).CisBackup().FlashReadAll().CloseAccess(0x01);
    EXPECT_EQ(CommandLines(run.log), expected.Lines());
    const auto& registers = run.log.at("products").at(0).at("registers");
    EXPECT_EQ(registers.at("0x03CF"), 0x02);
    EXPECT_EQ(registers.at("0x00F7"), 0x00);
  }
}

}  // namespace
}  // namespace tk930s_test
