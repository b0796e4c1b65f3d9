// ScsiResult as the procedure reads it: CHECK CONDITION and BUSY told apart
// from the other statuses, and the words a failure's reason gives a result.
#include <gtest/gtest.h>

#include <string>

#include "scsi/scsi_command.h"
#include "tests/support/scsi_status_table.h"

namespace {

// Checks ScsiResult as a plain value, with no transport or machine behind it: the tests build
// results with its factory functions and read them through the predicates and DescribeResult. A
// delivered result takes its category from the status byte, so a failing status still counts as
// delivered. A result that was not delivered carries a system error code instead.
class ResultStatus : public ::testing::TestWithParam<tk930s_test::StatusCase> {};

TEST_P(ResultStatus, OnlyItsOwnByteIsCheckConditionOrBusy) {
  const tk930s_test::StatusCase& c = GetParam();
  const ScsiResult result = DeliveredResult(c.status, nullptr, 0);
  EXPECT_EQ(result.category, c.category);
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(result.Delivered());
  EXPECT_EQ(result.IsCheckCondition(), c.status == 0x02);
  EXPECT_EQ(result.IsBusy(), c.status == 0x08);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ResultStatus, ::testing::ValuesIn(tk930s_test::kStatusCases),
                         [](const auto& info) { return tk930s_test::StatusCaseName(info.param); });

TEST(ResultText, NamesTheStatusTheSenseAndTheSystemsError) {
  // Byte 2 is the sense key, and bytes 12 and 13 are the ASC and ASCQ. The four bytes not listed
  // are zero.
  const uint8_t mediumError[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x05};
  // The busy row passes the same sense as the check condition, yet its text leaves the sense out.
  // An error code of 0 adds no words to "not delivered".
  const struct {
    const char* name;
    ScsiResult result;
    const char* text;
  } cases[] = {
      {"good", GoodResult(), "good"},
      {"check condition", DeliveredResult(0x02, mediumError, 18),
       "status 0x02 (CHECK CONDITION), sense key 0x3, ASC 0x11, ASCQ 0x05"},
      {"check condition without sense", DeliveredResult(0x02, nullptr, 0),
       "status 0x02 (CHECK CONDITION), sense key 0x0, ASC 0x00, ASCQ 0x00"},
      {"busy", DeliveredResult(0x08, mediumError, 18), "status 0x08 (BUSY)"},
      {"task aborted", DeliveredResult(0x40, nullptr, 0), "status 0x40"},
      {"reserved", DeliveredResult(0xE1, nullptr, 0), "status 0xE1"},
      {"not delivered", NotDeliveredResult(), "not delivered"},
      {"not delivered with an error", NotDeliveredResult(1117),
       "not delivered (system error 1117)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DescribeResult(c.result), c.text) << c.name;
  }
  EXPECT_EQ(NotDeliveredResult(19).osError, 19u);
  EXPECT_FALSE(NotDeliveredResult(19).Delivered());
}

}  // namespace
