// Fills a world made by `gravlok-sysop init` as the game fills it, a record
// at a time through the game's own record operations: each player enrolled
// at the end of player.dat and parked in a city, as a visit's end parks
// him; each message posted at the end of smallmsg.msg. For the benchmarks.
//
//   gravlok-fill DIR players N        players "Bench Player 0" .. N-1
//   gravlok-fill DIR messages N       N messages, for players 20000 and up
//   gravlok-fill answer FILE -        on its terminal, answers every
//                                     Enter with FILE's bytes in one write,
//                                     until the line closes
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/file_names.h"
#include "files/message_file.h"
#include "files/occupants.h"
#include "files/map_file.h"
#include "files/join_file.h"
#include "files/player_file.h"
#include "platform/exit.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/random.h"

using namespace gravlok;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: gravlok-fill DIR players|messages N\n");
  return 2;
}

}  // namespace

// The reference for a command's round trip: the very bytes it answers, sent
// back on Enter by a program that does nothing else.
int Answer(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return 1;
  std::string bytes;
  char buf[65536];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, got);
  std::fclose(f);
  termios t{};
  if (::tcgetattr(0, &t) == 0) {
    cfmakeraw(&t);
    ::tcsetattr(0, TCSANOW, &t);
  }
  if (::write(1, "ready\r\n", 7) != 7) return 1;
  for (char c = 0; ::read(0, &c, 1) == 1;) {
    if (c != '\r') continue;
    for (size_t at = 0; at < bytes.size();) {
      ssize_t put = ::write(1, bytes.data() + at, bytes.size() - at);
      if (put <= 0) return 1;
      at += static_cast<size_t>(put);
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  if (std::strcmp(argv[1], "answer") == 0) return Answer(argv[2]);
  const std::string what = argv[2];
  const long n = std::strtol(argv[3], nullptr, 10);
  if (n < 0) return Usage();
  FileCalls calls;
  PosixFileSystem files(argv[1], calls);
  try {
    if (what == "players") {
      auto players = files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
      auto map = files.OpenRecords(kMapFileName, kCityRecordSize);
      auto join = files.OpenRecords(kJoinFileName, kJoinRecordSize);
      FixedRandom random;
      random.Seed(7);
      const int32_t first = players->RecordCount();
      for (long k = 0; k < n; ++k) {
        PlayerRecord p;
        p.Name = "Bench Player " + std::to_string(k);
        p.Alias = "Bench " + std::to_string(k);
        SetNewPlayerDefaults(p, Date{2000, 1, 1}, 100, random);
        p.PlayerNo = static_cast<int16_t>(first + k);
        p.Money = static_cast<int32_t>(1000 + (k * 7919) % 100000);
        p.City = static_cast<int16_t>(1 + (k * 37) % kCityCount);
        WritePlayer(*players, p);
        AddOccupant(*map, *join, p.City, p.PlayerNo);
      }
    } else if (what == "messages") {
      auto messages = files.OpenRecords(kMessageFileName, kMessageRecordSize);
      for (long k = 0; k < n; ++k) {
        int16_t to = static_cast<int16_t>(20000 + k % 50);  // nobody the benchmarks log in as
        PostMessage(*messages, Date{2026, 12, static_cast<int16_t>(1 + k % 28)}, to, 2,
                    "Player 2 destroyed " + std::to_string(k % 97) + " Henchman defending you!");
      }
    } else {
      return Usage();
    }
  } catch (const ProgramExit& e) {
    std::fprintf(stderr, "gravlok-fill: %s %s\n", e.localMessage.c_str(), e.detail.c_str());
    return 1;
  }
  return 0;
}
