// The sysop's log, gravlok.log in the game directory: one line per event,
// appended and never rewritten, e.g.
//   2026-12-23T15:04:05 node 2 visit start: Jane Caller (socket)
// and for a change the sysop made with his tool, the login user in place
// of the node:
//   2026-12-23T16:20:00 sysop jane: delete: Joe Caller (player 4)
// The log is for the sysop's eyes only; a log that cannot be written never
// stops a visit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"

namespace gravlok {

inline constexpr const char* kVisitLogFile = "gravlok.log";

class VisitLog {
 public:
  // Longest event text kept; the rest is cut.
  static constexpr size_t kMaxEvent = 400;

  // The log of the game directory dir, stamped with clock's local time.
  VisitLog(const std::string& dir, Clock& clock);
  // The log among files, which must outlive it; dir names it for the sysop.
  VisitLog(FileSystem& files, const std::string& dir, Clock& clock);

  // Appends one line for node. Control characters in event become '?', so
  // text from a caller cannot start a line of its own or drive the sysop's
  // terminal. Never throws; a failure is only remembered.
  void Write(int node, std::string_view event) noexcept;
  // Appends one line of a change made by the sysop's tool, run by user.
  void WriteSysop(std::string_view user, std::string_view event) noexcept;

  // True once any line could not be written.
  bool Failed() const { return failed_; }
  const std::string& Path() const { return path_; }

 private:
  // One line: the stamp, who (already formatted), then the event.
  void Append(std::string_view who, std::string_view event) noexcept;

  std::unique_ptr<FileSystem> own_;
  FileSystem* files_;
  std::string path_;
  Clock& clock_;
  bool failed_ = false;
};

}  // namespace gravlok
