// What a check of a whole world costs: a world of 10,000 players, every one
// parked, one in six defending a city, each carrying two missions, read
// from the files and checked, as the door would at start-up.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/files.h"

namespace {

using namespace gravlok;

constexpr int kPlayers = 10000;

template <typename Record, typename Encode>
void Append(std::vector<uint8_t>& to, const Record& r, Encode encode) {
  std::vector<uint8_t> bytes = encode(r);
  to.insert(to.end(), bytes.begin(), bytes.end());
}

void Put(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + name);
}

// Player n is parked by link n + 1 in city n mod 1600 + 1; players 0 to
// 1599 defend their own city; player n's missions are records 2n + 2 -> 2n + 1.
void WriteBigWorld(const std::string& dir) {
  std::vector<CityRecord> cities(kCityCount);
  for (int n = 1; n <= kCityCount; ++n) cities[static_cast<size_t>(n) - 1].CityNo = static_cast<int16_t>(n);
  std::vector<uint8_t> players, links = EncodeJoinHeader({static_cast<int16_t>(kPlayers), 0}), couriers;
  CourierHeader ch;
  ch.LastRecord = static_cast<int16_t>(2 * kPlayers);
  couriers = EncodeCourierHeader(ch);
  for (int n = 0; n < kPlayers; ++n) {
    PlayerRecord p;
    p.PlayerNo = static_cast<int16_t>(n);
    p.Name = p.Alias = "Player " + std::to_string(n);
    p.City = static_cast<int16_t>(n % kCityCount + 1);
    p.Henchmen = 50;
    p.EighteenWheelers = 2;
    p.FirstMission = static_cast<int16_t>(2 * n + 2);
    p.MissionCount = 2;
    CityRecord& c = cities[static_cast<size_t>(p.City) - 1];
    if (n < kCityCount) {
      c.DefenseHenchmen = 5;
      c.Defender = p.PlayerNo;
      p.DeployedHenchmen = 5;
    }
    Append(links, OccupantLink{p.PlayerNo, c.OccupantHead}, EncodeLink);
    c.OccupantHead = static_cast<int16_t>(n + 1);
    Append(couriers, CourierRecord{1, 5, 9, 10, 10, 0}, EncodeCourier);
    Append(couriers, CourierRecord{2, 6, 9, 10, 10, static_cast<int16_t>(2 * n + 1)}, EncodeCourier);
    Append(players, p, EncodePlayer);
  }
  std::vector<uint8_t> map, gangs;
  for (const CityRecord& c : cities) Append(map, c, EncodeCity);
  for (int16_t n = 0; n < kMaxGangs; ++n) Append(gangs, NpcRecord{"Rangers", n, 20, 1, 1}, EncodeNpc);
  Put(dir, kPlayerFileName, players);
  Put(dir, kMapFileName, map);
  Put(dir, kJoinFileName, links);
  Put(dir, kCourierFileName, couriers);
  Put(dir, kGangFileName, gangs);
  Put(dir, kMessageFileName, {});
}

void BM_CheckWorldOfTenThousandPlayers(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "gravlok-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) throw std::runtime_error("mkdtemp failed");
  WriteBigWorld(dir);
  PosixFileSystem fs(dir);
  auto players = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  auto map = fs.OpenRecords(kMapFileName, kCityRecordSize);
  auto join = fs.OpenRecords(kJoinFileName, kJoinRecordSize);
  auto courier = fs.OpenRecords(kCourierFileName, kCourierRecordSize);
  auto gangs = fs.OpenRecords(kGangFileName, kNpcRecordSize);
  auto messages = fs.OpenRecords(kMessageFileName, kMessageRecordSize);
  WorldFiles files{*players, *map, *join, *courier, gangs.get(), messages.get()};
  if (!CheckWorld(files).empty()) state.SkipWithError("the benchmark's world is not sound");
  for (auto _ : state) benchmark::DoNotOptimize(CheckWorld(files));
  state.SetLabel(std::to_string(kPlayers) + " players");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CheckWorldOfTenThousandPlayers)->Unit(benchmark::kMillisecond);

}  // namespace
