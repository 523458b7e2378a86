// The Rangers and Nomads of a new world.
#pragma once

#include <vector>

#include "files/gang_file.h"
#include "platform/random.h"

namespace gravlok {

constexpr uint8_t kRangerSide = 1;  // the side of players with Alignment 0 or more
constexpr uint8_t kNomadSide = 0;
// Gangs of each side in a new world; the file holds both sides, interleaved.
constexpr int kGangsPerSide = 20;

// Strength bands, chosen against the fleet a new player starts with (10
// henchmen, 3 motorcycles, 1 car, 1 eighteen wheeler): he beats almost every
// scout, wins most fights with a band at some cost, and needs to build up
// before he takes on a war party. A gang that comes back from the dead has
// strength 20, the bottom of the bands.
struct StrengthBand {
  int count;  // gangs of each side in this band
  int low;
  int high;
  int minStartDistance;  // grid steps from city 1, where new players start
  int maxStartDistance;
};
constexpr StrengthBand kScouts{8, 6, 18, 4, 30};
constexpr StrengthBand kBands{7, 20, 45, 10, 60};
constexpr StrengthBand kWarParties{5, 60, 150, 35, 78};

// kGangsPerSide Rangers and as many Nomads, alternating in the file so each
// bucket of ten holds both sides; RecordNo = position; each in a city of its
// own, none near city 1; all alive.
std::vector<NpcRecord> MakeGangs(Random& rng);

}  // namespace gravlok
