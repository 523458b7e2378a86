#include "league/settings.h"

#include "platform/settings_text.h"

#include <algorithm>
#include <climits>
#include <set>

namespace gravlok {

namespace {

// Far more than a league of kMaxLeagueBoards needs; a bigger one is not ours.
constexpr size_t kMaxFileBytes = 16 * 1024;
constexpr int kMaxAddressPart = 32767;

bool Blank(char c) { return c == ' ' || c == '\t'; }


// Plain decimal digits only, low to high.
std::optional<int> Number(std::string_view s, int low, int high) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return std::nullopt;
  return n;
}

// The first word and the rest, trimmed.
std::pair<std::string_view, std::string_view> Split(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !Blank(s[i])) ++i;
  return {s.substr(0, i), TrimBlanks(s.substr(i))};
}

// Names go into packets and onto callers' screens: printable, and short.
bool GoodName(std::string_view s) { return !s.empty() && s.size() <= kMaxLeagueNameLength; }

// An absolute path of printable characters, with no step up: the folders
// are the mailer's, named by the sysop, and the tool writes only inside them.
bool FolderPath(std::string_view s) {
  if (s.size() < 2 || s.size() >= PATH_MAX / 2 || s.front() != '/') return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
  }
  std::string path(s);
  path += '/';
  return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos;
}

}  // namespace

std::string FtnAddress::Text() const {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
}

std::optional<FtnAddress> ParseFtnAddress(std::string_view s) {
  size_t colon = s.find(':');
  size_t slash = s.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
  std::optional<int> zone = Number(s.substr(0, colon), 1, kMaxAddressPart);
  std::optional<int> net = Number(s.substr(colon + 1, slash - colon - 1), 0, kMaxAddressPart);
  std::optional<int> node = Number(s.substr(slash + 1), 0, kMaxAddressPart);
  if (!zone || !net || !node) return std::nullopt;
  return FtnAddress{*zone, *net, *node};
}

const LeagueBoard* LeagueSettings::Board(int number) const {
  for (const LeagueBoard& b : boards)
    if (b.number == number) return &b;
  return nullptr;
}

namespace {

// The settings as far as the text gives them, and every fault of it in the
// order of its lines, the faults of the file as a whole after them. A fault
// that only follows from another is not told again: a line that names a
// setting wrongly still counts as given.
LeagueSettings Parse(std::string_view text, std::vector<SettingFault>& faults) {
  LeagueSettings settings;
  std::set<std::string> seen;
  std::set<int> named;  // board numbers of board.N lines, sound or not
  std::vector<Setting> lines = SplitSettingsEach(text, kMaxFileBytes, faults);
  if (!faults.empty() && faults.front().line == 0) return settings;  // too large to read on
  for (const Setting& setting : lines) {
    auto fail = [&](const std::string& why) { faults.push_back({setting.line, why}); };
    const std::string& key = setting.key;
    std::string_view value = setting.value;
    if (!seen.insert(key).second) {
      fail(key + " given twice");
      continue;
    }

    if (key == "league") {
      auto [number, name] = Split(value);
      std::optional<int> n = Number(number, 1, kMaxLeagueNumber);
      if (!n) {
        fail("league must start with its number, 1 to " + std::to_string(kMaxLeagueNumber));
      } else if (!GoodName(name)) {
        fail("league needs a name of 1 to " + std::to_string(kMaxLeagueNameLength) + " characters after its number");
      } else {
        settings.leagueNumber = *n;
        settings.leagueName = std::string(name);
      }
    } else if (key == "board" || key == "coordinator") {
      std::optional<int> n = Number(value, 1, kMaxBoardNumber);
      if (!n)
        fail(key + " must be a board number, 1 to " + std::to_string(kMaxBoardNumber));
      else
        (key == "board" ? settings.boardNumber : settings.coordinator) = *n;
    } else if (key.compare(0, 6, "board.") == 0) {
      std::optional<int> n = Number(std::string_view(key).substr(6), 1, kMaxBoardNumber);
      if (!n) {
        fail("a board's number must be 1 to " + std::to_string(kMaxBoardNumber) + ", not " + key.substr(6));
        continue;
      }
      named.insert(*n);
      auto [address, name] = Split(value);
      std::optional<FtnAddress> a = ParseFtnAddress(address);
      if (!a) {
        fail(key + " must start with an address zone:net/node, not '" + std::string(address) + "'");
        continue;
      }
      if (!GoodName(name)) {
        fail(key + " needs a name of 1 to " + std::to_string(kMaxLeagueNameLength) + " characters after its address");
        continue;
      }
      const LeagueBoard* same = nullptr;
      for (const LeagueBoard& b : settings.boards)
        if (b.address == *a) same = &b;
      if (same)
        fail(key + " has the address of board." + std::to_string(same->number));
      else if (settings.boards.size() >= static_cast<size_t>(kMaxLeagueBoards))
        fail("more than " + std::to_string(kMaxLeagueBoards) + " boards");
      else
        settings.boards.push_back(LeagueBoard{*n, std::string(name), *a});
    } else if (key == "outbound" || key == "inbound") {
      if (!FolderPath(value))
        fail(key + " must be an absolute folder path");
      else
        (key == "outbound" ? settings.outbound : settings.inbound) = std::string(value);
    } else {
      fail("unknown key " + key);
    }
  }
  // Those of the lines SplitSettingsEach did not take among the others.
  std::stable_sort(faults.begin(), faults.end(),
                   [](const SettingFault& a, const SettingFault& b) { return a.line < b.line; });

  for (const char* required : {"league", "board", "coordinator", "outbound", "inbound"})
    if (!seen.count(required)) faults.push_back({0, std::string("no ") + required + " line"});
  if (named.size() < 2) faults.push_back({0, "a league needs at least two board.N lines"});
  std::sort(settings.boards.begin(), settings.boards.end(),
            [](const LeagueBoard& a, const LeagueBoard& b) { return a.number < b.number; });
  // A number of a faulty board.N line is told with that line.
  for (auto [key, number] : {std::pair<const char*, int>{"board", settings.boardNumber},
                             std::pair<const char*, int>{"coordinator", settings.coordinator}})
    if (number > 0 && !named.count(number))
      faults.push_back({0, std::string(key) + " = " + std::to_string(number) + " is not one of the board.N lines"});
  if (!settings.outbound.empty() && settings.outbound == settings.inbound)
    faults.push_back({0, "outbound and inbound must be different folders"});
  return settings;
}

}  // namespace

std::optional<LeagueSettings> ParseLeagueSettings(std::string_view text, std::string* error) {
  std::vector<SettingFault> faults;
  LeagueSettings settings = Parse(text, faults);
  if (faults.empty()) return settings;
  if (error) *error = faults.front().Text();
  return std::nullopt;
}

std::vector<std::string> LeagueSettingsFaults(std::string_view text) {
  std::vector<SettingFault> faults;
  Parse(text, faults);
  std::vector<std::string> texts;
  for (const SettingFault& f : faults) texts.push_back(f.Text());
  return texts;
}

}  // namespace gravlok
