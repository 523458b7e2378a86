#include "game/move.h"

#include <optional>

#include "door/terminal.h"
#include "game/city_defence.h"
#include "game/game.h"
#include "game/views.h"

namespace gravlok {

void MoveCommand(Game& g) {
  NewLine(g);
  WriteLine(g, "[ Move ]");
  if (g.CurrentPlayer.TurnsLeft < 1) {
    WriteLine(g, "Not enough turns left");
    return;
  }
  ShowCityHeader(g, g.CurrentCity);
  WriteText(g, "Which city [None]? ");
  std::optional<int16_t> target = ParseNumber(ReadInput(g, true));
  NewLine(g);
  if (!target) return;
  const CityRecord& c = g.CurrentCity;
  bool road = *target != -1 && (*target == c.RoadA || *target == c.RoadB || *target == c.RoadC || *target == c.RoadD);
  if (road) {
    EnterCity(g, *target);
  } else {
    WriteLine(g, "Are you seeing things? No roads lead there!");
  }
}

}  // namespace gravlok
