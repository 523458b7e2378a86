// Checks on the game files that fights and occupations must keep.
#pragma once

#include <gtest/gtest.h>

#include "files/player_file.h"
#include "support/rig.h"

namespace gravlok::testing {

// For every player in player.dat, his three deployed totals equal the sums
// of the defence forces of the cities on the map whose Defender he is.
// inMemory, when given, stands in for that player's record on disk (the
// caller's record reaches the file only at shutdown).
::testing::AssertionResult DeployedTotalsMatchMap(const VisitRig& rig, const PlayerRecord* inMemory = nullptr);

}  // namespace gravlok::testing
