// libFuzzer program: the INQUIRY data of the report (entry in inquiry_report.h).
#include "fuzz/inquiry_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::InquiryReport(data, size);
}
