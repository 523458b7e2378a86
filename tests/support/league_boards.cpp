#include "support/league_boards.h"

#include <filesystem>
#include <fstream>

namespace gravlok::testing {

namespace {
const char* kNames[] = {"Rusty Anchor", "Night Owl", "Far Side", "Fourth Wall"};
}

LeagueBoards::LeagueBoards(const std::vector<std::string>& addresses) {
  for (size_t i = 0; i < addresses.size(); ++i) {
    auto b = std::make_unique<LeagueBoardDirs>();
    b->number = static_cast<int>(i + 1);
    b->address = addresses[i];
    b->name = kNames[i % 4];
    std::filesystem::create_directories(b->Outbound());
    std::filesystem::create_directories(b->Inbound());
    boards_.push_back(std::move(b));
  }
  for (auto& b : boards_) {
    SmallWorld w;
    for (PlayerRecord& p : w.players)
      if (p.PlayerNo != -1) p.Alias += std::to_string(b->number);
    w.WriteTo(b->game);
    std::ofstream(b->game.File("gravlok-league.cfg")) << SettingsText(b->number);
  }
}

std::string LeagueBoards::SettingsText(int n) const {
  std::string t = "league = 7 Test League\nboard = " + std::to_string(n) + "\ncoordinator = 1\n";
  for (const auto& b : boards_) t += "board." + std::to_string(b->number) + " = " + b->address + " " + b->name + "\n";
  const LeagueBoardDirs& self = *boards_[static_cast<size_t>(n) - 1];
  t += "outbound = " + self.Outbound() + "\ninbound = " + self.Inbound() + "\n";
  return t;
}

}  // namespace gravlok::testing
