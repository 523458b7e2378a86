// The settings of a league of boards, gravlok-league.cfg in the game
// directory. Only a world that has the file (and a sound one) is in a league:
//
//   # gravlok-league.cfg
//   league = 7 Wasteland League      # the league's number, then its name
//   board = 2                        # which of the boards below this one is
//   board.1 = 2:250/10 Rusty Anchor  # number = FTN address, then the name
//   board.2 = 2:250/20 Night Owl
//   board.3 = 2:250/30 Far Side
//   coordinator = 1                  # the board that runs the league
//   outbound = /var/spool/ftn/outb   # the mailer's outbound (BSO), own zone
//   inbound = /var/spool/ftn/inb     # where the mailer puts what it receives
//
// One "key = value" a line; "#" starts a comment; keys are not case
// sensitive; every key may appear once. Anything else makes the whole file
// invalid, and the world then plays as one outside any league.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravlok {

inline constexpr const char* kLeagueSettingsFile = "gravlok-league.cfg";
inline constexpr int kMaxLeagueNumber = 65535;
inline constexpr int kMaxBoardNumber = 999;
inline constexpr int kMaxLeagueBoards = 32;
inline constexpr size_t kMaxLeagueNameLength = 40;

// zone:net/node; points are not taken, a board is a node.
struct FtnAddress {
  int zone = 0, net = 0, node = 0;
  std::string Text() const;
  bool operator==(const FtnAddress&) const = default;
};

std::optional<FtnAddress> ParseFtnAddress(std::string_view s);

struct LeagueBoard {
  int number = 0;
  std::string name;
  FtnAddress address;
  bool operator==(const LeagueBoard&) const = default;
};

struct LeagueSettings {
  int leagueNumber = 0;
  std::string leagueName;
  int boardNumber = 0;  // this board
  std::vector<LeagueBoard> boards;  // in the order of their numbers
  int coordinator = 0;
  std::string outbound, inbound;

  // The member of that number, or null.
  const LeagueBoard* Board(int number) const;
  const LeagueBoard& Self() const { return *Board(boardNumber); }
  bool operator==(const LeagueSettings&) const = default;
};

// The settings a file's text says, or nothing when it is malformed; then
// *error (when given) names the line and the fault.
std::optional<LeagueSettings> ParseLeagueSettings(std::string_view text, std::string* error = nullptr);
// Every fault of a file's text, each as *error would name it, in the order
// of the lines; none for a sound file.
std::vector<std::string> LeagueSettingsFaults(std::string_view text);

}  // namespace gravlok
