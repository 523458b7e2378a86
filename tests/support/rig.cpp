#include "support/rig.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/options_file.h"
#include "platform/exit.h"
#include "visit/startup.h"

namespace gravlok::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "gravlok-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

PlayerRecord ReturningPlayer(int16_t no, const std::string& name, int16_t city) {
  PlayerRecord p;
  p.PlayerNo = no;
  p.Name = name;
  p.Alias = name;
  p.City = city;
  p.Henchmen = 10;
  p.EighteenWheelers = 1;
  p.LastDay = 1;
  p.LastMonth = 1;
  p.LastYear = 2026;
  return p;
}

VisitRig::VisitRig() : dirHolder(std::make_shared<TempDir>()), dir(*dirHolder) {
  game.GameDir = dir.path();
  game.Log = &log;
}

VisitRig::VisitRig(const VisitRig& earlier) : dirHolder(earlier.dirHolder), dir(*dirHolder) {
  clock.Advance(earlier.clock.NowMs() - clock.NowMs());
  game.GameDir = dir.path();
  game.Log = &log;
}

std::vector<std::string> VisitRig::LogEvents() const {
  std::vector<std::string> lines;
  std::ifstream in(dir.File(kVisitLogFile));
  // "2026-12-22T10:00:00 " comes first on every line.
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
  return lines;
}

void VisitRig::WriteWorld(int16_t turnsPerDay) {
  WriteBytes(dir.File("options.dat"), EncodeOptions(GameOptions{0, 0, turnsPerDay}));
  std::vector<uint8_t> map;
  for (int n = 1; n <= kCityCount; ++n) {
    CityRecord c;
    c.CityNo = static_cast<int16_t>(n);
    c.RoadA = static_cast<int16_t>(n % kCityCount + 1);
    auto bytes = EncodeCity(c);
    map.insert(map.end(), bytes.begin(), bytes.end());
  }
  WriteBytes(dir.File("map.dat"), map);
  WriteBytes(dir.File("joinfile.dat"), EncodeJoinHeader(JoinHeader{}));
  WriteBytes(dir.File("courrier.dat"), EncodeCourierHeader(CourierHeader{}));
  WriteBytes(dir.File("player.dat"), {});
  WriteBytes(dir.File("smallmsg.msg"), {});
  WriteBytes(dir.File("npc.dat"), {});
}

void VisitRig::WriteDropFile(const std::string& name, uint8_t portCode, int16_t minutes, char colour) {
  DropRecord d;
  d.PortCode = portCode;
  d.UserName = name;
  d.TimeLeft = minutes;
  d.ColourFlag = static_cast<uint8_t>(colour);
  WriteBytes(dir.File(kDropFileName), EncodeDropRecord(d));
}

namespace {

void PutRecord(const std::string& path, int32_t n, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  size_t at = static_cast<size_t>(n) * record.size();
  if (bytes.size() < at + record.size()) bytes.resize(at + record.size(), 0);
  std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  WriteBytes(path, bytes);
}

std::vector<uint8_t> GetRecord(const std::string& path, int32_t n, size_t size) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  size_t at = static_cast<size_t>(n) * size;
  if (bytes.size() < at + size) throw std::runtime_error("no record " + std::to_string(n) + " in " + path);
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

}  // namespace

void VisitRig::PutPlayer(const PlayerRecord& p, int32_t at) {
  PutRecord(dir.File("player.dat"), at >= 0 ? at : p.PlayerNo, EncodePlayer(p));
}

void VisitRig::PutCity(const CityRecord& c) { PutRecord(dir.File("map.dat"), c.CityNo - 1, EncodeCity(c)); }

PlayerRecord VisitRig::PlayerOnDisk(int32_t n) const {
  return DecodePlayer(GetRecord(dir.File("player.dat"), n, kPlayerRecordSize));
}

CityRecord VisitRig::CityOnDisk(int city) const {
  return DecodeCity(GetRecord(dir.File("map.dat"), city - 1, kCityRecordSize));
}

std::vector<int16_t> VisitRig::ParkedIn(int city) const {
  std::vector<int16_t> players;
  int16_t at = CityOnDisk(city).OccupantHead;
  while (at != 0) {
    OccupantLink l = DecodeLink(GetRecord(dir.File("joinfile.dat"), at, kJoinRecordSize));
    players.push_back(l.Player);
    at = l.Next;
    if (players.size() > 10000) throw std::runtime_error("occupant list loops");
  }
  return players;
}

void VisitRig::Enrol(const std::string& alias, int alignmentDraw) {
  console.keys.Type(alias + "\ry\r");
  random.Expect(2, alignmentDraw);
}

int VisitRig::Run() { return RunVisit(game); }

int ExitCodeOf(Game& g, const std::function<void()>& call) {
  try {
    try {
      call();
    } catch (const EndVisit&) {
      ShutDown(g);
    }
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}

std::string VisitRig::ScreenText() const {
  std::string s;
  for (int row = 1; row <= ScreenModel::kRows; ++row) {
    if (row > 1) s += "\n";
    s += console.Screen().RowText(row);
  }
  return s;
}

}  // namespace gravlok::testing
