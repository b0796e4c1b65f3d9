// The event log's file and its lines.
#include "app/event_log.h"

#include "app/console.h"

EventLog::~EventLog() { (void)CloseOutputFile(file_); }

bool EventLog::Open(const std::string& path, std::FILE* errors, std::string* error,
                    const std::string& tag) {
  path_ = path;
  tag_ = tag;
  errors_ = errors;
  return OpenOutputFile(path.c_str(), OutputFileMode::Append, &file_, error);
}

void EventLog::Line(const std::string& text) {
  if (!file_.IsOpen()) return;
  std::string line = UtcTimestamp() + " " + tag_ + text;
  // What the product answered may hold any byte: one event stays one line.
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  line += '\n';
  std::string error;
  if (WriteOutputFile(file_, line.data(), line.size(), &error) || !complete_) return;
  complete_ = false;
  PrintErrorLine("log \"" + path_ + "\" could not be written (" + error +
                     "); it is incomplete from here on",
                 errors_);
}
