#include "league/standings.h"

#include <algorithm>

#include "files/gang_file.h"
#include "files/map_file.h"
#include "files/record_window.h"
#include "score/scoreboard.h"

namespace gravlok {

namespace {

constexpr const char* kStateMagic = "GRAVLOK-LEAGUE-STATE 1";

std::string Column(std::string s, size_t width) {
  if (s.size() > width) s.resize(width);
  return s + std::string(width - s.size(), ' ');
}

std::string Right(long long v, size_t width) {
  std::string s = std::to_string(v);
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string DateText(const LeagueDate& d) {
  auto two = [](int v) { return std::string(v < 10 ? "0" : "").append(std::to_string(v)); };
  return std::to_string(d.year) + "-" + two(d.month) + "-" + two(d.day);
}

bool Later(const LeagueDate& a, const LeagueDate& b) {
  if (a.year != b.year) return a.year > b.year;
  return a.month != b.month ? a.month > b.month : a.day > b.day;
}

// A news line after its board's name, cut at blanks to the 79 columns a
// caller's screen takes without wrapping; the rest goes on under it.
void AddNewsLine(std::vector<std::string>& t, const std::string& board, std::string_view news) {
  constexpr size_t kIndent = 23, kWidth = 79 - kIndent;
  std::string lead = std::string(" ").append(Column(board, 20)) + "  ";
  while (news.size() > kWidth) {
    size_t cut = news.rfind(' ', kWidth);
    if (cut == std::string_view::npos || cut == 0) cut = kWidth;
    t.push_back(lead + std::string(news.substr(0, cut)));
    news.remove_prefix(cut);
    while (!news.empty() && news.front() == ' ') news.remove_prefix(1);
    lead = std::string(kIndent, ' ');
  }
  t.push_back(lead + std::string(news));
}

}  // namespace

std::string EncodeLeagueState(const LeagueState& s) {
  std::string t = std::string(kStateMagic) + "\n";
  for (const auto& [board, packet] : s.boards) {
    std::string text = EncodeLeaguePacket(packet);
    t += "packet " + std::to_string(text.size()) + "\n" + text;
  }
  return t;
}

std::optional<LeagueState> DecodeLeagueState(std::string_view text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<LeagueState> {
    if (error) *error = std::string(kLeagueStateFile) + ": " + why;
    return std::nullopt;
  };
  std::string_view magic = std::string_view(kStateMagic);
  if (text.size() <= magic.size() || text.substr(0, magic.size()) != magic || text[magic.size()] != '\n')
    return fail("not a league state file");
  LeagueState s;
  size_t at = magic.size() + 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos || text.compare(at, 7, "packet ") != 0) return fail("damaged");
    std::string_view count = text.substr(at + 7, end - at - 7);
    if (count.empty() || count.size() > 5 || count.find_first_not_of("0123456789") != std::string_view::npos)
      return fail("damaged");
    size_t bytes = std::stoul(std::string(count));
    at = end + 1;
    if (bytes > kMaxLeaguePacketBytes || bytes > text.size() - at) return fail("damaged");
    DecodedPacket d = DecodeLeaguePacket(text.substr(at, bytes));
    if (!d.packet) return fail(d.error);
    if (!s.boards.emplace(d.packet->board, *d.packet).second) return fail("damaged: a board twice");
    at += bytes;
  }
  return s;
}

ApplyOutcome ApplyLeaguePacket(LeagueState& s, const LeaguePacket& p) {
  auto it = s.boards.find(p.board);
  if (it != s.boards.end() && it->second.sequence >= p.sequence) return ApplyOutcome::kStale;
  s.boards[p.board] = p;
  return ApplyOutcome::kApplied;
}

LeaguePacket ReportBoard(RecordFile& players, RecordFile& map, RecordFile* gangs, const PlayerRecord* current,
                         const PlayerSeen& seen) {
  LeaguePacket r;
  // A ranked player as the scan found him; only the players sent get
  // their alias as a string.
  struct Ranked {
    int32_t score;
    int32_t order;
    bool good;  // Alignment 0 or more
    bool alive;
    bool isCurrent;
    uint8_t aliasLength;
    char alias[kPlayerNameLength];
  };
  // The best kLeaguePlayers so far, the worst of them first (a heap), so a
  // large world keeps no more than the players sent. As the scoreboard
  // ranks them: among equal scores the player read later ranks higher.
  auto better = [](const Ranked& a, const Ranked& b) { return a.score != b.score ? a.score > b.score : a.order > b.order; };
  std::vector<Ranked> ranked;
  ranked.reserve(static_cast<size_t>(kLeaguePlayers));
  // The side of each player number's holder (the last record naming it):
  // 0 for none, 1 alignment 0 or more, 2 below.
  std::vector<uint8_t> sideOf(size_t{1} << 16, 0);
  auto sideAt = [&](int16_t playerNo) -> uint8_t& { return sideOf[static_cast<uint16_t>(playerNo)]; };
  const int32_t records = players.RecordCount();
  // A block of records at a time, not a read per player; only the fields
  // ranked are looked at.
  RecordWindow window(players, records);
  for (int32_t n = 0; n < records; ++n) {
    const uint8_t* data = window.Record(n);
    PlayerStanding p = PeekStanding(data);
    if (p.key.PlayerNo == -1) continue;
    if (seen) seen(data, p);
    const bool isCurrent = current && p.key.PlayerNo == current->PlayerNo;
    if (isCurrent) p = StandingOf(*current);
    sideAt(p.key.PlayerNo) = p.Alignment >= 0 ? 1 : 2;
    ++r.totals.players;
    Ranked e{PlayerScore(p), n, p.Alignment >= 0, p.Destroyed == 'N', isCurrent, 0, {}};
    const bool full = ranked.size() == static_cast<size_t>(kLeaguePlayers);
    if (full && !better(e, ranked.front())) continue;
    if (!isCurrent) {
      e.aliasLength = static_cast<uint8_t>(p.key.Alias.size());
      std::copy_n(p.key.Alias.data(), e.aliasLength, e.alias);
    }
    if (full) {
      std::pop_heap(ranked.begin(), ranked.end(), better);
      ranked.back() = e;
    } else {
      ranked.push_back(e);
    }
    std::push_heap(ranked.begin(), ranked.end(), better);
  }
  std::sort_heap(ranked.begin(), ranked.end(), better);
  const size_t sent = ranked.size();
  for (size_t i = 0; i < sent; ++i) {
    const Ranked& e = ranked[i];
    r.players.push_back(LeaguePlayer{e.isCurrent ? current->Alias : std::string(e.alias, e.aliasLength), e.score,
                                     e.good ? '>' : '<', e.alive});
  }

  const int32_t cities = map.RecordCount();
  RecordWindow cityWindow(map, cities);
  for (int32_t n = 0; n < cities; ++n) {
    CityRecord c = DecodeCity(cityWindow.Record(n));
    if (c.Defender < 0 || sideAt(c.Defender) == 0) continue;
    ++r.totals.citiesHeld[sideAt(c.Defender) == 1 ? 0 : 1];
  }
  if (gangs) {
    const int32_t count = gangs->RecordCount();
    for (int32_t n = 0; n < count; ++n) {
      NpcRecord g = DecodeNpc(gangs->Read(n));
      if (g.Strength > 0) ++r.totals.gangsAlive[g.Side == 1 ? 0 : 1];
    }
  }
  return r;
}

std::optional<LeagueSettings> LoadLeagueSettings(FileSystem& files, std::string* error) {
  std::optional<std::string> text = files.TryReadAll(kLeagueSettingsFile);
  if (!text) {
    if (error) *error = std::string(kLeagueSettingsFile) + ": missing or not a regular file";
    return std::nullopt;
  }
  std::optional<LeagueSettings> s = ParseLeagueSettings(*text, error);
  if (!s && error) *error = std::string(kLeagueSettingsFile) + ": " + *error;
  return s;
}

std::optional<LeagueState> LoadLeagueState(FileSystem& files, std::string* error) {
  if (!files.Exists(kLeagueStateFile)) return LeagueState{};
  std::optional<std::string> text = files.TryReadAll(kLeagueStateFile);
  if (!text) {
    if (error) *error = std::string(kLeagueStateFile) + ": cannot be read";
    return std::nullopt;
  }
  return DecodeLeagueState(*text, error);
}

std::vector<std::string> LeagueTable(const LeagueSettings& settings, const LeagueState& state, const LeaguePacket& own) {
  struct Row {
    const LeaguePlayer* player;
    const LeagueBoard* board;
    size_t place;  // on its own board
  };
  std::vector<Row> rows;
  std::vector<std::pair<const LeagueBoard*, const LeaguePacket*>> boards;
  for (const LeagueBoard& b : settings.boards) {
    const LeaguePacket* p = nullptr;
    if (b.number == settings.boardNumber) {
      p = &own;
    } else if (auto it = state.boards.find(b.number); it != state.boards.end()) {
      p = &it->second;
    }
    boards.emplace_back(&b, p);
    if (!p) continue;
    for (size_t i = 0; i < p->players.size(); ++i) rows.push_back(Row{&p->players[i], &b, i});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.player->score != b.player->score) return a.player->score > b.player->score;
    return a.board->number != b.board->number ? a.board->number < b.board->number : a.place < b.place;
  });

  std::vector<std::string> t;
  t.push_back("");
  t.push_back("(-=) " + settings.leagueName + " - league standings (=-)");
  t.push_back("");
  t.push_back(" Rank  Player                          Board                    Score  Side");
  t.push_back("====== ==============================  ====================  ========  ====");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    std::string score = r.player->alive ? Right(r.player->score, 8) : "    Dead";
    t.push_back(Right(static_cast<long long>(i + 1), 5) + "  " + Column(r.player->alias, 30) + "  " +
                Column(r.board->name, 20) + "  " + score + "    " + std::string(1, r.player->side));
  }
  t.push_back("");
  t.push_back(" Board                 Players  Cities >  <   Gangs >  <   As of");
  for (const auto& [b, p] : boards) {
    std::string line = std::string(" ").append(Column(b->name, 20)) + " ";
    if (!p) {
      t.push_back(line + "no standings received yet");
      continue;
    }
    const BoardTotals& x = p->totals;
    line += Right(x.players, 8) + "  " + Right(x.citiesHeld[0], 7) + Right(x.citiesHeld[1], 4) + "  " +
            Right(x.gangsAlive[0], 6) + Right(x.gangsAlive[1], 4) + "   ";
    line += b->number == settings.boardNumber ? std::string("now") : DateText(p->date) + " #" + std::to_string(p->sequence);
    t.push_back(line);
  }

  std::vector<LeagueNewsLine> news = LeagueNews(settings, state);
  if (!news.empty()) {
    t.push_back("");
    t.push_back(" Board                 Latest news");
    for (const LeagueNewsLine& n : news) AddNewsLine(t, n.board->name, n.text);
  }
  return t;
}

std::vector<LeagueNewsLine> LeagueNews(const LeagueSettings& settings, const LeagueState& state) {
  std::vector<std::pair<const LeagueBoard*, const LeaguePacket*>> packets;
  for (const LeagueBoard& b : settings.boards) {
    if (b.number == settings.boardNumber) continue;
    if (auto it = state.boards.find(b.number); it != state.boards.end()) packets.emplace_back(&b, &it->second);
  }
  // Sequence numbers count each board's own packets, so only the dates
  // compare across boards; a day's packets stay in the boards' order.
  std::stable_sort(packets.begin(), packets.end(),
                   [](const auto& a, const auto& b) { return Later(a.second->date, b.second->date); });
  std::vector<LeagueNewsLine> news;
  for (const auto& [board, packet] : packets)
    for (const std::string& line : packet->news) {
      if (news.size() == static_cast<size_t>(kLeagueNewsLines)) return news;
      news.push_back(LeagueNewsLine{board, line});
    }
  return news;
}

}  // namespace gravlok
