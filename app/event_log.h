// The event log of a run (--log): one timestamped line per event, appended
// to a file.
#pragma once

#include <cstdio>
#include <string>

#include "platform/output_file.h"

class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog();

  // Opens the log for appending; false with *error when it cannot be. A
  // line that cannot be written is said once on errors.
  // tag: what each line's text begins with after the time (a run among
  // several: "E: ").
  bool Open(const std::string& path, std::FILE* errors, std::string* error,
            const std::string& tag = std::string());
  bool IsOpen() const { return file_.IsOpen(); }
  // Every line reached the file.
  bool Complete() const { return complete_; }

  // One line: the time in UTC, a blank, the text (every byte below 0x20 and
  // 0x7F shown as '?', so that an event stays one line). Passed over
  // without a log. A write that fails is not retried: the first failure is
  // said in one line on the error stream, and the log is incomplete from
  // then on; the run goes on.
  void Line(const std::string& text);

 private:
  OutputFile file_;
  std::string path_;
  std::string tag_;
  std::FILE* errors_ = stderr;
  bool complete_ = true;
};
