#include "support/rig.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

const std::string& TempDir::path() const {
  if (path_.empty()) throw std::logic_error("the rig keeps its game files in memory: it has no directory");
  return path_;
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

namespace {

// The name the game gives its directory in messages when the files are in
// memory: no real folder, so nothing resolves it to one.
constexpr const char* kMemoryGameDir = "(memory)";

std::unique_ptr<PosixFileSystem> DiskFiles(const TempDir& dir, bool onDisk, FailingCalls& calls) {
  return onDisk ? std::make_unique<PosixFileSystem>(dir.path(), calls) : nullptr;
}

}  // namespace

VisitRig::VisitRig(Storage storage)
    : dirHolder(storage == Storage::kDisk ? std::make_shared<TempDir>() : std::make_shared<TempDir>(TempDir::None{})),
      dir(*dirHolder),
      memory(storage == Storage::kMemory ? std::make_shared<MemoryGameFiles>() : nullptr),
      disk(DiskFiles(dir, !memory, calls)),
      files(memory ? static_cast<FileSystem&>(memory->files) : *disk),
      log(memory ? VisitLog(files, kMemoryGameDir, clock) : VisitLog(dir.path(), clock)) {
  if (memory) memory->faults.to = &calls;
  game.GameDir = memory ? kMemoryGameDir : dir.path();
  game.Log = &log;
}

VisitRig::VisitRig(const VisitRig& earlier)
    : dirHolder(earlier.dirHolder),
      dir(*dirHolder),
      memory(earlier.memory),
      disk(DiskFiles(dir, !memory, calls)),
      files(memory ? static_cast<FileSystem&>(memory->files) : *disk),
      log(memory ? VisitLog(files, kMemoryGameDir, clock) : VisitLog(dir.path(), clock)) {
  if (memory) memory->faults.to = &calls;
  clock.Advance(earlier.clock.NowMs() - clock.NowMs());
  game.GameDir = memory ? kMemoryGameDir : dir.path();
  game.Log = &log;
}

VisitRig::~VisitRig() {
  if (memory && memory->faults.to == &calls) memory->faults.to = nullptr;
}

namespace {

// The in-memory files as the test sees them: no fault reaches its own
// reads and writes.
class Unfaulted {
 public:
  explicit Unfaulted(MemoryGameFiles& m) : m_(m), to_(m.faults.to) { m_.faults.to = nullptr; }
  ~Unfaulted() { m_.faults.to = to_; }
  Unfaulted(const Unfaulted&) = delete;
  Unfaulted& operator=(const Unfaulted&) = delete;

 private:
  MemoryGameFiles& m_;
  FileFaults* to_;
};

}  // namespace

bool VisitRig::Has(const std::string& name) const {
  if (!memory) return std::filesystem::exists(dir.File(name));
  Unfaulted quiet(*memory);
  return memory->files.Exists(name);
}

std::vector<uint8_t> VisitRig::Bytes(const std::string& name) const {
  if (!memory) return ReadBytes(dir.File(name));
  if (!Has(name)) throw std::runtime_error("cannot read " + name + " in memory");
  const std::string& bytes = memory->files.Bytes(name);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void VisitRig::PutBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  if (!memory) return WriteBytes(dir.File(name), bytes);
  memory->files.Bytes(name).assign(bytes.begin(), bytes.end());
}

std::vector<std::string> VisitRig::LogEvents() const {
  std::vector<std::string> lines;
  if (!Has(kVisitLogFile)) return lines;
  const std::vector<uint8_t> bytes = Bytes(kVisitLogFile);
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  // "2026-12-22T10:00:00 " comes first on every line.
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 20 ? line.substr(20) : line);
  return lines;
}

void VisitRig::WriteWorld(int16_t turnsPerDay) {
  PutBytes("options.dat", EncodeOptions(GameOptions{0, 0, turnsPerDay}));
  std::vector<uint8_t> map;
  for (int n = 1; n <= kCityCount; ++n) {
    CityRecord c;
    c.CityNo = static_cast<int16_t>(n);
    c.RoadA = static_cast<int16_t>(n % kCityCount + 1);
    auto bytes = EncodeCity(c);
    map.insert(map.end(), bytes.begin(), bytes.end());
  }
  PutBytes("map.dat", map);
  PutBytes("joinfile.dat", EncodeJoinHeader(JoinHeader{}));
  PutBytes("courrier.dat", EncodeCourierHeader(CourierHeader{}));
  PutBytes("player.dat", {});
  PutBytes("smallmsg.msg", {});
  PutBytes("npc.dat", {});
}

void VisitRig::WriteDropFile(const std::string& name, uint8_t portCode, int16_t minutes, char colour) {
  DropRecord d;
  d.PortCode = portCode;
  d.UserName = name;
  d.TimeLeft = minutes;
  d.ColourFlag = static_cast<uint8_t>(colour);
  PutBytes(kDropFileName, EncodeDropRecord(d));
}

namespace {

void PutRecord(VisitRig& rig, const std::string& name, int32_t n, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> bytes = rig.Bytes(name);
  size_t at = static_cast<size_t>(n) * record.size();
  if (bytes.size() < at + record.size()) bytes.resize(at + record.size(), 0);
  std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  rig.PutBytes(name, bytes);
}

std::vector<uint8_t> GetRecord(const VisitRig& rig, const std::string& name, int32_t n, size_t size) {
  std::vector<uint8_t> bytes = rig.Bytes(name);
  size_t at = static_cast<size_t>(n) * size;
  if (bytes.size() < at + size) throw std::runtime_error("no record " + std::to_string(n) + " in " + name);
  return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

}  // namespace

void VisitRig::PutPlayer(const PlayerRecord& p, int32_t at) {
  PutRecord(*this, "player.dat", at >= 0 ? at : p.PlayerNo, EncodePlayer(p));
}

void VisitRig::PutCity(const CityRecord& c) { PutRecord(*this, "map.dat", c.CityNo - 1, EncodeCity(c)); }

PlayerRecord VisitRig::PlayerOnDisk(int32_t n) const {
  return DecodePlayer(GetRecord(*this, "player.dat", n, kPlayerRecordSize));
}

CityRecord VisitRig::CityOnDisk(int city) const {
  return DecodeCity(GetRecord(*this, "map.dat", city - 1, kCityRecordSize));
}

std::vector<int16_t> VisitRig::ParkedIn(int city) const {
  std::vector<int16_t> players;
  int16_t at = CityOnDisk(city).OccupantHead;
  while (at != 0) {
    OccupantLink l = DecodeLink(GetRecord(*this, "joinfile.dat", at, kJoinRecordSize));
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
