#include "files/world_stamp.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "files/file_names.h"

namespace gravlok {

namespace {

constexpr const char* kFirstLine = "gravlok world found sound, 1";
constexpr const char* kLastLine = "end";
// The files the check at a visit's start reads.
constexpr const char* kCovered[] = {kPlayerFileName, kMapFileName, kJoinFileName, kCourierFileName,
                                    kMessageFileName};
// Ticks of the file system's clock are a few ms at most.
constexpr int kTries = 5;
constexpr int kTickMs = 5;

std::string Line(const char* name, const FileLook& l) {
  char buf[200];
  std::snprintf(buf, sizeof buf, "%s %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", name, l.device,
                l.inode, l.size, l.modifiedNs, l.changedNs);
  return buf;
}

// The note's text for the files as they stand; nothing when one of them is
// missing or the system tells no identity for it.
std::optional<std::string> NoteText(FileSystem& files, int64_t* latestChange) {
  std::string text = std::string(kFirstLine) + "\n";
  *latestChange = 0;
  for (const char* name : kCovered) {
    FileLook l = files.Look(name, false);
    if (l.kind != FileKind::kFile || l.inode == 0 || l.changedNs == 0) return std::nullopt;
    if (l.changedNs > *latestChange) *latestChange = l.changedNs;
    text += Line(name, l);
  }
  return text + kLastLine + "\n";
}

}  // namespace

bool WorldAsLastFoundSound(FileSystem& files) {
  std::string note;
  if (files.ReadSmall(kWorldStampFileName, 4096, &note, false) != 0) return false;
  FileLook self = files.Look(kWorldStampFileName, false);
  int64_t latest = 0;
  std::optional<std::string> now = NoteText(files, &latest);
  // The note was made after the last change it covers: a change since then
  // carries a later time.
  return now && self.changedNs > latest && note == *now;
}

void NoteWorldSound(FileSystem& files, Clock& clock) {
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (clock.FileTimeNs() == 0) return;
    if (attempt > 0) clock.Sleep(kTickMs);
    int64_t latest = 0;
    std::optional<std::string> text = NoteText(files, &latest);
    if (!text) break;
    // A change made in the same tick as the last one would carry its time.
    if (clock.FileTimeNs() <= latest) continue;
    (void)files.Remove(kWorldStampFileName);
    if (files.Append(kWorldStampFileName, *text, AppendWay{false, false}) != 0) break;
    if (files.Look(kWorldStampFileName, false).changedNs > latest) return;
  }
  (void)files.Remove(kWorldStampFileName);
}

}  // namespace gravlok
