// A league's standings: what this board keeps of the others' latest packets
// (gravlok-league.dat, the league's own file, never a game file), this
// board's own report from its game files, and the table of them all.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/player_file.h"
#include "league/packet.h"
#include "league/settings.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace gravlok {

inline constexpr const char* kLeagueStateFile = "gravlok-league.dat";
inline constexpr const char* kLeagueBulletinFile = "GRAVLOK.LGE";

// The latest sound packet of each other board, by board number.
struct LeagueState {
  std::map<int, LeaguePacket> boards;
  bool operator==(const LeagueState&) const = default;
};

std::string EncodeLeagueState(const LeagueState& s);
// Nothing when the text is damaged (each packet in it keeps its checksum).
std::optional<LeagueState> DecodeLeagueState(std::string_view text, std::string* error = nullptr);

enum class ApplyOutcome { kApplied, kStale };
// Takes p when its sequence number is past the one kept for its board: a
// replayed, late or out-of-order packet changes nothing.
ApplyOutcome ApplyLeaguePacket(LeagueState& s, const LeaguePacket& p);

// This board as a packet would tell it: the best kLeaguePlayers players by
// PlayerScore (current, when given, as he stands now), and the totals.
// gangs may be null (a world without npc.dat). seen, when given, is handed
// each player record in use as the scan reads it (its bytes valid for the
// call), so a caller that needs more of them reads the file only once.
using PlayerSeen = std::function<void(const uint8_t* data, const PlayerStanding& standing)>;
LeaguePacket ReportBoard(RecordFile& players, RecordFile& map, RecordFile* gangs, const PlayerRecord* current,
                         const PlayerSeen& seen = {});

// The league settings of the world the files are in, when it has a sound
// gravlok-league.cfg.
std::optional<LeagueSettings> LoadLeagueSettings(FileSystem& files, std::string* error = nullptr);
// The kept standings; empty when there is no state file yet, nothing when it
// is damaged.
std::optional<LeagueState> LoadLeagueState(FileSystem& files, std::string* error = nullptr);

struct LeagueNewsLine {
  const LeagueBoard* board;  // into the settings given
  std::string text;
};
// The latest news of the other member boards, from the packets kept: the
// newest packets first (by date; boards of one day by number), each
// packet's lines in the order its board told them, at most
// kLeagueNewsLines in all.
std::vector<LeagueNewsLine> LeagueNews(const LeagueSettings& settings, const LeagueState& state);

// The standings table, one string a line: every board's players ranked
// together, then each board's totals, then the latest news of the other
// boards (when any told some). own is this board's report.
std::vector<std::string> LeagueTable(const LeagueSettings& settings, const LeagueState& state, const LeaguePacket& own);

}  // namespace gravlok
