#include "score/scoreboard.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>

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
  entries.reserve(kMaxScoreEntries);
  const int32_t records = file.RecordCount();
  const size_t size = static_cast<size_t>(file.RecordSize());
  // Only the first kMaxScoreEntries players are ranked, and most records
  // hold one: the records from the start a block of that many at a time
  // (one read, most often), not the whole file; only the fields ranked are
  // looked at.
  // Not cleared first: every byte looked at is read into it.
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(kMaxScoreEntries) * size]);
  for (int32_t first = 0; first < records && static_cast<int>(entries.size()) < kMaxScoreEntries;) {
    const int32_t count = std::min(records - first, kMaxScoreEntries);
    file.ReadRecords(first, count, block.get());
    for (int32_t i = 0; i < count && static_cast<int>(entries.size()) < kMaxScoreEntries; ++i) {
      PlayerStanding p = PeekStanding(block.get() + static_cast<size_t>(i) * size);
      if (p.key.PlayerNo == -1) continue;
      if (current && p.key.PlayerNo == current->PlayerNo) p = StandingOf(*current);
      ScoreEntry e{PlayerScore(p), p.Destroyed, p.Alignment >= 0, 0, {}};
      // The name is its side's mark and a blank, then the alias, cut to
      // kNameLength.
      e.aliasLength = static_cast<uint8_t>(std::min(p.key.Alias.size(), kNameLength - 2));
      std::copy_n(p.key.Alias.data(), e.aliasLength, e.alias);
      entries.push_back(e);
    }
    first += count;
  }
  return entries;
}

// The places of the best count entries, best first. Among equal scores the
// player read later ranks higher: the order a stable ascending sort read
// from its end gives, which only the best few need.
std::vector<uint8_t> BestFirst(const std::vector<ScoreEntry>& entries, int count) {
  static_assert(kMaxScoreEntries <= 256, "an entry's place fits a byte");
  const size_t shown = std::min(entries.size(), static_cast<size_t>(std::max(count, 0)));
  // Score, then place in the scan, in one number: the larger ranks higher.
  std::vector<int64_t> keys(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys[i] = int64_t{entries[i].score} * 256 + static_cast<int64_t>(i);
  // No two keys are equal: the best shown picked out, then put in order.
  const auto end = keys.begin() + static_cast<std::ptrdiff_t>(shown);
  if (shown < keys.size()) std::nth_element(keys.begin(), end, keys.end(), std::greater<int64_t>());
  std::sort(keys.begin(), end, std::greater<int64_t>());
  std::vector<uint8_t> order(shown);
  for (size_t i = 0; i < shown; ++i) order[i] = static_cast<uint8_t>(keys[i] & 255);
  return order;
}

// The name as the row shows it: the side's mark, a blank and the alias.
std::string_view Mark(const ScoreEntry& e) { return e.good ? "> " : "< "; }

// n right-aligned in width characters at to, whole when wider; the end.
char* PutRightAligned(char* to, long long n, int width) {
  char digits[24];
  char* const end = digits + sizeof digits;
  char* at = end;
  unsigned long long u = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  do {
    *--at = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (n < 0) *--at = '-';
  for (long pad = width - (end - at); pad > 0; --pad) *to++ = ' ';
  return std::copy(at, end, to);
}

// The most a ranked line takes, CR LF included: place, gap, name and
// padding up to the score column, the widest score.
constexpr size_t kRankedLineMost = 5 + 5 + kScoreColumn + 11 + 2;

}  // namespace

int32_t PlayerScore(const PlayerStanding& p) {
  if (p.Destroyed != 'N') return 0;
  int64_t score = int64_t{p.Money} + 10 * (int64_t{p.Henchmen} + p.DeployedHenchmen) +
                  85 * (int64_t{p.Motorcycles} + p.DeployedMotorcycles) + 250 * (int64_t{p.Cars} + p.DeployedCars) +
                  3000 * int64_t{p.EighteenWheelers} + 1;
  score = std::clamp<int64_t>(score, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return static_cast<int32_t>(score);
}

namespace {

constexpr const char* kHeaderTop[] = {
    "",
    "(-=)(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)(=-)",
    "(-=)              G R A V L O K              (=-)",
    "(-=)                 v 3.00                  (=-)",
    "(-=)               Scoreboard                (=-)",
    "(-=)(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)*(=-=)(=-)",
    "",
};
constexpr const char* kHeaderBottom[] = {
    "",
    " Rank      Player Name                    Score",
    "======    =============                  ========",
    "",
};

}  // namespace

std::vector<std::string> ScoreboardHeader(Clock& clock) {
  std::vector<std::string> lines(std::begin(kHeaderTop), std::end(kHeaderTop));
  lines.push_back(Stamp(clock));
  lines.insert(lines.end(), std::begin(kHeaderBottom), std::end(kHeaderBottom));
  return lines;
}

std::string ScoreboardHeaderText(Clock& clock) {
  std::string text;
  text.reserve(512);
  for (const char* line : kHeaderTop) text.append(line).append("\r\n");
  text.append(Stamp(clock)).append("\r\n");
  for (const char* line : kHeaderBottom) text.append(line).append("\r\n");
  return text;
}

std::vector<ScoreRow> RankPlayers(RecordFile& players, const PlayerRecord* current, int count) {
  std::vector<ScoreEntry> entries = CollectEntries(players, current);
  std::vector<ScoreRow> rows;
  int place = 0;
  for (uint8_t at : BestFirst(entries, count)) {
    const ScoreEntry& e = entries[at];
    // A score too wide for its column is written whole, so the line grows
    // rather than losing digits.
    std::string name(Mark(e));
    name.append(e.alias, e.aliasLength);
    rows.push_back(ScoreRow{RightAligned(++place, 5) + "     " + name, std::string(kScoreColumn - name.size(), ' '),
                            e.destroyed == 'Y' ? std::string("    Dead") : RightAligned(e.score, kScoreWidth)});
  }
  return rows;
}

void AppendRankedLines(std::string& out, RecordFile& players, const PlayerRecord* current, int count) {
  std::vector<ScoreEntry> entries = CollectEntries(players, current);
  const std::vector<uint8_t> order = BestFirst(entries, count);
  // Each line in the pieces a row has (ScoreRow), then onto the text.
  out.reserve(out.size() + order.size() * kRankedLineMost);
  char line[kRankedLineMost];
  int place = 0;
  for (uint8_t at : order) {
    const ScoreEntry& e = entries[at];
    char* to = PutRightAligned(line, ++place, 5);
    to = std::fill_n(to, 5, ' ');
    to = std::copy_n(Mark(e).data(), 2, to);
    to = std::copy_n(e.alias, e.aliasLength, to);
    to = std::fill_n(to, kScoreColumn - 2 - e.aliasLength, ' ');
    if (e.destroyed == 'Y') {
      to = std::copy_n("    Dead", 8, to);
    } else {
      to = PutRightAligned(to, e.score, kScoreWidth);
    }
    *to++ = '\r';
    *to++ = '\n';
    out.append(line, static_cast<size_t>(to - line));
  }
}

std::string ScoreboardFileText(const std::vector<std::string>& header, const std::vector<ScoreRow>& rows) {
  std::string file;
  for (const std::string& line : header) file += line + "\r\n";
  const size_t inFile = std::min<size_t>(rows.size(), kScoreFileLines);
  for (size_t i = 0; i < inFile; ++i) file += rows[i].lead + rows[i].padding + rows[i].score + "\r\n";
  return file;
}

std::string ScoreboardFileText(std::string_view headerText, std::string_view rankedText) {
  // The first kScoreFileLines lines of the ranked text.
  size_t end = 0;
  for (int line = 0; line < kScoreFileLines && end < rankedText.size(); ++line) {
    size_t at = rankedText.find("\r\n", end);
    end = at == std::string_view::npos ? rankedText.size() : at + 2;
  }
  std::string file;
  file.reserve(headerText.size() + end);
  file.append(headerText).append(rankedText.substr(0, end));
  return file;
}

}  // namespace gravlok
