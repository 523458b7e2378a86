#include "sysop/gangs.h"

#include <array>
#include <set>
#include <stdexcept>
#include <string>

#include "files/map_file.h"
#include "sysop/map_maker.h"

namespace gravlok {

namespace {

static_assert(kScouts.count + kBands.count + kWarParties.count == kGangsPerSide);
static_assert(2 * kGangsPerSide <= kMaxGangs);

constexpr std::array<const char*, kGangsPerSide> kRangerPlaces = {
    "the North Road", "Copper Creek",   "the Iron Ford", "Ash Hollow",     "the Long Valley",
    "Pine Ridge",     "the Old Dam",    "Red Mesa",      "the Dry Lakes",  "Cold Springs",
    "the High Pass",  "Stone Bridge",   "Eagle Butte",   "the Last Fort",  "Black Canyon",
    "the River Gate", "Wolf Creek",     "the Burned Mill", "Silver Gap",   "the Lone Tower",
};
constexpr std::array<const char*, kGangsPerSide> kNomadPlaces = {
    "the Salt Flats",  "the Glass Desert", "Rust Town",      "the Dust Sea",      "the Broken Wheel",
    "the Ash Wastes",  "Scrap Hill",       "the Red Dunes",  "the Dead Mall",     "Bone Gulch",
    "the Tar Pits",    "the Empty Quarter", "Cinder Flats",  "the Black Highway", "Ghost Junction",
    "the Sand Ring",   "Iron Graves",      "the Bitter Wells", "the Fallen Sky",  "Sulphur Pan",
};

struct Draft {
  std::string name;
  int strength;
  const StrengthBand* band;
};

std::vector<Draft> DraftSide(const char* prefix, const std::array<const char*, kGangsPerSide>& places, Random& rng) {
  std::vector<Draft> side;
  for (const StrengthBand* band : {&kScouts, &kBands, &kWarParties})
    for (int i = 0; i < band->count; ++i) side.push_back({"", band->low + rng.Draw(band->high - band->low + 1), band});
  // Shuffle so the strong gangs do not all sit in the last buckets.
  for (size_t i = side.size(); i > 1; --i) std::swap(side[i - 1], side[static_cast<size_t>(rng.Draw(static_cast<int>(i)))]);
  for (size_t i = 0; i < side.size(); ++i) side[i].name = std::string(prefix) + places[i];
  return side;
}

int PickCity(const StrengthBand& band, std::set<int>& taken, Random& rng) {
  for (int tries = 0; tries < 100000; ++tries) {
    int city = rng.Draw(kCityCount) + 1;
    int d = GridDistance(1, city);
    if (d < band.minStartDistance || d > band.maxStartDistance || taken.count(city)) continue;
    taken.insert(city);
    return city;
  }
  throw std::logic_error("no free city for a gang");
}

}  // namespace

std::vector<NpcRecord> MakeGangs(Random& rng) {
  std::vector<Draft> rangers = DraftSide("Rangers of ", kRangerPlaces, rng);
  std::vector<Draft> nomads = DraftSide("Nomads of ", kNomadPlaces, rng);
  std::vector<NpcRecord> gangs;
  std::set<int> taken;
  for (size_t i = 0; i < static_cast<size_t>(kGangsPerSide); ++i) {
    for (const auto& [draft, side] : {std::pair{&rangers[i], kRangerSide}, std::pair{&nomads[i], kNomadSide}}) {
      NpcRecord g;
      g.Name = draft->name;
      g.RecordNo = static_cast<int16_t>(gangs.size());
      g.Strength = static_cast<int16_t>(draft->strength);
      g.City = static_cast<int16_t>(PickCity(*draft->band, taken, rng));
      g.Side = side;
      gangs.push_back(g);
    }
  }
  return gangs;
}

}  // namespace gravlok
