// The bridge model as a target sees commands: identity, storage, strictness,
// the fault plan, and its flash and CIS as files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "emulator/bridge_model.h"
#include "tests/support/bridge_cdb.h"
#include "tests/support/fault_plans.h"

namespace {

using tk930s_test::Fault;
using tk930s_test::Flip;
using tk930s_test::kEveryOccurrence;

using tk930s_test::kAreaCis;
using tk930s_test::kAreaFlash;
using tk930s_test::kDirRead;
using tk930s_test::kDirWrite;
using tk930s_test::kRegRead;
using tk930s_test::kRegWrite;
using tk930s_test::MemoryCdb;
using tk930s_test::RegisterCdb;
using emu::DataDir;

// The buffer's size becomes the command's data length, so that length and the memory behind it
// agree. The byte count inside the CDB is independent, and the caller has to match it by sizing
// the vector. data is a reference because a read fills it in place.
emu::ScsiReply Send(emu::Tk930sBridge& bridge, std::vector<uint8_t> cdb, DataDir dir,
                    std::vector<uint8_t>& data) {
  emu::ScsiCommand command;
  command.cdb = std::move(cdb);
  command.dir = dir;
  command.dataLength = static_cast<uint32_t>(data.size());
  // An empty vector's data() may or may not be null, so a command without data gets an explicit
  // null pointer.
  command.data = data.empty() ? nullptr : data.data();
  return bridge.Deliver(command);
}

// The term i >> 8 keeps 256-byte pages apart: i * 3 alone repeats after 256 bytes, since 768 is 0
// modulo 256. With seed 0x40, byte 0 is 0x40 but byte 256 is 0x41, so a block stored one page off
// does not compare equal.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(seed + i * 3 + (i >> 8));
  return data;
}

void ExpectGood(const emu::ScsiReply& reply) {
  EXPECT_TRUE(reply.delivered);
  EXPECT_EQ(reply.status, emu::kStatusGood);
}

// Reads fixed-format sense data: the key is the low nibble of byte 2, the additional code is byte
// 12 and its qualifier byte 13. The two ASSERT lines guard the indexing below them. A failed
// ASSERT returns from this helper, not from the calling test, which carries on.
void ExpectSense(const emu::ScsiReply& reply, uint8_t key, uint8_t asc, uint8_t ascq = 0) {
  ASSERT_TRUE(reply.delivered);
  EXPECT_EQ(reply.status, emu::kStatusCheckCondition);
  ASSERT_EQ(reply.sense.size(), 18u);
  EXPECT_EQ(reply.sense[0], 0x70);
  EXPECT_EQ(reply.sense[2] & 0x0F, key);
  EXPECT_EQ(reply.sense[12], asc);
  EXPECT_EQ(reply.sense[13], ascq);
}

TEST(BridgeModel, AnswersInquiryWithTheProductIdentity) {
  emu::Tk930sBridge bridge;
  // The filler 0xCC cannot be mistaken for identity text if the model leaves bytes unwritten. The
  // size 56 matches the allocation length in byte 4 of the CDB.
  std::vector<uint8_t> data(56, 0xCC);
  ExpectGood(Send(bridge, {0x12, 0x00, 0x00, 0x00, 56, 0x00}, DataDir::In, data));
  EXPECT_EQ(data[0], 0x05);
  // Bytes 8 to 35 hold three space-padded fields of 8, 16 and 4 characters, so the blanks in the
  // expected string are part of the check.
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36),
            std::string("Tavik   TK930S          1.00"));
}

TEST(BridgeModel, StartsAtPowerOnState) {
  emu::Tk930sBridge bridge;
  // The test of the Gone fault relies on this starting value of 0x02 to show that a later write of
  // 0x00 did not land.
  EXPECT_EQ(bridge.Register(0x03CF), 0x02);
  EXPECT_EQ(bridge.Register(0x00F7) & 0x01, 0);
  EXPECT_EQ(std::string(bridge.cis.begin() + 2, bridge.cis.begin() + 8), "VD3CIS");
  // More than 16 distinct values rule out a constant fill, in which misplaced bytes would still
  // compare equal.
  EXPECT_GT(std::set<uint8_t>(bridge.cis.begin(), bridge.cis.end()).size(), 16u);
  const std::array<uint8_t, 4> version = bridge.FlashVersion();
  EXPECT_EQ(std::vector<uint8_t>(version.begin(), version.end()),
            std::vector<uint8_t>(std::begin(emu::kDefaultFlashVersion),
                                 std::end(emu::kDefaultFlashVersion)));
  EXPECT_EQ(bridge.flash, emu::DefaultFlashImage());
  EXPECT_EQ(bridge.cis, emu::DefaultCisBlock());
  // No two 4 KiB chunks alike, so that a chunk at the wrong offset shows.
  std::set<std::vector<uint8_t>> chunks;
  for (size_t offset = 0; offset < bridge.flash.size(); offset += 4096) {
    chunks.emplace(bridge.flash.begin() + offset, bridge.flash.begin() + offset + 4096);
  }
  // The set drops duplicates, so 32768 / 4096 = 8 entries remain only if the chunks all differ.
  EXPECT_EQ(chunks.size(), 8u);
}

TEST(BridgeModel, ReadsReturnWhatTheLastWriteStored) {
  emu::Tk930sBridge bridge;
  std::vector<uint8_t> one = {0x5A};
  ExpectGood(Send(bridge, RegisterCdb(0x00F7, kRegWrite), DataDir::Out, one));
  // The value is checked by direct access first and by a read command afterwards, so a write and a
  // read that were wrong in the same way could not hide each other.
  EXPECT_EQ(bridge.Register(0x00F7), 0x5A);
  std::vector<uint8_t> readBack = {0};
  ExpectGood(Send(bridge, RegisterCdb(0x00F7, kRegRead), DataDir::In, readBack));
  EXPECT_EQ(readBack[0], 0x5A);
  // Sets the register without a command. The read that follows shows that commands and direct
  // access work on the same storage.
  bridge.SetRegister(0x1234, 0x77);
  ExpectGood(Send(bridge, RegisterCdb(0x1234, kRegRead), DataDir::In, readBack));
  EXPECT_EQ(readBack[0], 0x77);

  std::vector<uint8_t> cis = Pattern(256, 0x40);
  ExpectGood(Send(bridge, MemoryCdb(kAreaCis, 0, 256, kDirWrite), DataDir::Out, cis));
  std::vector<uint8_t> cisBack(256, 0);
  ExpectGood(Send(bridge, MemoryCdb(kAreaCis, 0, 256, kDirRead), DataDir::In, cisBack));
  EXPECT_EQ(cisBack, cis);

  // A copy of the whole array, taken before the write. The chunk covers 0x7000 up to 0x8000, the
  // end of the flash, so comparing the first 0x7000 bytes covers everything the write must leave
  // alone.
  const std::array<uint8_t, emu::kBridgeFlashSize> before = bridge.flash;
  std::vector<uint8_t> chunk = Pattern(4096, 0x90);
  ExpectGood(Send(bridge, MemoryCdb(kAreaFlash, 0x7000, 4096, kDirWrite), DataDir::Out, chunk));
  std::vector<uint8_t> chunkBack(4096, 0);
  ExpectGood(Send(bridge, MemoryCdb(kAreaFlash, 0x7000, 4096, kDirRead), DataDir::In, chunkBack));
  EXPECT_EQ(chunkBack, chunk);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x7000, bridge.flash.begin()));
  // The CIS area and the flash are separate.
  EXPECT_EQ(std::vector<uint8_t>(bridge.cis.begin(), bridge.cis.end()), cis);
}

// One malformed command per row; each must end in ILLEGAL REQUEST with
// INVALID FIELD IN CDB and leave the bridge and a read buffer untouched.
struct Malformed {
  const char* what;
  std::vector<uint8_t> cdb;
  DataDir dir;
  // Size of the buffer handed over. It is kept apart from the byte count inside cdb so that a row
  // can make the two disagree, as in 4096 against 4095.
  size_t dataLength;
};

// Works on a copy, so a valid block can be passed in and one byte of it replaced. There is no
// bounds check: at must be below the size of the block.
std::vector<uint8_t> With(std::vector<uint8_t> cdb, size_t at, uint8_t value) {
  cdb[at] = value;
  return cdb;
}

// Meant for lengths below the current size; a larger one would pad the block with zeros instead.
std::vector<uint8_t> Truncated(std::vector<uint8_t> cdb, size_t length) {
  cdb.resize(length);
  return cdb;
}

// The added byte is zero, so the block is wrong by its length and not by a changed field.
std::vector<uint8_t> Extended(std::vector<uint8_t> cdb) {
  cdb.push_back(0);
  return cdb;
}

// Rows keep the rest of the command consistent where they can: the register form with byte count 2
// also brings two data bytes, so the count itself is the error. The range rows sit on the edge:
// 0x7001 + 4096 = 0x8001 is one byte past the flash, and CIS offset 1 + 256 = 257 is one past the
// block. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look in range if the end were
// computed in that width.
std::vector<Malformed> MalformedCommands() {
  std::vector<Malformed> rows = {
      {"register form with byte count 2", With(RegisterCdb(0xF7, kRegRead), 8, 2), DataDir::In, 2},
      {"register form with an unknown operation", RegisterCdb(0xF7, 0x06), DataDir::In, 1},
      {"memory form on an unknown area", MemoryCdb(0x82, 0, 256, kDirRead), DataDir::In, 256},
      {"memory form with direction 2", MemoryCdb(kAreaCis, 0, 256, 0x02), DataDir::In, 256},
      {"unknown form in byte 1", With(RegisterCdb(0xF7, kRegRead), 1, 0x02), DataDir::In, 1},
      {"block of 12 bytes", Truncated(MemoryCdb(kAreaCis, 0, 256, kDirRead), 12), DataDir::In, 256},
      {"block of 17 bytes", Extended(RegisterCdb(0xF7, kRegRead)), DataDir::In, 1},
      {"byte count other than the data length", MemoryCdb(kAreaFlash, 0, 4096, kDirRead),
       DataDir::In, 4095},
      {"CIS byte count other than the data length", MemoryCdb(kAreaCis, 0, 256, kDirWrite),
       DataDir::Out, 255},
      {"flash transfer above 4,096 bytes", MemoryCdb(kAreaFlash, 0, 4097, kDirRead), DataDir::In,
       4097},
      {"flash write above 4,096 bytes", MemoryCdb(kAreaFlash, 0, 8192, kDirWrite), DataDir::Out,
       8192},
      {"flash read past the end", MemoryCdb(kAreaFlash, 0x7001, 4096, kDirRead), DataDir::In, 4096},
      {"flash write starting at the end", MemoryCdb(kAreaFlash, 0x8000, 1, kDirWrite), DataDir::Out,
       1},
      {"flash start beyond 32 bits of room", MemoryCdb(kAreaFlash, 0xFFFFFFF0u, 0x20, kDirRead),
       DataDir::In, 0x20},
      {"CIS write past the end", MemoryCdb(kAreaCis, 1, 256, kDirWrite), DataDir::Out, 256},
      {"zero-length memory read", MemoryCdb(kAreaCis, 0, 0, kDirRead), DataDir::None, 0},
      {"memory read with data out", MemoryCdb(kAreaFlash, 0, 4096, kDirRead), DataDir::Out, 4096},
      {"memory write with data in", MemoryCdb(kAreaCis, 0, 256, kDirWrite), DataDir::In, 256},
      {"register read with data out", RegisterCdb(0xF7, kRegRead), DataDir::Out, 1},
      {"register write with data in", RegisterCdb(0x03CF, kRegWrite), DataDir::In, 1},
      {"register write with two data bytes", RegisterCdb(0x03CF, kRegWrite), DataDir::Out, 2},
      {"register read without data", RegisterCdb(0xF7, kRegRead), DataDir::None, 0},
  };
  // Every byte that the layouts fix, changed in turn.
  const std::vector<size_t> registerFixed = {7, 9, 10, 11, 12, 13, 14, 15};
  // Bytes 7 and 11 are fixed in the register layout but not in this one, so changing them here
  // would not by itself make the command malformed.
  const std::vector<size_t> memoryFixed = {9, 10, 12, 13, 14, 15};
  for (size_t at : registerFixed) {
    std::vector<uint8_t> cdb = RegisterCdb(0x03CF, kRegWrite);
    // XOR with a nonzero mask changes the byte whatever value the layout puts there, so no row can
    // turn out to be a valid command by accident.
    cdb[at] ^= (at == 13 ? 0x35 : 0x01);
    // Direction and length fit the register write that the block started as, which leaves the
    // changed byte as the sole reason for refusal.
    rows.push_back({"register form with a changed fixed byte", cdb, DataDir::Out, 1});
  }
  for (size_t at : memoryFixed) {
    // Both areas are tried for each position, giving 6 * 2 = 12 rows, in case the checks for the
    // two areas differ.
    for (uint8_t area : {kAreaCis, kAreaFlash}) {
      std::vector<uint8_t> cdb = MemoryCdb(area, 0, 256, kDirWrite);
      cdb[at] ^= 0x01;
      rows.push_back({"memory form with a changed fixed byte", cdb, DataDir::Out, 256});
    }
  }
  return rows;
}

TEST(BridgeModel, RejectsEveryMalformedCommandAndChangesNothing) {
  for (const Malformed& row : MalformedCommands()) {
    // A fresh bridge per row keeps a change caused by one command from showing up as a failure of
    // the next.
    emu::Tk930sBridge bridge;
    const auto flash = bridge.flash;
    const auto cis = bridge.cis;
    const auto registers = bridge.registers;
    std::vector<uint8_t> data(row.dataLength, 0xA5);
    // Compared after the command: a refused read must not have put a single byte into the buffer.
    const std::vector<uint8_t> sent = data;
    emu::ScsiCommand command;
    command.cdb = row.cdb;
    command.dir = row.dir;
    command.dataLength = static_cast<uint32_t>(data.size());
    command.data = data.empty() ? nullptr : data.data();
    // The checks in ExpectSense report a line inside the helper, so the trace is what identifies
    // the failing row.
    SCOPED_TRACE(row.what);
    ExpectSense(bridge.Deliver(command), 0x05, 0x24);
    EXPECT_EQ(bridge.flash, flash);
    EXPECT_EQ(bridge.cis, cis);
    EXPECT_EQ(bridge.registers, registers);
    EXPECT_EQ(data, sent);
  }
}

TEST(BridgeModel, RejectsOtherOperationCodesAsInvalidCommand) {
  for (uint8_t opcode : {0x00, 0x28, 0x2A, 0xEF, 0xED}) {
    emu::Tk930sBridge bridge;
    std::vector<uint8_t> cdb = MemoryCdb(kAreaFlash, 0, 16, kDirWrite);
    // The rest of the block stays a well-formed 16-byte flash write, so the refusal can come from
    // the operation code alone. The expected code is 0x20, invalid operation code, not the 0x24
    // used for a bad field.
    cdb[0] = opcode;
    std::vector<uint8_t> data(16, 0x11);
    SCOPED_TRACE(static_cast<int>(opcode));
    ExpectSense(Send(bridge, cdb, DataDir::Out, data), 0x05, 0x20);
    EXPECT_EQ(bridge.flash, emu::DefaultFlashImage());
  }
}

TEST(BridgeModel, AcceptsBothDocumentedFormsExactly) {
  struct Row {
    std::vector<uint8_t> cdb;
    emu::BridgeOp op;
  };
  // Classification looks at the CDB alone, with no bridge or data buffer. Extra bits in byte 1 are
  // tolerated for INQUIRY, where 0x20 still classifies as Inquiry, but not for the bridge forms:
  // 0xA0 and 0x21 there give Any, the result for a block that matches no known form.
  const Row rows[] = {
      {RegisterCdb(0x03CF, kRegWrite), emu::BridgeOp::RegisterWrite},
      {RegisterCdb(0x00F7, kRegRead), emu::BridgeOp::RegisterRead},
      {MemoryCdb(kAreaCis, 0, 256, kDirWrite), emu::BridgeOp::CisWrite},
      {MemoryCdb(kAreaCis, 0, 256, kDirRead), emu::BridgeOp::CisRead},
      {MemoryCdb(kAreaFlash, 0x1000, 4096, kDirWrite), emu::BridgeOp::FlashWrite},
      {MemoryCdb(kAreaFlash, 0x7000, 4096, kDirRead), emu::BridgeOp::FlashRead},
      {{0x12, 0x20, 0x00, 0x00, 0x24, 0x00}, emu::BridgeOp::Inquiry},
      {With(MemoryCdb(kAreaFlash, 0, 4096, kDirRead), 1, 0xA0), emu::BridgeOp::Any},
      {With(RegisterCdb(0x00F7, kRegRead), 1, 0x21), emu::BridgeOp::Any},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(emu::ClassifyBridgeCommand(row.cdb), row.op) << emu::ToString(row.op);
  }
}

// The fault plan, one kind per row, each on its own fresh bridge.
TEST(BridgeModel, CheckConditionFaultHitsTheNamedOccurrenceOnly) {
  emu::Tk930sBridge bridge;
  emu::BridgeFault fault = Fault(emu::BridgeOp::FlashWrite, 3, emu::FaultAction::CheckCondition);
  // These replace the sense values a fault has by default, which the test of the Any fault below
  // expects as 0x03 with 0x0C.
  fault.senseKey = 0x04;
  fault.asc = 0x44;
  fault.ascq = 0x01;
  bridge.faultPlan.push_back(fault);
  // Two writes before the faulty one and one after it show that the fault neither starts early nor
  // lingers.
  for (uint32_t n = 1; n <= 4; ++n) {
    std::vector<uint8_t> chunk = Pattern(4096, static_cast<uint8_t>(n));
    // A read between the writes counts under another kind.
    std::vector<uint8_t> cis(256);
    ExpectGood(Send(bridge, MemoryCdb(kAreaCis, 0, 256, kDirRead), DataDir::In, cis));
    // Each write gets a chunk of its own, the third one 0x2000, so a stored neighbour cannot pass
    // for the write under test.
    const uint32_t offset = (n - 1) * 4096;
    const emu::ScsiReply reply =
        Send(bridge, MemoryCdb(kAreaFlash, offset, 4096, kDirWrite), DataDir::Out, chunk);
    const bool stored = std::equal(chunk.begin(), chunk.end(), bridge.flash.begin() + offset);
    SCOPED_TRACE(n);
    if (n == 3) {
      ExpectSense(reply, 0x04, 0x44, 0x01);
      EXPECT_FALSE(stored);
    } else {
      ExpectGood(reply);
      EXPECT_TRUE(stored);
    }
  }
  // The refused third write counts as well: occurrences are commands received, not commands that
  // succeeded.
  EXPECT_EQ(bridge.Count(emu::BridgeOp::FlashWrite), 4u);
  EXPECT_EQ(bridge.Count(emu::BridgeOp::CisRead), 4u);
  // Any counts across kinds, here 4 writes + 4 reads.
  EXPECT_EQ(bridge.Count(emu::BridgeOp::Any), 8u);
}

TEST(BridgeModel, NotDeliveredFaultCoversItsCountThenRecovers) {
  emu::Tk930sBridge bridge;
  bridge.faultPlan.push_back(Fault(emu::BridgeOp::CisRead, 2, emu::FaultAction::NotDelivered, 2));
  // The fault starts at occurrence 2 and covers 2 commands, so reads 2 and 3 fail and read 4 works
  // again.
  const bool expected[] = {true, false, false, true};
  for (bool delivered : expected) {
    std::vector<uint8_t> cis(256, 0);
    const emu::ScsiReply reply = Send(bridge, MemoryCdb(kAreaCis, 0, 256, kDirRead), DataDir::In, cis);
    EXPECT_EQ(reply.delivered, delivered);
    // Index 2 is where the default CIS has the V of VD3CIS. A command that was not delivered must
    // leave the zero the buffer started with.
    EXPECT_EQ(cis[2], delivered ? 'V' : 0);
  }
  // NotDelivered is temporary. Unlike Gone, it does not set the lasting flag.
  EXPECT_FALSE(bridge.gone);
}

TEST(BridgeModel, GoneFaultFailsThatAndEveryLaterCommand) {
  emu::Tk930sBridge bridge;
  bridge.faultPlan.push_back(Fault(emu::BridgeOp::RegisterRead, 2, emu::FaultAction::Gone));
  std::vector<uint8_t> one = {0};
  EXPECT_TRUE(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one).delivered);
  EXPECT_FALSE(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one).delivered);
  EXPECT_TRUE(bridge.gone);
  // The fault was planned for register reads, but once the bridge is gone other kinds fail too,
  // first INQUIRY and then a register write.
  std::vector<uint8_t> inquiry(36, 0);
  EXPECT_FALSE(Send(bridge, {0x12, 0, 0, 0, 36, 0}, DataDir::In, inquiry).delivered);
  std::vector<uint8_t> value = {0x00};
  EXPECT_FALSE(Send(bridge, RegisterCdb(0x03CF, kRegWrite), DataDir::Out, value).delivered);
  // Direct access still works on a bridge that is gone, and shows the power-on value: the
  // undelivered write changed nothing.
  EXPECT_EQ(bridge.Register(0x03CF), 0x02);
}

TEST(BridgeModel, GoneAfterCommandsOfTheTargetFaults) {
  emu::Tk930sBridge bridge;
  // This number is how many commands still get through, so the third is the first to fail. An
  // occurrence in the fault plan instead names the failing command itself.
  bridge.faults.goneAfterCommands = 2;
  std::vector<uint8_t> one = {0};
  EXPECT_TRUE(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one).delivered);
  EXPECT_TRUE(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one).delivered);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one).delivered);
  }
}

TEST(BridgeModel, IgnoredWriteIsAcknowledgedButNotStored) {
  emu::Tk930sBridge bridge;
  bridge.faultPlan.push_back(Fault(emu::BridgeOp::FlashWrite, 1, emu::FaultAction::IgnoreWrite));
  std::vector<uint8_t> chunk = Pattern(4096, 0x33);
  ExpectGood(Send(bridge, MemoryCdb(kAreaFlash, 0, 4096, kDirWrite), DataDir::Out, chunk));
  EXPECT_EQ(bridge.flash, emu::DefaultFlashImage());
  // The same write again, now past the fault's single occurrence. It is stored, which also proves
  // that the chunk differs from the default image and that the comparison above could have failed.
  ExpectGood(Send(bridge, MemoryCdb(kAreaFlash, 0, 4096, kDirWrite), DataDir::Out, chunk));
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), bridge.flash.begin()));
}

TEST(BridgeModel, FlippedReadInvertsOneByteAndKeepsTheStoredData) {
  emu::Tk930sBridge bridge;
  // The position counts from the start of the transfer, not of the flash: with a read at 0x2000
  // the inverted byte is the one stored at 0x2123.
  bridge.faultPlan.push_back(Flip(emu::BridgeOp::FlashRead, 1, 0x123));
  std::vector<uint8_t> first(4096, 0), second(4096, 0);
  ExpectGood(Send(bridge, MemoryCdb(kAreaFlash, 0x2000, 4096, kDirRead), DataDir::In, first));
  ExpectGood(Send(bridge, MemoryCdb(kAreaFlash, 0x2000, 4096, kDirRead), DataDir::In, second));
  // The second read is past the fault and must match the flash, which makes it the reference for
  // checking the first.
  EXPECT_TRUE(std::equal(second.begin(), second.end(), bridge.flash.begin() + 0x2000));
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], i == 0x123 ? static_cast<uint8_t>(second[i] ^ 0xFF) : second[i]) << i;
  }
  EXPECT_EQ(bridge.flash, emu::DefaultFlashImage());
}

TEST(BridgeModel, CisWritesAreNotStoredForTheFirstN) {
  emu::Tk930sBridge bridge;
  bridge.cisWritesNotStored = 2;
  for (int n = 1; n <= 3; ++n) {
    // The seeds 0x20, 0x40 and 0x60 make the blocks differ, so the third read cannot succeed on
    // data from an earlier write.
    std::vector<uint8_t> block = Pattern(256, static_cast<uint8_t>(0x20 * n));
    ExpectGood(Send(bridge, MemoryCdb(kAreaCis, 0, 256, kDirWrite), DataDir::Out, block));
    std::vector<uint8_t> back(256, 0);
    ExpectGood(Send(bridge, MemoryCdb(kAreaCis, 0, 256, kDirRead), DataDir::In, back));
    // Writes 1 and 2 report success yet leave the default block in place, so a caller notices them
    // only by reading back. Write 3 is stored.
    if (n <= 2) {
      EXPECT_EQ(bridge.cis, emu::DefaultCisBlock()) << n;
    } else {
      EXPECT_EQ(back, block);
    }
  }
}

TEST(BridgeModel, AnyFaultCountsEveryCommand) {
  emu::Tk930sBridge bridge;
  // From the third command on.
  bridge.faultPlan.push_back(Fault(emu::BridgeOp::Any, 3, emu::FaultAction::CheckCondition, kEveryOccurrence));
  std::vector<uint8_t> one = {0};
  ExpectGood(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one));
  // A register read and an INQUIRY use up the first two occurrences, which shows that the count
  // runs across kinds.
  std::vector<uint8_t> inquiry(36, 0);
  ExpectGood(Send(bridge, {0x12, 0, 0, 0, 36, 0}, DataDir::In, inquiry));
  for (int i = 0; i < 3; ++i) {
    ExpectSense(Send(bridge, RegisterCdb(0xF7, kRegRead), DataDir::In, one), 0x03, 0x0C);
  }
}

class BridgeFiles : public testing::Test {
 protected:
  // Records the name for removal whether or not a file is ever created there, so tests should get
  // their paths from here.
  std::string Path(const char* name) {
    const std::string path = std::string(TK930S_BINARY_DIR) + "/bridge_model_test_" + name;
    created_.push_back(path);
    return path;
  }
  // Runs even after a failed ASSERT has ended the test body. Removing a file that does not exist,
  // or one listed twice, fails without effect, and the result is ignored.
  void TearDown() override {
    for (const std::string& path : created_) std::remove(path.c_str());
  }
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before a test loads it.
  static void Write(const std::string& path, size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, '\x42');
  }

 private:
  std::vector<std::string> created_;
};

TEST_F(BridgeFiles, FlashAndCisLoadFromFiles) {
  emu::Tk930sBridge written;
  // The shift gives runs of 128 equal bytes, and 32768 / 128 = 256 runs use each byte value once,
  // so a part loaded at the wrong place shows.
  for (size_t i = 0; i < written.flash.size(); ++i) written.flash[i] = static_cast<uint8_t>(i >> 7);
  written.cis[200] = 0xEE;
  std::ofstream(Path("flash.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(written.flash.data()), written.flash.size());
  std::ofstream(Path("cis.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(written.cis.data()), written.cis.size());
  std::string error;
  emu::Tk930sBridge loaded;
  ASSERT_TRUE(loaded.LoadFlash(Path("flash.bin"), &error)) << error;
  ASSERT_TRUE(loaded.LoadCis(Path("cis.bin"), &error)) << error;
  EXPECT_EQ(loaded.flash, written.flash);
  EXPECT_EQ(loaded.cis, written.cis);
}

TEST_F(BridgeFiles, WrongSizesAndMissingFilesAreRefusedWithAReason) {
  struct Row {
    const char* file;
    size_t size;  // 0: the file is not created
    // Chooses the loader: true for LoadFlash, false for LoadCis.
    bool flash;
    const char* expected;
  };
  // The sizes are one byte off the required ones, on both sides for the flash, so a check that
  // merely set a minimum or a maximum would be caught.
  const Row rows[] = {
      {"short-flash.bin", 32767, true, "holds 32767 bytes; it must hold exactly 32768"},
      {"long-flash.bin", 32769, true, "holds 32769 bytes; it must hold exactly 32768"},
      {"long-cis.bin", 257, false, "holds 257 bytes; it must hold exactly 256"},
      {"missing-cis.bin", 0, false, "cannot be read: No such file or directory"},
  };
  for (const Row& row : rows) {
    const std::string path = Path(row.file);
    if (row.size != 0) Write(path, row.size);
    emu::Tk930sBridge bridge;
    std::string error;
    const bool ok = row.flash ? bridge.LoadFlash(path, &error) : bridge.LoadCis(path, &error);
    EXPECT_FALSE(ok) << row.file;
    // The message is searched, not compared whole, because it also contains the path, which
    // depends on the build directory.
    EXPECT_NE(error.find(row.expected), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    // A refused load must leave the contents as they were, even when the file held nearly enough
    // bytes to fill them.
    EXPECT_EQ(bridge.flash, emu::DefaultFlashImage());
    EXPECT_EQ(bridge.cis, emu::DefaultCisBlock());
  }
}

}  // namespace
