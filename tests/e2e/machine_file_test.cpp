// Machine files: the documented examples load and describe what their
// comments say, and a file that does not fit stops the program before it
// touches anything, naming the file and the place of the fault.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "emulator/machine_file.h"
#include "emulator/standard_machines.h"
#include "tests/e2e/e2e_expect.h"
#include "tests/support/e2e_support.h"

namespace tk930s_test {
namespace {

// Checks machine descriptions in two ways. In process, Load parses a file into an emu::Machine and
// the tests compare its drives, device nodes, registry, fault plans and bridge contents, reached
// through BridgeOn, with expected values. End to end, the built updater runs on a file and its
// exit status, output, dialogs and log are compared. Two tables of refused inputs drive the
// parameterised tests at the end: one of faulty texts, one of paths that are no usable regular
// file. Tests that need files of their own make them in a TempDir, so no run depends on what
// another left behind.
std::string Example(const std::string& name) {
  return std::string(TK930S_SOURCE_DIR) + "/docs/examples/" + name;
}

// Builds the machine of a file without attaching its state, so that no test
// writes state files next to the examples.
std::unique_ptr<emu::Machine> Load(const std::string& path, emu::MachineFileInfo* info) {
  // The checks below are EXPECTs, which let a failed parse return a null machine. Each caller
  // therefore asserts the result before using it.
  std::string error;
  const std::vector<uint8_t> text = ReadBytes(path);
  // The third argument is the directory part of the path, against which relative names in the file
  // are resolved: "images/flash.bin" in a file "/t/m.json" means "/t/images/flash.bin". info may
  // be null when the caller has no use for the state paths.
  std::unique_ptr<emu::Machine> machine =
      emu::ParseMachineText(std::string(text.begin(), text.end()), path,
                            path.substr(0, path.rfind('/')), info, &error);
  EXPECT_TRUE(machine) << error;
  EXPECT_EQ(error, "");
  return machine;
}

// Gives the bridge behind a drive letter, or null in three cases: the machine has no such letter,
// the drive has no target, or its target is another kind of device. The pointer shares ownership
// with the drive, so it shows the machine's own bridge and not a copy.
std::shared_ptr<emu::Tk930sBridge> BridgeOn(const emu::Machine& machine, char letter) {
  auto drive = machine.drives.find(letter);
  if (drive == machine.drives.end()) return nullptr;
  return std::dynamic_pointer_cast<emu::Tk930sBridge>(drive->second.target);
}

// Guards the example against drifting from the machine built in code: a change to
// BuildDefaultMachine that alters a compared value must be made in default.json too.
TEST(MachineFileExamples, DefaultDescribesTheDefaultMachine) {
  emu::MachineFileInfo info;
  auto machine = Load(Example("default.json"), &info);
  ASSERT_TRUE(machine);
  emu::Machine builtIn;
  emu::BuildDefaultMachine(builtIn);
  // Equal sizes together with every built-in letter being found prove that both machines have the
  // same set of letters. The lookup alone would let an extra drive in the file pass.
  ASSERT_EQ(machine->drives.size(), builtIn.drives.size());
  for (const auto& drive : builtIn.drives) {
    ASSERT_EQ(machine->drives.count(drive.first), 1u) << drive.first;
    EXPECT_EQ(machine->drives.at(drive.first).type, drive.second.type) << drive.first;
  }
  EXPECT_EQ(machine->devices.Size(), builtIn.devices.Size());
  // Node numbers start at 1, because 0 is what a failed FindByDeviceId gives. Comparing by number
  // also fixes the order in which the file's devices are created.
  for (uint32_t node = 1; node <= builtIn.devices.Size(); ++node) {
    EXPECT_EQ(machine->devices.Find(node)->deviceId, builtIn.devices.Find(node)->deviceId);
    EXPECT_EQ(machine->devices.Find(node)->hardwareIds, builtIn.devices.Find(node)->hardwareIds);
  }
  auto bridge = BridgeOn(*machine, 'E');
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->flash, BridgeOn(builtIn, 'E')->flash);
  ASSERT_EQ(info.products.size(), 1u);
  // An empty path means that the example names no state file for the flash.
  EXPECT_EQ(info.products[0].paths.flash, "");
}

TEST(MachineFileExamples, TwoProductsOnEAndG) {
  emu::MachineFileInfo info;
  auto machine = Load(Example("two-products.json"), &info);
  ASSERT_TRUE(machine);
  ASSERT_TRUE(BridgeOn(*machine, 'E'));
  ASSERT_TRUE(BridgeOn(*machine, 'G'));
  // The two middle fields hold their decimal digits as hex digits, so this is version 3.20.11.0.
  // The byte 0x20 stands for "20", not for 32.
  EXPECT_EQ(BridgeOn(*machine, 'G')->FlashVersion(), (std::array<uint8_t, 4>{3, 0x20, 0x11, 0}));
  // Type numbers are those of the Windows GetDriveType call: 2 is a removable drive.
  EXPECT_EQ(machine->drives.at('F').type, 2u);
  ASSERT_EQ(info.products.size(), 2u);
  // State next to the machine file, not at a fixed path others could take.
  EXPECT_EQ(info.products[0].paths.flash, Example("two-products-state/E-flash.bin"));
  // State is set product by product: E keeps its flash in a file while G, in the same machine, has
  // none.
  EXPECT_EQ(info.products[1].paths.flash, "");
}

TEST(MachineFileExamples, InternalDriveOnlyFindsNoProductInAnyMode) {
  emu::MachineFileInfo info;
  auto machine = Load(Example("internal-drive.json"), &info);
  ASSERT_TRUE(machine);
  EXPECT_TRUE(info.products.empty());
  ASSERT_EQ(machine->drives.count('D'), 1u);
  // The drive does have a target that can be sent commands, so the runs below must turn it down
  // for what it is, not for want of a device.
  EXPECT_EQ(machine->drives.at('D').target->Kind(), "optical-drive");
  for (const char* mode : {"A", "B", "C"}) {
    const UpdaterRun run = RunUpdaterProgram({Example("internal-drive.json"), {mode}, "", "", ""});
    EXPECT_EQ(run.process.exitStatus, 0);
    // Mode A alone prints the banner before the message; B and C print just the message.
    EXPECT_EQ(run.process.out, (std::string(mode) == "A" ? kBanner : "") + kNoProduct) << mode;
  }
}

TEST(MachineFileExamples, Win9xReachesTheProductOverAspi) {
  emu::MachineFileInfo info;
  auto machine = Load(Example("win9x-aspi.json"), &info);
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->os, emu::OsFamily::Win9x);
  EXPECT_EQ(machine->aspi.completion, emu::AspiCompletion::Pending);
  ASSERT_EQ(machine->aspi.adapters.size(), 2u);
  // This compares pointers, not contents: the ASPI target at {0, 0} of the second adapter must be
  // the very object behind drive E. With two separate bridges, a flash written over ASPI would not
  // show on the drive.
  EXPECT_EQ(machine->aspi.adapters[1].targets.at({0, 0}), BridgeOn(*machine, 'E'));
  bool installed = false;
  for (const auto& library : machine->libraries) {
    // The ASPI library has to be among the machine's libraries as well, at its Windows 9x system
    // path. The loop keeps installed true once any entry has matched.
    installed = installed || library.path == "C:\\WINDOWS\\SYSTEM\\WNASPI32.DLL";
  }
  EXPECT_TRUE(installed);
}

// Checks the fault plan as parsed; no update is run here. The single entry drops flash writes and
// has a count of 0, the value the example uses to set no limit on how often it applies.
TEST(MachineFileExamples, FlashWriteFailsIgnoresEveryFlashWrite) {
  auto machine = Load(Example("flash-write-fails.json"), nullptr);
  ASSERT_TRUE(machine);
  auto bridge = BridgeOn(*machine, 'E');
  ASSERT_TRUE(bridge);
  ASSERT_EQ(bridge->faultPlan.size(), 1u);
  EXPECT_EQ(bridge->faultPlan[0].op, emu::BridgeOp::FlashWrite);
  EXPECT_EQ(bridge->faultPlan[0].action, emu::FaultAction::IgnoreWrite);
  EXPECT_EQ(bridge->faultPlan[0].count, 0u);
}

// A product's flash time goes on the virtual clock and changes nothing
// else: the update's console, dialogs, commands and final flash are those
// of the same machine without it, and the clock holds each chunk write,
// chunk read and CIS write that ended GOOD at its time.
TEST(MachineFile, FlashTimeGoesOnTheVirtualClockAlone) {
  // Two machines that differ in flashTime alone are run with the same mode and answer, so any
  // other difference between the runs comes from the timing.
  TempDir dir;
  const std::string plain = dir.Write("plain.json", R"({"products": [{"letter": "E"}]})");
  const std::string timed = dir.Write("timed.json", R"({"products": [{"letter": "E",
      "flashTime": {"chunkWriteUs": 56200, "chunkReadUs": 700, "cisWriteUs": 45700}}]})");
  const UpdaterRun before = RunUpdaterProgram({plain, {"A"}, "y\n", dir.File("plain-log.json"), ""});
  const UpdaterRun after = RunUpdaterProgram({timed, {"A"}, "y\n", dir.File("timed-log.json"), ""});
  // Both logs must exist before the comparisons, which read their entries.
  ASSERT_TRUE(before.hasLog && after.hasLog);
  EXPECT_EQ(after.process.out, before.process.out);
  EXPECT_EQ(after.process.err, before.process.err);
  EXPECT_EQ(after.process.exitStatus, before.process.exitStatus);
  EXPECT_EQ(after.log["commands"], before.log["commands"]);
  EXPECT_EQ(after.log["dialogs"], before.log["dialogs"]);
  EXPECT_EQ(after.log["products"], before.log["products"]);
  // Without this check, two runs that failed in the same way would also compare equal.
  EXPECT_NE(after.process.out.find("Success Firmware update!!"), std::string::npos);

  // Counted from the log: the chunk writes and reads and the CIS writes.
  uint64_t writes = 0, reads = 0, cisWrites = 0;
  for (const auto& command : after.log["commands"]) {
    const std::string cdb = command["cdb"];
    // Time is charged for commands that ended with status 0 (GOOD), so failed ones are left out,
    // as are commands that do not begin with the bytes EE 80.
    if (cdb.rfind("EE80", 0) != 0 || command["status"] != 0) continue;
    // The log holds the command block as hex text, two characters to a byte, so offset 12 is byte
    // 6 and offset 22 is byte 11. Byte 6 tells flash (81) from the CIS block, and byte 11 tells a
    // read (01) from a write.
    const bool flash = cdb.substr(12, 2) == "81";
    const bool read = cdb.substr(22, 2) == "01";
    if (flash && !read) ++writes;
    if (flash && read) ++reads;
    if (!flash && !read) ++cisWrites;
  }
  // Eight matches the eight progress values that PassWithProgress expects for a write pass. The
  // reads have a lower bound only, since the sum below uses the number really counted.
  EXPECT_EQ(writes, 8u);
  EXPECT_EQ(cisWrites, 1u);
  EXPECT_GE(reads, 16u);
  // With 16 reads this would be 8 * 56200 + 16 * 700 + 45700 = 506500 microseconds. CIS reads are
  // not in the sum because flashTime gives no time for them.
  const uint64_t us = writes * 56200 + reads * 700 + cisWrites * 45700;
  // Subtracting the plain run's clock removes all the time that both runs spend alike, such as
  // sleeps. The integer division drops the part below a millisecond: 506500 gives 506.
  EXPECT_EQ(after.log["clockMs"].get<uint64_t>() - before.log["clockMs"].get<uint64_t>(), us / 1000);
}

TEST(MachineFile, ReadsEveryKindOfEntry) {
  TempDir dir;
  // Filling the image with 0x5A lets the checks tell bytes that came from the file from those
  // changed by the version and the patches.
  std::vector<uint8_t> flash(32768, 0x5A);
  dir.Write("images/flash.bin", flash);
  // Numbers appear both as JSON integers and as hex strings, and both forms must be read. In the
  // raw string a doubled backslash is JSON's own escape, so "ROOT\\ODD" is ROOT\ODD once parsed.
  const std::string path = dir.Write("m.json", R"({
    "os": "nt", "windowsVersion": {"major": 6, "minor": 1, "build": 7601},
    "drives": [{"letter": "D", "type": "cdrom"}],
    "products": [{
      "letter": "F",
      "usb": {"hardwareIds": ["usb\\vid_3a7c&pid_01d6&rev_0100"], "instanceField": "ABC&0"},
      "flash": {"file": "images/flash.bin", "version": "3.20.13.4",
                "patches": [{"offset": "0x10", "hex": "01 02"}]},
      "cis": {"patches": [{"offset": 2, "hex": "58"}]},
      "registers": {"0x00F7": "0x81"},
      "faultPlan": [{"op": "cis-read", "occurrence": 2, "action": "flip-byte", "flipOffset": 7}],
      "cisWritesNotStored": 2, "goneAfterCommands": 50
    }],
    "opticalDrives": [{"letter": "H", "bus": "usb", "inquiry": {"vendor": "OTHER"}}],
    "mountedDevices": [{"letter": "D", "path": "\\??\\IDE#odd#1#{guid}"},
                       {"name": "\\DosDevices\\K:", "hex": "4100", "type": 1}],
    "deviceTree": {"nodes": [{"id": "ROOT\\ODD\\0000", "hardwareIds": ["ROOT\\ODD"]},
                             {"id": "ROOT\\ODD\\0001", "parent": "ROOT\\ODD\\0000",
                              "rawHardwareIds": "41", "failParent": true}]},
    "apiFaults": [{"api": "CreateMutexA", "from": 2, "count": 3}, {"api": "Sleep", "always": true}]
  })");
  auto machine = Load(path, nullptr);
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->majorVersion, 6u);
  EXPECT_EQ(machine->buildNumber, 7601u);
  // Type 5 is GetDriveType's CD-ROM. An entry under "drives" gives a letter and a type only, hence
  // no target behind it.
  EXPECT_EQ(machine->drives.at('D').type, 5u);
  EXPECT_FALSE(machine->drives.at('D').target);
  auto bridge = BridgeOn(*machine, 'F');
  ASSERT_TRUE(bridge);
  // Byte 0 is still the file's, while 0x10 and 0x11 carry the patch "01 02". File, version and
  // patches thus act together on one image.
  EXPECT_EQ(bridge->flash[0], 0x5A);
  EXPECT_EQ(bridge->flash[0x10], 0x01);
  EXPECT_EQ(bridge->flash[0x11], 0x02);
  EXPECT_EQ(bridge->FlashVersion(), (std::array<uint8_t, 4>{3, 0x20, 0x13, 4}));
  EXPECT_EQ(bridge->cis[2], 'X');
  EXPECT_EQ(bridge->Register(0x00F7), 0x81);
  ASSERT_EQ(bridge->faultPlan.size(), 1u);
  EXPECT_EQ(bridge->faultPlan[0].op, emu::BridgeOp::CisRead);
  EXPECT_EQ(bridge->faultPlan[0].occurrence, 2u);
  EXPECT_EQ(bridge->faultPlan[0].flipOffset, 7u);
  EXPECT_EQ(bridge->cisWritesNotStored, 2u);
  EXPECT_EQ(bridge->faults.goneAfterCommands, 50u);
  // The device ID joins the USB IDs and the given instanceField, while the hardware ID below must
  // keep the lower case in which the file wrote it.
  const uint32_t usb = machine->devices.FindByDeviceId("USB\\VID_3A7C&PID_01D6\\ABC&0");
  ASSERT_NE(usb, 0u);
  EXPECT_EQ(machine->devices.Find(usb)->hardwareIds,
            std::vector<std::string>{"usb\\vid_3a7c&pid_01d6&rev_0100"});
  EXPECT_EQ(machine->drives.at('H').target->vendor, "OTHER");
  const emu::RegKey* mounted = machine->registry.Find(emu::RegRoot::LocalMachine, "SYSTEM\\MountedDevices");
  ASSERT_NE(mounted, nullptr);
  ASSERT_NE(mounted->FindValue("\\DosDevices\\D:"), nullptr);
  // An entry with "letter" and "path" gets the value name \DosDevices\D: and stores the path as
  // UTF-16LE bytes, the form in which Windows keeps such device paths.
  EXPECT_EQ(mounted->FindValue("\\DosDevices\\D:")->data, emu::ToUtf16Le("\\??\\IDE#odd#1#{guid}"));
  ASSERT_NE(mounted->FindValue("\\DosDevices\\K:"), nullptr);
  // An entry with "name" and "hex" is taken as written, including its registry type: 1 is REG_SZ,
  // which lets a test describe a value of an unusual type.
  EXPECT_EQ(mounted->FindValue("\\DosDevices\\K:")->type, 1u);
  const uint32_t odd = machine->devices.FindByDeviceId("ROOT\\ODD\\0001");
  ASSERT_NE(odd, 0u);
  // The parent is given in the file by device ID and has to end up as that node's number.
  EXPECT_EQ(machine->devices.Find(odd)->parent, machine->devices.FindByDeviceId("ROOT\\ODD\\0000"));
  // rawHardwareIds is a string of hex bytes that becomes the property as it stands: "41" is the
  // single byte 0x41, without the terminators of a proper string list.
  EXPECT_EQ(*machine->devices.Find(odd)->rawHardwareIdProperty, std::vector<uint8_t>{0x41});
  EXPECT_TRUE(machine->devices.Find(odd)->failParent);
  // Calls 2 to 4 of CreateMutexA fail, every Sleep fails.
  const bool expected[] = {false, true, true, true, false};
  // Check counts a call each time it is asked, so the loop itself makes calls 1 to 5 and the order
  // of the expected values matters. An additional Check before it would shift them all.
  for (bool fails : expected) EXPECT_EQ(machine->faults.Check(emu::Api::CreateMutexA), fails);
  EXPECT_TRUE(machine->faults.Check(emu::Api::Sleep));
}

// A faulty file: exit status 2, nothing on standard output, one line on
// standard error naming the file and the place, and nothing saved or logged.
struct Malformed {
  // Also the suffix of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  const char* text;  // nullptr: the machine file does not exist
  std::vector<std::string> message;  // parts of the message, "{file}" and "{dir}" replaced
};

class MalformedMachineFile : public ::testing::TestWithParam<Malformed> {};

// The answer "y" and mode A would let an update go ahead if the file were accepted, which gives
// the checks for missing files at the end their meaning.
TEST_P(MalformedMachineFile, StopsBeforeTouchingAnything) {
  const Malformed& row = GetParam();
  TempDir dir;
  // Ten bytes are too few for a CIS state file; the row StateFileOfTheWrongSize names this file.
  dir.Write("short.bin", std::string(10, 'x'));
  const std::string path = row.text ? dir.Write("m.json", row.text) : dir.File("absent.json");
  const UpdaterRun run = RunUpdaterProgram({path, {"A"}, "y\n", dir.File("log.json"), ""});
  EXPECT_EQ(run.process.exitStatus, 2);
  EXPECT_EQ(run.process.out, "");
  EXPECT_EQ(run.process.err.find("tk930s-updater-emulated: machine file '" + path + "'"), 0u) << run.process.err;
  // Each part is copied, since the row is constant. The first "{dir}" in it becomes this test's
  // temporary directory, which is not known when the table is built.
  for (std::string part : row.message) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.Path()}}) {
      const size_t at = part.find(key);
      if (at != std::string::npos) part.replace(at, key.size(), value);
    }
    EXPECT_NE(run.process.err.find(part), std::string::npos) << run.process.err;
  }
  // One line break in all means one message: the first fault ends the reading, with no further
  // reports after it.
  EXPECT_EQ(std::count(run.process.err.begin(), run.process.err.end(), '\n'), 1) << run.process.err;
  EXPECT_FALSE(FileExists(dir.File("log.json")));
  // Many rows put a sound product G with this state file before the faulty entry. The file must
  // not appear, which shows that nothing is saved for the products already read.
  EXPECT_FALSE(FileExists(dir.File("g-flash.bin")));
}

const char kGoodFirst[] = R"({"letter": "G", "state": {"flash": "g-flash.bin"}})";

INSTANTIATE_TEST_SUITE_P(
    MachineFile, MalformedMachineFile,
    ::testing::Values(
        Malformed{.name = "Missing",
                  .text = nullptr,
                  .message = {"cannot be read: No such file or directory"}},
        Malformed{.name = "SyntaxError",
                  .text = "{\n  \"products\": [\n    {\"letter\": \"E\",}\n  ]\n}\n",
                  .message = {"line 3, column 20: syntax error"}},
        Malformed{.name = "UnknownKey",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "flsh": {}}]})",
                  .message = {", at /products/1/flsh: unknown key \"flsh\""}},
        Malformed{.name = "UnknownTopLevelKey",
                  .text = R"({"product": []})",
                  .message = {", at /product: unknown key"}},
        Malformed{.name = "WrongType",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}}, {"letter": 5}]})",
                  .message = {", at /products/1/letter: expected a string, found an integer"}},
        Malformed{.name = "MissingFlashFile",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "flash": {"file": "nothere.bin"}}]})",
                  .message = {", at /products/1/flash/file: ", "{dir}/nothere.bin"}},
        Malformed{.name = "StateFileOfTheWrongSize",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "state": {"cis": "short.bin"}}]})",
                  .message = {", at /products/1/state/cis: ", "holds 10 bytes"}},
        Malformed{.name = "UnknownFaultName",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "faultPlan": [{"op": "flash-wrte"}]}]})",
                  .message = {", at /products/1/faultPlan/0/op: unknown name \"flash-wrte\""}},
        Malformed{.name = "UnknownApiName",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}}],
                      "apiFaults": [{"api": "CreateFile"}]})",
                  .message = {", at /apiFaults/0/api: unknown name \"CreateFile\""}},
        Malformed{.name = "LetterUsedTwice",
                  .text = R"({"drives": [{"letter": "E", "type": "fixed"}],
                      "products": [{"letter": "G", "state": {"flash": "g-flash.bin"}}, {"letter": "E"}]})",
                  .message = {", at /products/1: drive E: is already described at /drives/0"}},
        Malformed{.name = "BadVersion",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "flash": {"version": "3.20.13"}}]})",
                  .message = {", at /products/1/flash/version: expected a version"}},
        Malformed{.name = "NotAnObject",
                  .text = "[1, 2]",
                  .message = {", at /: expected an object, found an array"}},
        Malformed{.name = "DuplicateKey",
                  .text = "{\"products\": [{\"letter\": \"G\", \"state\": {\"flash\": \"g-flash.bin\"}},\n"
                  "  {\"letter\": \"E\",\n   \"letter\": \"F\"}]}",
                  .message = {", line 3, column 4: duplicate key at /products/1/letter (first at line 2, column 4)"}},
        Malformed{.name = "DuplicateKeyWrittenWithAnEscape",
                  .text = R"({"os": "nt", "drives": [], "\u006fs": "9x"})",
                  .message = {", line 1, column 28: duplicate key at /os (first at line 1, column 2)"}},
        // The parser ends a line comment at a carriage return too.
        Malformed{.name = "DuplicateKeyAfterACommentEndedByACarriageReturn",
                  .text = "{\"os\": \"nt\", // comment\r \"os\": \"9x\"}",
                  .message = {", line 1, column 26: duplicate key at /os (first at line 1, column 2)"}},
        Malformed{.name = "FaultCountThatDoesNotFit",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "faultPlan": [{"count": "0xFFFFFFFFFFFFFFFF"}]}]})",
                  .message = {", at /products/1/faultPlan/0/count: integer out of range (at most 4294967295)"}},
        Malformed{.name = "ApiFaultFromThatDoesNotFit",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}}],
                      "apiFaults": [{"api": "Sleep", "from": 4294967296}]})",
                  .message = {", at /apiFaults/0/from: integer out of range (at most 4294967295)"}},
        Malformed{.name = "StateFileUsedTwice",
                  .text = R"({"products": [{"letter": "G", "state": {"flash": "g-flash.bin"}},
                                   {"letter": "E", "state": {"cis": "g-flash.bin"}}]})",
                  .message = {", at /products/1/state/cis: state file \"{dir}/g-flash.bin\" is already used at "
                   "/products/0/state/flash"}}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// Only regular files are read or written: a directory, a FIFO or a device
// named as the machine file, a state file or the log ends the run at once
// with one line and exit status 2, and nothing is read from it.
struct NotAFile {
  const char* name;
  // Selects how the path reaches the program: as the machine file, as a flash state file inside a
  // sound machine file, or as the log.
  const char* role;  // "machine", "state" or "log"
  const char* kind;  // "directory", "fifo", "device" or "huge"
  // The whole rest of the line, because the test compares standard error for equality and not for
  // a part.
  const char* error;  // after "tk930s-updater-emulated: ", "{path}" replaced
};

class NotARegularFile : public ::testing::TestWithParam<NotAFile> {};

TEST_P(NotARegularFile, EndsTheRunAtOnce) {
  const NotAFile& row = GetParam();
  TempDir dir;
  std::string path = dir.File("thing");
  const std::string kind = row.kind;
  if (kind == "directory") {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    dir.Write("thing/inside", std::string("x"));
  } else if (kind == "fifo") {
    // Nobody opens the other end, so a plain blocking open of this FIFO would wait for ever.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  } else if (kind == "device") {
    path = "/dev/zero";
  } else {
    // Two bytes of valid JSON and 4 MiB of blanks make 4194306 bytes, 2 over the limit. The text
    // would parse, so its size is the only ground for refusing it.
    dir.Write("thing", "{}" + std::string(4 * 1024 * 1024, ' '));
  }
  ProcessOptions options;
  options.args = {"B"};
  // A program that waits on the FIFO or goes on reading /dev/zero is stopped here and shows up as
  // timedOut instead of hanging the suite.
  options.timeoutSeconds = 20;
  // Both variables start without a value, and the role below then sets just the one that the row
  // is about.
  options.env["TK930S_EMULATED_LOG"] = std::nullopt;
  options.env["TK930S_EMULATED_MACHINE"] = std::nullopt;
  const std::string role = row.role;
  std::string machine;
  if (role == "machine") {
    options.env["TK930S_EMULATED_MACHINE"] = machine = path;
  } else if (role == "state") {
    // The path goes into the JSON text unescaped, so it must hold no quote or backslash. machine
    // keeps the name of the outer file, which these messages give before the place of the fault.
    options.env["TK930S_EMULATED_MACHINE"] = machine = dir.Write(
        "m.json", R"({"products": [{"letter": "E", "state": {"flash": ")" + path + R"("}}]})");
  } else {
    options.env["TK930S_EMULATED_LOG"] = path;
  }
  const ProcessResult run = RunProcess(TK930S_UPDATER_PATH, options);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.out, "");
  std::string expected = std::string("tk930s-updater-emulated: ") + row.error + "\n";
  // Each placeholder stands at most once in a row, so replacing the first match is enough. For the
  // log rows machine is empty, but their messages do not contain {machine}.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{path}", path}, {"{machine}", machine}}) {
    if (const size_t at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
  }
  EXPECT_EQ(run.err, expected);
}

// The log rows show three ways to fail. Opening a directory or a FIFO without a reader for writing
// fails in the system, whose error text is passed on, whereas /dev/zero can be opened for writing
// and has to be refused for its type.
INSTANTIATE_TEST_SUITE_P(
    MachineFile, NotARegularFile,
    ::testing::Values(
        NotAFile{"MachineFileIsADirectory", "machine", "directory", "machine file '{path}' is not a regular file"},
        NotAFile{"MachineFileIsAFifo", "machine", "fifo", "machine file '{path}' is not a regular file"},
        NotAFile{"MachineFileIsDevZero", "machine", "device", "machine file '{path}' is not a regular file"},
        NotAFile{"MachineFileOverFourMiB", "machine", "huge", "machine file '{path}' is larger than 4194304 bytes"},
        NotAFile{"StateFileIsADirectory", "state", "directory",
                 "machine file '{machine}', at /products/0/state/flash: state file \"{path}\" is not a regular file"},
        NotAFile{"StateFileIsAFifo", "state", "fifo",
                 "machine file '{machine}', at /products/0/state/flash: state file \"{path}\" is not a regular file"},
        NotAFile{"StateFileIsDevZero", "state", "device",
                 "machine file '{machine}', at /products/0/state/flash: state file \"{path}\" is not a regular file"},
        NotAFile{"LogIsADirectory", "log", "directory", "cannot write the log '{path}': Is a directory"},
        // Without a reader, opening a FIFO for writing without waiting fails.
        NotAFile{"LogIsAFifo", "log", "fifo", "cannot write the log '{path}': No such device or address"},
        NotAFile{"LogIsDevZero", "log", "device", "cannot write the log '{path}': it is not a regular file"}),
    [](const ::testing::TestParamInfo<NotAFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk930s_test
