#include "league/packet.h"

#include <array>
#include <cstdio>

namespace gravlok {

namespace {

constexpr const char* kMagic = "GRAVLOK-LEAGUE";
constexpr int64_t kMaxCount = 1000000000;  // counts and scores beyond this are damage

std::array<uint32_t, 256> CrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

std::string Printable(std::string_view s, size_t most) {
  std::string out(s.substr(0, most));
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) c = '?';
  }
  // A field ends its line; blanks at its ends would not come back as sent.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string Padded(int v, int width) {
  std::string s = std::to_string(v);
  return std::string(s.size() < static_cast<size_t>(width) ? static_cast<size_t>(width) - s.size() : 0, '0') + s;
}

// Plain decimal digits, with a '-' where negative allows it.
std::optional<int64_t> Decimal(std::string_view s, int64_t low, int64_t high) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return std::nullopt;
  return v;
}

// The text's lines, each without its "\n"; the last must end in one.
std::optional<std::vector<std::string_view>> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// "word rest": the rest when line starts with word and one blank.
std::optional<std::string_view> After(std::string_view line, std::string_view word) {
  if (line.size() <= word.size() || line.compare(0, word.size(), word) != 0 || line[word.size()] != ' ')
    return std::nullopt;
  return line.substr(word.size() + 1);
}

std::vector<std::string_view> Fields(std::string_view s, size_t count) {
  // The last field takes the rest of the line, blanks and all.
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos) break;
    out.push_back(s.substr(0, sp));
    s.remove_prefix(sp + 1);
  }
  out.push_back(s);
  return out;
}

}  // namespace

uint32_t Crc32(std::string_view bytes) {
  static const std::array<uint32_t, 256> table = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string EncodeLeaguePacket(const LeaguePacket& p) {
  std::string t;
  t += std::string(kMagic) + " " + std::to_string(kLeaguePacketVersion) + "\n";
  t += "league " + std::to_string(p.league) + "\n";
  t += "board " + std::to_string(p.board) + "\n";
  t += "seq " + std::to_string(p.sequence) + "\n";
  t += "date " + Padded(p.date.year, 4) + "-" + Padded(p.date.month, 2) + "-" + Padded(p.date.day, 2) + "\n";
  for (size_t i = 0; i < p.players.size() && i < static_cast<size_t>(kLeaguePlayers); ++i) {
    const LeaguePlayer& pl = p.players[i];
    std::string alias = Printable(pl.alias, kMaxLeagueAlias);
    if (alias.empty()) alias = "?";
    t += "player " + std::to_string(pl.score) + " " + (pl.side == '<' ? "<" : ">") + " " + (pl.alive ? "A" : "D") +
         " " + alias + "\n";
  }
  const BoardTotals& b = p.totals;
  t += "totals " + std::to_string(b.players) + " " + std::to_string(b.citiesHeld[0]) + " " +
       std::to_string(b.citiesHeld[1]) + " " + std::to_string(b.gangsAlive[0]) + " " + std::to_string(b.gangsAlive[1]) +
       "\n";
  for (size_t i = 0; i < p.news.size() && i < static_cast<size_t>(kLeagueNewsLines); ++i) {
    std::string line = Printable(p.news[i], kMaxLeagueNews);
    if (!line.empty()) t += "news " + line + "\n";
  }
  t += "crc " + Hex8(Crc32(t)) + "\n";
  return t;
}

DecodedPacket DecodeLeaguePacket(std::string_view text) {
  auto bad = [](const std::string& why) { return DecodedPacket{std::nullopt, why}; };
  if (text.size() > kMaxLeaguePacketBytes) return bad("damaged: too large");
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\n') || u > 126) return bad("damaged: unexpected character");
  }
  std::optional<std::vector<std::string_view>> lines = Lines(text);
  if (!lines || lines->empty()) return bad("damaged: not a whole packet");
  std::vector<std::string_view>& l = *lines;

  // The version is read before the checksum: a later version may sum
  // otherwise, and is refused as what it is.
  std::optional<std::string_view> version = After(l[0], kMagic);
  if (!version) return bad("damaged: not a league packet");
  if (*version != std::to_string(kLeaguePacketVersion)) return bad("version " + std::string(*version) + " is not ours");

  std::optional<std::string_view> crc = After(l.back(), "crc");
  if (!crc || crc->size() != 8) return bad("damaged: no checksum");
  size_t summed = text.size() - l.back().size() - 1;
  if (Hex8(Crc32(text.substr(0, summed))) != *crc) return bad("damaged: checksum does not match");

  LeaguePacket p;
  size_t i = 1;
  auto number = [&](const char* word, int64_t low, int64_t high) -> std::optional<int64_t> {
    if (i >= l.size()) return std::nullopt;
    std::optional<std::string_view> v = After(l[i++], word);
    return v ? Decimal(*v, low, high) : std::nullopt;
  };
  std::optional<int64_t> league = number("league", 1, kMaxLeagueNumber);
  std::optional<int64_t> board = number("board", 1, kMaxBoardNumber);
  std::optional<int64_t> seq = number("seq", 1, UINT32_MAX);
  if (!league || !board || !seq) return bad("damaged: bad league, board or seq line");
  p.league = static_cast<int>(*league);
  p.board = static_cast<int>(*board);
  p.sequence = static_cast<uint32_t>(*seq);

  std::optional<std::string_view> date = i < l.size() ? After(l[i++], "date") : std::nullopt;
  if (!date || date->size() != 10 || (*date)[4] != '-' || (*date)[7] != '-') return bad("damaged: bad date line");
  std::optional<int64_t> y = Decimal(date->substr(0, 4), 1980, 9999), m = Decimal(date->substr(5, 2), 1, 12),
                         d = Decimal(date->substr(8, 2), 1, 31);
  if (!y || !m || !d) return bad("damaged: bad date line");
  p.date = LeagueDate{static_cast<int>(*y), static_cast<int>(*m), static_cast<int>(*d)};

  for (; i + 1 < l.size(); ++i) {
    std::optional<std::string_view> rest = After(l[i], "player");
    if (!rest) break;
    if (p.players.size() >= static_cast<size_t>(kLeaguePlayers)) return bad("damaged: too many players");
    std::vector<std::string_view> f = Fields(*rest, 4);
    if (f.size() != 4) return bad("damaged: bad player line");
    std::optional<int64_t> score = Decimal(f[0], INT32_MIN, INT32_MAX);
    if (!score || (f[1] != ">" && f[1] != "<") || (f[2] != "A" && f[2] != "D") || f[3].empty() ||
        f[3].size() > kMaxLeagueAlias || f[3].front() == ' ' || f[3].back() == ' ')
      return bad("damaged: bad player line");
    p.players.push_back(LeaguePlayer{std::string(f[3]), static_cast<int32_t>(*score), f[1][0], f[2] == "A"});
  }

  std::optional<std::string_view> totals = i + 1 < l.size() ? After(l[i++], "totals") : std::nullopt;
  if (!totals) return bad("damaged: no totals line");
  std::vector<std::string_view> f = Fields(*totals, 5);
  if (f.size() != 5) return bad("damaged: bad totals line");
  int32_t* into[5] = {&p.totals.players, &p.totals.citiesHeld[0], &p.totals.citiesHeld[1], &p.totals.gangsAlive[0],
                      &p.totals.gangsAlive[1]};
  for (size_t k = 0; k < 5; ++k) {
    std::optional<int64_t> v = Decimal(f[k], 0, kMaxCount);
    if (!v) return bad("damaged: bad totals line");
    *into[k] = static_cast<int32_t>(*v);
  }

  for (; i + 1 < l.size(); ++i) {
    std::optional<std::string_view> news = After(l[i], "news");
    if (!news || news->size() > kMaxLeagueNews) return bad("damaged: bad news line");
    if (p.news.size() >= static_cast<size_t>(kLeagueNewsLines)) return bad("damaged: too much news");
    p.news.emplace_back(*news);
  }
  return DecodedPacket{p, {}};
}

std::string ForeignReason(const LeagueSettings& settings, const LeaguePacket& p) {
  if (p.league != settings.leagueNumber)
    return "foreign: league " + std::to_string(p.league) + ", not ours (" + std::to_string(settings.leagueNumber) + ")";
  if (!settings.Board(p.board)) return "foreign: board " + std::to_string(p.board) + " is no member";
  if (p.board == settings.boardNumber) return "foreign: sent as this board";
  return {};
}

std::string LeaguePacketName(int league, int board, uint32_t sequence) {
  return "gl" + std::to_string(league) + "-" + std::to_string(board) + "-" + std::to_string(sequence) + ".lgp";
}

std::optional<PacketName> ParseLeaguePacketName(std::string_view name) {
  if (name.size() < 11 || name.compare(0, 2, "gl") != 0 || name.substr(name.size() - 4) != ".lgp") return std::nullopt;
  std::string_view body = name.substr(2, name.size() - 6);
  size_t a = body.find('-');
  size_t b = a == std::string_view::npos ? a : body.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  std::optional<int64_t> league = Decimal(body.substr(0, a), 1, kMaxLeagueNumber);
  std::optional<int64_t> board = Decimal(body.substr(a + 1, b - a - 1), 1, kMaxBoardNumber);
  std::optional<int64_t> seq = Decimal(body.substr(b + 1), 1, UINT32_MAX);
  if (!league || !board || !seq) return std::nullopt;
  if (LeaguePacketName(static_cast<int>(*league), static_cast<int>(*board), static_cast<uint32_t>(*seq)) != name)
    return std::nullopt;  // signs, leading zeros and the like: not a name we write
  return PacketName{static_cast<int>(*league), static_cast<int>(*board), static_cast<uint32_t>(*seq)};
}

}  // namespace gravlok
