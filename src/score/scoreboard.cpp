#include "score/scoreboard.h"

#include <algorithm>
#include <limits>

#include "files/record_window.h"
#include "platform/number_text.h"

namespace gravlok {

namespace {

constexpr size_t kNameLength = 30;
constexpr size_t kScoreColumn = 31;  // the name is padded to this width
constexpr int kScoreWidth = 8;

// A ranked player as the scan found him: the name is made only for the
// rows shown.
struct ScoreEntry {
  int32_t score;
  char destroyed;
  bool good;  // Alignment 0 or more
  uint8_t aliasLength;
  char alias[kNameLength];
};

std::string Stamp(Clock& clock) {
  Date d = clock.Today();
  TimeOfDay t = clock.Now();
  return "Last updated at " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
         std::to_string(t.second) + " " + std::to_string(d.month) + "-" + std::to_string(d.day) + "-" +
         std::to_string(d.year);
}

std::vector<ScoreEntry> CollectEntries(RecordFile& file, const PlayerRecord* current) {
  std::vector<ScoreEntry> entries;
  const int32_t records = file.RecordCount();
  // A block of records at a time, not a read per player; only the fields
  // ranked are looked at.
  RecordWindow window(file, records);
  for (int32_t n = 0; n < records && static_cast<int>(entries.size()) < kMaxScoreEntries; ++n) {
    PlayerStanding p = PeekStanding(window.Record(n));
    if (p.key.PlayerNo == -1) continue;
    if (current && p.key.PlayerNo == current->PlayerNo) p = StandingOf(*current);
    ScoreEntry e{PlayerScore(p), p.Destroyed, p.Alignment >= 0, 0, {}};
    // The name is its side's mark and a blank, then the alias, cut to
    // kNameLength.
    e.aliasLength = static_cast<uint8_t>(std::min(p.key.Alias.size(), kNameLength - 2));
    std::copy_n(p.key.Alias.data(), e.aliasLength, e.alias);
    entries.push_back(e);
  }
  return entries;
}

}  // namespace

int32_t PlayerScore(const PlayerStanding& p) {
  if (p.Destroyed != 'N') return 0;
  int64_t score = int64_t{p.Money} + 10 * (int64_t{p.Henchmen} + p.DeployedHenchmen) +
                  85 * (int64_t{p.Motorcycles} + p.DeployedMotorcycles) + 250 * (int64_t{p.Cars} + p.DeployedCars) +
                  3000 * int64_t{p.EighteenWheelers} + 1;
  score = std::clamp<int64_t>(score, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(score);
}

std::vector<std::string> ScoreboardHeader(Clock& clock) {
  const std::string border = "(-=)(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)(=-)";
  return {
      "",
      border,
      "(-=)              G R A V L O K              (=-)",
      "(-=)                 v 3.00                  (=-)",
      "(-=)               Scoreboard                (=-)",
      border,
      "",
      Stamp(clock),
      "",
      " Rank      Player Name                    Score",
      "======    =============                  ========",
      "",
  };
}

std::vector<ScoreRow> RankPlayers(RecordFile& players, const PlayerRecord* current, int count) {
  std::vector<ScoreEntry> entries = CollectEntries(players, current);
  // Ascending and stable, then read from the end: among equal scores the
  // player read later ranks higher.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScoreEntry& a, const ScoreEntry& b) { return a.score < b.score; });
  const int shown = std::min<int>(static_cast<int>(entries.size()), count);
  std::vector<ScoreRow> rows;
  for (int place = 1; place <= shown; ++place) {
    const ScoreEntry& e = entries[entries.size() - static_cast<size_t>(place)];
    // A score too wide for its column is written whole, so the line grows
    // rather than losing digits.
    std::string name = e.good ? "> " : "< ";
    name.append(e.alias, e.aliasLength);
    rows.push_back(ScoreRow{RightAligned(place, 5) + "     " + name, std::string(kScoreColumn - name.size(), ' '),
                            e.destroyed == 'Y' ? std::string("    Dead") : RightAligned(e.score, kScoreWidth)});
  }
  return rows;
}

std::string ScoreboardFileText(const std::vector<std::string>& header, const std::vector<ScoreRow>& rows) {
  std::string file;
  for (const std::string& line : header) file += line + "\r\n";
  const size_t inFile = std::min<size_t>(rows.size(), kScoreFileLines);
  for (size_t i = 0; i < inFile; ++i) file += rows[i].lead + rows[i].padding + rows[i].score + "\r\n";
  return file;
}

}  // namespace gravlok
