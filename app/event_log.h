// The event log of a run (--log): one timestamped line per event, appended
// to a file.
#pragma once

#include <string>

#include "platform/output_file.h"

class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog();

  // Opens the log for appending; false with *error when it cannot be.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return file_.IsOpen(); }

  // One line: the time in UTC, a blank, the text (every byte below 0x20 and
  // 0x7F shown as '?', so that an event stays one line). Passed over
  // without a log; a write that fails is not retried.
  void Line(const std::string& text);

 private:
  OutputFile file_;
};
