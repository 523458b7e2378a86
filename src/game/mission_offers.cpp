#include "game/mission_offers.h"

#include <cstdlib>
#include <list>
#include <optional>
#include <string>

#include "door/terminal.h"
#include "files/missions_store.h"
#include "game/game.h"
#include "game/missions.h"
#include "game/views.h"
#include "platform/exit.h"
#include "platform/number_text.h"

namespace gravlok {

namespace {

// The classic number for an index outside its table.
constexpr int kRangeError = 201;

bool IsEmptySlot(const CourierRecord& slot) { return slot.Level < kEmptyBelow; }

void MarkEmpty(CourierRecord& slot) {
  slot = CourierRecord{};
  slot.Level = kEmptySlotLevel;
}

// Level magnitudes by draw(1200): the upper bound of each band.
constexpr int kLevelBands[10] = {410, 570, 700, 800, 880, 960, 1040, 1100, 1160, 1200};

int16_t MagnitudeFor(int r) {
  int16_t magnitude = 1;
  while (magnitude < 10 && r >= kLevelBands[magnitude - 1]) ++magnitude;
  return magnitude;
}

// Offers of the player's side up to his level, and of either side up to 4.
bool Shown(int16_t level, int16_t alignmentLevel) {
  int magnitude = std::abs(level);
  if (magnitude > std::abs(alignmentLevel)) return false;
  bool sameSide = (level >= 0) == (alignmentLevel >= 0);
  return sameSide || magnitude <= 4;
}

}  // namespace

CityOfferEntry& OffersOf(Game& g, int16_t city) {
  if (city < 1 || city > kCityCount) RunTimeError(kRangeError);
  return g.CityOffers[static_cast<size_t>(city - 1)];
}

void ClearCityOffers(Game& g) {
  for (CityOfferEntry& entry : g.CityOffers) entry.Generated = 0;
}

int16_t CityDistance(int16_t a, int16_t b) {
  int rows = std::abs((a - 1) / kGridSide - (b - 1) / kGridSide);
  int columns = std::abs((a - 1) % kGridSide - (b - 1) % kGridSide);
  return static_cast<int16_t>(rows + columns);
}

void GenerateCityOffers(Game& g) {
  int n = g.Sys.random.Draw(6) + 5;
  for (int i = 0; i < n; ++i) {
    int16_t magnitude = MagnitudeFor(g.Sys.random.Draw(1200));
    bool positive = g.Sys.random.Draw(1013) % 2 == 0;
    MakeOffer(g, g.CurrentPlayer.City, positive ? magnitude : static_cast<int16_t>(-magnitude));
  }
}

void MakeOffer(Game& g, int16_t city, int16_t level) {
  int c = std::abs(level);
  int allowance;
  if (c == 9) {
    allowance = g.Sys.random.Draw(4) + 6;
    c = 8;
  } else if (c == 10) {
    allowance = g.Sys.random.Draw(4) + 2;
    c = 8;
  } else {
    allowance = g.Sys.random.Draw(6) + 2 * ((c - 1) / 2) + 2;
  }
  int minimum = 4 * (c - 1) + 1;
  int16_t destination;
  int16_t d;
  do {
    destination = static_cast<int16_t>(g.Sys.random.Draw(kCityCount) + 1);
    d = CityDistance(city, destination);
  } while (d < minimum || d > minimum + 12);
  CourierRecord offer;
  offer.Level = level;
  offer.Distance = d;
  offer.Destination = destination;
  offer.TurnsRemaining = static_cast<int16_t>(d + allowance);
  offer.TurnsAllowed = offer.TurnsRemaining;
  AddCityOffer(g, city, offer);
}

void AddCityOffer(Game& g, int16_t city, const CourierRecord& offer) {
  CityOfferEntry& entry = OffersOf(g, city);
  if (entry.Generated == 0) {
    entry.Generated = 1;
    if (!entry.Slots) entry.Slots = std::make_unique<OfferSlots>();
    for (CourierRecord& slot : *entry.Slots) MarkEmpty(slot);
  }
  for (CourierRecord& slot : *entry.Slots) {
    if (IsEmptySlot(slot)) {
      slot = offer;
      return;
    }
  }
}

void InquireMissions(Game& g, int16_t city) {
  PlayerRecord& p = g.CurrentPlayer;
  if (p.MissionCount >= p.EighteenWheelers) {
    WriteLine(g, "You don't have any empty 18-wheelers");
    return;
  }
  CityOfferEntry& entry = OffersOf(g, city);
  if (entry.Generated == 0) GenerateCityOffers(g);
  int16_t alignmentLevel = AlignmentLevel(p.Alignment);

  std::list<CourierRecord> shown;
  std::list<CourierRecord> heldBack;
  if (entry.Slots) {
    for (const CourierRecord& slot : *entry.Slots) {
      if (IsEmptySlot(slot)) continue;
      (Shown(slot.Level, alignmentLevel) ? shown : heldBack).push_back(slot);
    }
  }

  if (shown.empty()) {
    WriteLine(g, "The city is empty");
  } else {
    NewLine(g);
    WriteLine(g, "  Courier Missions Available in this City");
    WriteText(g, " [#]");
    WriteMissionHeader(g);
    int k = 1;
    for (const CourierRecord& offer : shown) {
      WriteText(g, RightAligned(k++, 3) + " ");
      WriteMissionLine(g, offer);
    }
    NewLine(g);
    WriteText(g, "Enter mission number to pickup [none] ");
    std::optional<int16_t> answer = ParseNumber(ReadInput(g, true));
    int choice = answer ? *answer : -1;
    // What is not taken goes in front of the held-back offers, so the
    // untaken shown ones end up reversed ahead of them.
    k = 1;
    for (const CourierRecord& offer : shown) {
      if (k++ == choice) {
        g.CarriedMissions.push_front(offer);
        ++p.MissionCount;
      } else {
        heldBack.push_front(offer);
      }
    }
  }

  if (!entry.Slots) return;  // a city that never got an offer has nothing to keep
  auto next = heldBack.begin();
  for (CourierRecord& slot : *entry.Slots) {
    if (next != heldBack.end()) {
      slot = *next++;
    } else {
      MarkEmpty(slot);
    }
  }
}

void WriteMissionHeader(Game& g) { WriteLine(g, " [Level]  [Dest] [Turns] [Range] [Value]"); }

void WriteMissionLine(Game& g, const CourierRecord& mission) {
  const char* mark = AlignmentMark(mission.Level);
  int magnitude = std::abs(mission.Level);
  for (int i = 1; i <= 10; ++i) WriteText(g, i <= magnitude ? mark : ".");
  WriteText(g, RightAligned(mission.Destination, 5) + "  ");
  WriteText(g, RightAligned(mission.TurnsRemaining, 5) + "    ");
  // From where the player stands now, so the range shrinks on the way.
  int distance = CityDistance(g.CurrentPlayer.City, mission.Destination);
  for (int i = 1; i <= 5; ++i) WriteText(g, 8 * i < distance ? "*" : ".");
  WriteText(g, "  $");
  int16_t value = mission.TurnsRemaining < 0 ? LateCharge(mission) : MissionValue(mission);
  WriteLine(g, RightAligned(value, 5));
}

}  // namespace gravlok
