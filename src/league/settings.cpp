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

std::optional<LeagueSettings> ParseLeagueSettings(std::string_view text, std::string* error) {
  LeagueSettings settings;
  std::set<std::string> seen;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<LeagueSettings> {
    if (error) *error = lineNo > 0 ? "line " + std::to_string(lineNo) + ": " + why : why;
    return std::nullopt;
  };
  std::optional<std::vector<Setting>> lines = SplitSettings(text, kMaxFileBytes, error);
  if (!lines) return std::nullopt;
  for (const Setting& setting : *lines) {
    lineNo = setting.line;
    const std::string& key = setting.key;
    std::string_view value = setting.value;
    if (!seen.insert(key).second) return fail(key + " given twice");

    if (key == "league") {
      auto [number, name] = Split(value);
      std::optional<int> n = Number(number, 1, kMaxLeagueNumber);
      if (!n) return fail("league must start with its number, 1 to " + std::to_string(kMaxLeagueNumber));
      if (!GoodName(name)) return fail("league needs a name of 1 to " + std::to_string(kMaxLeagueNameLength) + " characters after its number");
      settings.leagueNumber = *n;
      settings.leagueName = std::string(name);
    } else if (key == "board" || key == "coordinator") {
      std::optional<int> n = Number(value, 1, kMaxBoardNumber);
      if (!n) return fail(key + " must be a board number, 1 to " + std::to_string(kMaxBoardNumber));
      (key == "board" ? settings.boardNumber : settings.coordinator) = *n;
    } else if (key.compare(0, 6, "board.") == 0) {
      std::optional<int> n = Number(std::string_view(key).substr(6), 1, kMaxBoardNumber);
      if (!n) return fail("a board's number must be 1 to " + std::to_string(kMaxBoardNumber) + ", not " + key.substr(6));
      auto [address, name] = Split(value);
      std::optional<FtnAddress> a = ParseFtnAddress(address);
      if (!a) return fail(key + " must start with an address zone:net/node, not '" + std::string(address) + "'");
      if (!GoodName(name)) return fail(key + " needs a name of 1 to " + std::to_string(kMaxLeagueNameLength) + " characters after its address");
      for (const LeagueBoard& b : settings.boards)
        if (b.address == *a) return fail(key + " has the address of board." + std::to_string(b.number));
      if (settings.boards.size() >= static_cast<size_t>(kMaxLeagueBoards))
        return fail("more than " + std::to_string(kMaxLeagueBoards) + " boards");
      settings.boards.push_back(LeagueBoard{*n, std::string(name), *a});
    } else if (key == "outbound" || key == "inbound") {
      if (!FolderPath(value)) return fail(key + " must be an absolute folder path");
      (key == "outbound" ? settings.outbound : settings.inbound) = std::string(value);
    } else {
      return fail("unknown key " + key);
    }
  }

  lineNo = 0;
  for (const char* required : {"league", "board", "coordinator", "outbound", "inbound"})
    if (!seen.count(required)) return fail(std::string("no ") + required + " line");
  if (settings.boards.size() < 2) return fail("a league needs at least two board.N lines");
  std::sort(settings.boards.begin(), settings.boards.end(),
            [](const LeagueBoard& a, const LeagueBoard& b) { return a.number < b.number; });
  if (!settings.Board(settings.boardNumber))
    return fail("board = " + std::to_string(settings.boardNumber) + " is not one of the board.N lines");
  if (!settings.Board(settings.coordinator))
    return fail("coordinator = " + std::to_string(settings.coordinator) + " is not one of the board.N lines");
  if (settings.outbound == settings.inbound) return fail("outbound and inbound must be different folders");
  return settings;
}

}  // namespace gravlok
