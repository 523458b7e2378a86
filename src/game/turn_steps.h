// What the world does for every turn a player uses: his carried missions
// age and may be delivered, then a fifth of the gangs act.
#pragma once

#include <functional>

namespace gravlok {

struct Game;

void MissionStep(Game& g);
void GangStep(Game& g);

// The steps the command loop and the goto walk run, replaceable in tests.
struct TurnSteps {
  std::function<void(Game&)> MissionStep = gravlok::MissionStep;
  std::function<void(Game&)> GangStep = gravlok::GangStep;
};

}  // namespace gravlok
