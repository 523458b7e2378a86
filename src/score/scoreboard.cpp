#include "score/scoreboard.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "door/terminal.h"

namespace gravlok {

namespace {

constexpr size_t kNameLength = 30;
constexpr size_t kScoreColumn = 31;  // the name is padded to this width
constexpr int kScoreWidth = 8;

struct ScoreEntry {
  int32_t score;
  std::string name;
  char destroyed;
};

std::string Stamp(Clock& clock) {
  Date d = clock.Today();
  TimeOfDay t = clock.Now();
  return "Last updated at " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
         std::to_string(t.second) + " " + std::to_string(d.month) + "-" + std::to_string(d.day) + "-" +
         std::to_string(d.year);
}

std::vector<ScoreEntry> CollectEntries(RecordFile& file, const PlayerRecord& current) {
  std::vector<ScoreEntry> entries;
  const int32_t records = file.RecordCount();
  for (int32_t n = 0; n < records && static_cast<int>(entries.size()) < kMaxScoreEntries; ++n) {
    PlayerRecord p = ReadPlayer(file, n);
    if (p.PlayerNo == -1) continue;
    // The file copy of the caller is only brought up to date at shutdown.
    if (p.PlayerNo == current.PlayerNo) p = current;
    std::string name = (p.Alignment >= 0 ? "> " : "< ") + p.Alias;
    if (name.size() > kNameLength) name.resize(kNameLength);
    entries.push_back(ScoreEntry{PlayerScore(p), name, p.Destroyed});
  }
  return entries;
}

}  // namespace

int32_t PlayerScore(const PlayerRecord& p) {
  if (p.Destroyed != 'N') return 0;
  int64_t score = int64_t{p.Money} + 10 * (int64_t{p.Henchmen} + p.DeployedHenchmen) +
                  85 * (int64_t{p.Motorcycles} + p.DeployedMotorcycles) + 250 * (int64_t{p.Cars} + p.DeployedCars) +
                  3000 * int64_t{p.EighteenWheelers} + 1;
  score = std::clamp<int64_t>(score, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(score);
}

void ScoreLine(ScoreSheet& sheet, std::string_view text, bool lineEnd) {
  if (sheet.toFile && sheet.lines <= kScoreFileLines) {
    sheet.file += text;
    if (lineEnd) sheet.file += "\r\n";
  }
  if (lineEnd) {
    WriteLine(sheet.door, text);
  } else {
    WriteText(sheet.door, text);
  }
}

void WriteScoreboard(Door& door, RecordFile& players, const PlayerRecord& current, int16_t count, bool toFile) {
  ScoreSheet sheet{door, toFile, 0, {}};
  WriteLine(door, "[Generating Scoreboard.....]");

  const std::string border = "(-=)(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)(=-)";
  const std::string header[] = {
      "",
      border,
      "(-=)              G R A V L O K              (=-)",
      "(-=)                 v 3.00                  (=-)",
      "(-=)               Scoreboard                (=-)",
      border,
      "",
      Stamp(door.sys.clock),
      "",
      " Rank      Player Name                    Score",
      "======    =============                  ========",
      "",
  };
  for (const std::string& line : header) ScoreLine(sheet, line, true);

  std::vector<ScoreEntry> entries = CollectEntries(players, current);
  // Ascending and stable, then read from the end: among equal scores the
  // player read later ranks higher.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScoreEntry& a, const ScoreEntry& b) { return a.score < b.score; });
  const int shown = std::min<int>(static_cast<int>(entries.size()), count);
  for (int place = 1; place <= shown; ++place) {
    const ScoreEntry& e = entries[entries.size() - static_cast<size_t>(place)];
    ++sheet.lines;
    ScoreLine(sheet, RightAligned(place, 5) + "     " + e.name, false);
    ScoreLine(sheet, std::string(kScoreColumn - e.name.size(), ' '), false);
    // A score too wide for its column is written whole, so the line grows
    // rather than losing digits.
    ScoreLine(sheet, e.destroyed == 'Y' ? std::string("    Dead") : RightAligned(e.score, kScoreWidth), true);
  }

  if (toFile) door.sys.files.WriteText(kScoreboardFileName, sheet.file);
}

}  // namespace gravlok
