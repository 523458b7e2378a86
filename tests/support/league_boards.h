// Boards of one league for the league tests: each a small world in a game
// directory of its own, with its mailer's outbound and inbound beside it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/rig.h"
#include "support/small_world.h"

namespace gravlok::testing {

struct LeagueBoardDirs {
  int number = 0;
  std::string address;  // zone:net/node
  std::string name;
  TempDir game;
  TempDir mailer;  // outb/ and inb/ in it
  std::string Outbound() const { return mailer.path() + "/outb"; }
  std::string Inbound() const { return mailer.path() + "/inb"; }
};

// Boards 1.. of league 7, board n's players named Ann<n>, Bob<n>, Cat<n> and
// Dan<n> (Cat destroyed by the Rangers, the Nomads dead). extra lines go
// into every board's league file.
class LeagueBoards {
 public:
  explicit LeagueBoards(const std::vector<std::string>& addresses);
  LeagueBoardDirs& Board(int n) { return *boards_[static_cast<size_t>(n) - 1]; }
  size_t Count() const { return boards_.size(); }
  // The league file board n has.
  std::string SettingsText(int n) const;

 private:
  std::vector<std::unique_ptr<LeagueBoardDirs>> boards_;
};

}  // namespace gravlok::testing
