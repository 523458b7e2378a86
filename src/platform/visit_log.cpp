#include "platform/visit_log.h"

#include <cstdio>

namespace gravlok {

VisitLog::VisitLog(const std::string& dir, Clock& clock)
    : own_(std::make_unique<PosixFileSystem>(dir)),
      files_(own_.get()),
      path_((dir.empty() ? std::string(".") : dir) + "/" + kVisitLogFile),
      clock_(clock) {}

VisitLog::VisitLog(FileSystem& files, const std::string& dir, Clock& clock)
    : files_(&files), path_((dir.empty() ? std::string(".") : dir) + "/" + kVisitLogFile), clock_(clock) {}

void VisitLog::Write(int node, std::string_view event) noexcept {
  char who[32];
  int n = std::snprintf(who, sizeof who, "node %d", node);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof who) {
    failed_ = true;
    return;
  }
  Append(std::string_view(who, static_cast<size_t>(n)), event);
}

void VisitLog::WriteSysop(std::string_view user, std::string_view event) noexcept {
  // A user name is a word: cut to a sane length, so the line keeps its form.
  constexpr size_t kMaxUser = 32;
  char who[8 + kMaxUser + 2];
  size_t size = 0;
  for (char c : std::string_view("sysop ")) who[size++] = c;
  for (size_t i = 0; i < user.size() && i < kMaxUser; ++i) {
    unsigned char c = static_cast<unsigned char>(user[i]);
    who[size++] = (c <= 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  who[size++] = ':';
  Append(std::string_view(who, size), event);
}

void VisitLog::Append(std::string_view who, std::string_view event) noexcept {
  // The date is read between two readings of the time, so a line written
  // across midnight does not get the old day with the new time.
  TimeOfDay before = clock_.Now();
  Date date = clock_.Today();
  TimeOfDay time = clock_.Now();
  auto seconds = [](TimeOfDay t) { return (t.hour * 60 + t.minute) * 60 + t.second; };
  if (seconds(time) < seconds(before)) date = clock_.Today();

  // The whole line is built here and goes out in one write(): with O_APPEND
  // the lines of two nodes then never mix, and nothing needs the heap.
  char line[96 + kMaxEvent];
  int head = std::snprintf(line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02d %.*s ", date.year, date.month, date.day,
                           time.hour, time.minute, time.second, static_cast<int>(who.size()), who.data());
  if (head <= 0 || static_cast<size_t>(head) >= sizeof line - kMaxEvent - 1) {
    failed_ = true;
    return;
  }
  size_t size = static_cast<size_t>(head);
  for (size_t i = 0; i < event.size() && i < kMaxEvent; ++i) {
    unsigned char c = static_cast<unsigned char>(event[i]);
    line[size++] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  line[size++] = '\n';

  // Opened for each line: events are few, and a sysop who moves the log
  // aside gets a fresh one at the next line. One write, so the lines of two
  // nodes never mix.
  if (files_->Append(kVisitLogFile, std::string_view(line, size)) != 0) failed_ = true;
}

}  // namespace gravlok
