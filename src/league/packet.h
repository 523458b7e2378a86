// What one board of a league tells the others each night: a small text
// packet, sent as a file attach by the boards' mailer.
//
//   GRAVLOK-LEAGUE 1
//   league 7
//   board 2
//   seq 15
//   date 2026-12-23
//   player 10450 > A Ann              score, side (> or <), A alive or D destroyed, alias
//   totals 12 40 31 8 9               players; cities held by > and <; gangs alive of > and <
//   news Bob was destroyed by Ann
//   crc 1A2B3C4D                      CRC-32 of every byte before this line
//
// Lines end in "\n"; the order is as above, players best first. A reader
// takes only this exact shape and refuses anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "league/settings.h"

namespace gravlok {

inline constexpr int kLeaguePacketVersion = 1;
inline constexpr int kLeaguePlayers = 25;
inline constexpr int kLeagueNewsLines = 20;
inline constexpr size_t kMaxLeagueAlias = 30;
inline constexpr size_t kMaxLeagueNews = 80;
// Well past the biggest packet the format allows.
inline constexpr size_t kMaxLeaguePacketBytes = 8 * 1024;

uint32_t Crc32(std::string_view bytes);

struct LeaguePlayer {
  std::string alias;
  int32_t score = 0;
  char side = '>';  // '>' alignment 0 or more, '<' below
  bool alive = true;
  bool operator==(const LeaguePlayer&) const = default;
};

struct BoardTotals {
  int32_t players = 0;
  int32_t citiesHeld[2] = {0, 0};  // by '>' and by '<'
  int32_t gangsAlive[2] = {0, 0};
  bool operator==(const BoardTotals&) const = default;
};

struct LeagueDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const LeagueDate&) const = default;
};

struct LeaguePacket {
  int league = 0;
  int board = 0;
  uint32_t sequence = 0;
  LeagueDate date;
  std::vector<LeaguePlayer> players;  // best first, at most kLeaguePlayers
  BoardTotals totals;
  std::vector<std::string> news;  // at most kLeagueNewsLines
  bool operator==(const LeaguePacket&) const = default;
};

// The packet's text, checksum last. Aliases and news are cut to their
// lengths and anything unprintable in them becomes '?'.
std::string EncodeLeaguePacket(const LeaguePacket& p);

struct DecodedPacket {
  std::optional<LeaguePacket> packet;
  std::string error;  // why not, when packet is empty
};

// The packet a text is, or why it is none: damaged (checksum, shape, a
// field out of range) or another version.
DecodedPacket DecodeLeaguePacket(std::string_view text);

// Why a sound packet is not for this board's league, or empty when it is:
// another league, a sender who is no member, or this board itself.
std::string ForeignReason(const LeagueSettings& settings, const LeaguePacket& p);

// The packet's file name, unique per league, board and sequence, of
// letters, digits, '-' and '.' only: gl7-2-15.lgp.
std::string LeaguePacketName(int league, int board, uint32_t sequence);
// The league, board and sequence a packet's file name says, when it is one.
struct PacketName {
  int league = 0, board = 0;
  uint32_t sequence = 0;
};
std::optional<PacketName> ParseLeaguePacketName(std::string_view name);

}  // namespace gravlok
