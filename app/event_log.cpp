// The event log's file and its lines.
#include "app/event_log.h"

EventLog::~EventLog() { (void)CloseOutputFile(file_); }

bool EventLog::Open(const std::string& path, std::string* error) {
  return OpenOutputFile(path.c_str(), OutputFileMode::Append, &file_, error);
}

void EventLog::Line(const std::string& text) {
  if (!file_.IsOpen()) return;
  std::string line = UtcTimestamp() + " " + text;
  // What the product answered may hold any byte: one event stays one line.
  for (char& c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  line += '\n';
  (void)WriteOutputFile(file_, line.data(), line.size());
}
