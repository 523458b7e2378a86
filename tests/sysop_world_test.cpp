#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "door/drop_file.h"
#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/options_file.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "sysop/cli.h"
#include "support/sysop_cli.h"
#include "sysop/gangs.h"
#include "sysop/map_maker.h"
#include "sysop/world.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "gravlok-sysop-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> RawBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> WorldNames() {
  std::vector<std::string> names(kWorldFileNames.begin(), kWorldFileNames.end());
  std::sort(names.begin(), names.end());
  return names;
}

// Every record of a game file, read through the game's own record access.
std::vector<std::vector<uint8_t>> Records(const std::string& dir, const char* name, int size) {
  PosixFileSystem files(dir);
  auto f = files.OpenRecords(name, size);
  std::vector<std::vector<uint8_t>> out;
  for (int32_t n = 0; n < f->RecordCount(); ++n) out.push_back(f->Read(n));
  return out;
}

CityMap ReadMap(const std::string& dir) {
  CityMap map;
  for (const auto& r : Records(dir, kMapFileName, kCityRecordSize)) map.push_back(DecodeCity(r));
  return map;
}

std::vector<NpcRecord> ReadGangs(const std::string& dir) {
  std::vector<NpcRecord> gangs;
  for (const auto& r : Records(dir, kGangFileName, kNpcRecordSize)) gangs.push_back(DecodeNpc(r));
  return gangs;
}

using testing::Cli;
using testing::CliResult;

// One world made once for the checks of its contents.
class FreshWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WorldOptions o;
    o.turnsPerDay = 77;
    o.seed = 42;
    CreateWorld(dir_->str(), o);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* FreshWorld::dir_ = nullptr;

TEST_F(FreshWorld, EveryFileHasItsSizeAndNothingElseIsLeft) {
  EXPECT_EQ(NamesIn(dir_->str()), WorldNames()) << "no temporary files left behind";
  EXPECT_EQ(fs::file_size(*dir_ / kOptionsFileName), 6u);
  EXPECT_EQ(fs::file_size(*dir_ / kMapFileName), 1600u * 22u);
  EXPECT_EQ(fs::file_size(*dir_ / kJoinFileName), 4u);
  EXPECT_EQ(fs::file_size(*dir_ / kCourierFileName), 12u);
  EXPECT_EQ(fs::file_size(*dir_ / kPlayerFileName), 0u);
  EXPECT_EQ(fs::file_size(*dir_ / kMessageFileName), 0u);
  uintmax_t npc = fs::file_size(*dir_ / kGangFileName);
  EXPECT_EQ(npc % 38, 0u);
  EXPECT_GT(npc, 0u);
  EXPECT_LE(npc, 50u * 38u);
}

TEST_F(FreshWorld, HeadersAndOptions) {
  auto options = Records(dir_->str(), kOptionsFileName, kOptionsRecordSize);
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(DecodeOptions(options[0]).TurnsPerDay, 77);
  // TurnsPerDay is the third little-endian word.
  EXPECT_EQ(RawBytes(*dir_ / kOptionsFileName), (std::vector<uint8_t>{0, 0, 0, 0, 77, 0}));

  auto join = Records(dir_->str(), kJoinFileName, kJoinRecordSize);
  ASSERT_EQ(join.size(), 1u);
  EXPECT_EQ(DecodeJoinHeader(join[0]), (JoinHeader{0, 0}));

  auto courier = Records(dir_->str(), kCourierFileName, kCourierRecordSize);
  ASSERT_EQ(courier.size(), 1u);
  CourierHeader h = DecodeCourierHeader(courier[0]);
  EXPECT_EQ(h.LastRecord, 0);
  EXPECT_EQ(h.FreeHead, 0);
}

TEST_F(FreshWorld, EveryCityRecord) {
  CityMap map = ReadMap(dir_->str());
  ASSERT_EQ(map.size(), 1600u);
  int roads = 0, local = 0;
  for (size_t i = 0; i < map.size(); ++i) {
    const CityRecord& c = map[i];
    SCOPED_TRACE("city " + std::to_string(i + 1));
    EXPECT_EQ(c.CityNo, static_cast<int16_t>(i + 1));
    EXPECT_EQ(c.Spare, 0);
    EXPECT_EQ(c.OccupantHead, 0);
    EXPECT_EQ(c.DefenseCars, 0);
    EXPECT_EQ(c.DefenseHenchmen, 0);
    EXPECT_EQ(c.DefenseMotorcycles, 0);
    EXPECT_EQ(c.Defender, -1);
    const int16_t slots[4] = {c.RoadA, c.RoadB, c.RoadC, c.RoadD};
    std::set<int16_t> seen;
    int n = 0;
    for (int s = 0; s < 4; ++s) {
      if (slots[s] == -1) continue;
      EXPECT_EQ(n, s) << "roads fill the slots from RoadA";
      ++n;
      EXPECT_GE(slots[s], 1);
      EXPECT_LE(slots[s], 1600);
      EXPECT_NE(slots[s], c.CityNo);
      EXPECT_TRUE(seen.insert(slots[s]).second) << "road to " << slots[s] << " twice";
      ++roads;
      if (GridDistance(c.CityNo, slots[s]) <= kLocalRoadDistance) ++local;
    }
    EXPECT_GE(n, 1);
  }
  EXPECT_TRUE(RoadsStronglyConnected(map));
  EXPECT_GE(local * 100, roads * 95);

  // Raw bytes of the first and last records at their offsets.
  std::vector<uint8_t> raw = RawBytes(*dir_ / kMapFileName);
  ASSERT_EQ(raw.size(), 1600u * 22u);
  for (int city : {1, 1600}) {
    size_t at = static_cast<size_t>(city - 1) * 22;
    EXPECT_EQ(raw[at + 0], 0);  // Spare
    EXPECT_EQ(raw[at + 1], 0);
    EXPECT_EQ(raw[at + 2], city & 0xFF);  // CityNo
    EXPECT_EQ(raw[at + 3], city >> 8);
    int16_t roadA = static_cast<int16_t>(raw[at + 4] | raw[at + 5] << 8);
    EXPECT_EQ(roadA, map[static_cast<size_t>(city - 1)].RoadA);
    for (size_t o = 12; o < 20; ++o) EXPECT_EQ(raw[at + o], 0) << "offset " << o;  // occupants, defence
    EXPECT_EQ(raw[at + 20], 0xFF);  // Defender -1
    EXPECT_EQ(raw[at + 21], 0xFF);
  }
}

TEST_F(FreshWorld, Gangs) {
  std::vector<NpcRecord> gangs = ReadGangs(dir_->str());
  ASSERT_EQ(gangs.size(), static_cast<size_t>(2 * kGangsPerSide));
  ASSERT_LE(gangs.size(), static_cast<size_t>(kMaxGangs));
  std::set<int> cities;
  std::set<std::string> names;
  int sides[2] = {};
  int weak = 0, strong = 0;
  for (size_t i = 0; i < gangs.size(); ++i) {
    const NpcRecord& g = gangs[i];
    SCOPED_TRACE(g.Name);
    EXPECT_EQ(g.RecordNo, static_cast<int16_t>(i));
    EXPECT_FALSE(g.Name.empty());
    EXPECT_LE(g.Name.size(), 30u);
    EXPECT_TRUE(names.insert(g.Name).second) << "names are distinct";
    EXPECT_GT(g.Strength, 0);
    EXPECT_LE(g.Strength, kWarParties.high);
    EXPECT_GE(g.City, 1);
    EXPECT_LE(g.City, 1600);
    EXPECT_GE(GridDistance(1, g.City), kScouts.minStartDistance) << "no gang waits at the start city";
    EXPECT_TRUE(cities.insert(g.City).second) << "city " << g.City << " twice";
    ASSERT_LE(g.Side, 1);
    ++sides[g.Side];
    const char* prefix = g.Side == kRangerSide ? "Rangers of " : "Nomads of ";
    EXPECT_EQ(g.Name.rfind(prefix, 0), 0u);
    if (g.Strength <= kScouts.high) ++weak;
    if (g.Strength >= kWarParties.low) ++strong;
  }
  EXPECT_EQ(sides[kRangerSide], kGangsPerSide);
  EXPECT_EQ(sides[kNomadSide], kGangsPerSide);
  EXPECT_EQ(weak, 2 * kScouts.count);
  EXPECT_EQ(strong, 2 * kWarParties.count);
  // Every bucket of ten holds both sides.
  for (size_t b = 0; b < gangs.size(); b += 10) {
    std::set<int> inBucket;
    for (size_t i = b; i < b + 10 && i < gangs.size(); ++i) inBucket.insert(gangs[i].Side);
    EXPECT_EQ(inBucket.size(), 2u) << "bucket " << b / 10;
  }
  // Raw bytes of record 0: name length, RecordNo 0, Side at offset 37.
  std::vector<uint8_t> raw = RawBytes(*dir_ / kGangFileName);
  EXPECT_EQ(raw[0], gangs[0].Name.size());
  EXPECT_EQ(raw[31], 0);
  EXPECT_EQ(raw[32], 0);
  EXPECT_EQ(raw[33] | raw[34] << 8, gangs[0].Strength);
  EXPECT_EQ(raw[37], gangs[0].Side);
  EXPECT_EQ(raw[38 + 31], 1) << "RecordNo of record 1";
}

TEST(SysopWorld, SameSeedSameFilesOtherSeedOtherWorld) {
  TempDir a, b;
  WorldOptions o;
  o.seed = 2024;
  CreateWorld(a.str(), o);
  CreateWorld(b.str(), o);
  for (const char* name : kWorldFileNames) EXPECT_EQ(RawBytes(a / name), RawBytes(b / name)) << name;
  o.seed = 2025;
  std::vector<WorldFile> other = BuildWorldFiles(o);
  ASSERT_EQ(other[1].name, kMapFileName);
  EXPECT_NE(other[1].bytes, RawBytes(a / kMapFileName));
  ASSERT_EQ(other[6].name, kGangFileName);
  EXPECT_NE(other[6].bytes, RawBytes(a / kGangFileName));
}

TEST(SysopWorld, CreatesAMissingDirectory) {
  TempDir t;
  std::string dir = t / "games/gravlok";
  CreateWorld(dir, WorldOptions{});
  EXPECT_EQ(NamesIn(dir), WorldNames());
  EXPECT_EQ(DecodeOptions(RawBytes(dir + "/" + kOptionsFileName)).TurnsPerDay, kDefaultTurnsPerDay);
}

TEST(SysopWorld, RefusesAnyExistingWorldFileUnlessForced) {
  for (const char* present : kWorldFileNames) {
    SCOPED_TRACE(present);
    TempDir t;
    { std::ofstream(t / present) << "old"; }
    try {
      CreateWorld(t.str(), WorldOptions{});
      ADD_FAILURE() << "an existing world file must stop init";
    } catch (const WorldError& e) {
      EXPECT_EQ(e.kind(), WorldError::Kind::kWorldExists);
      EXPECT_NE(std::string(e.what()).find(present), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("--force"), std::string::npos) << e.what();
    }
    EXPECT_EQ(NamesIn(t.str()), std::vector<std::string>{present}) << "nothing else written";
    EXPECT_EQ(RawBytes(t / present), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

TEST(SysopWorld, ForceReplacesAPlayedWorld) {
  TempDir t;
  WorldOptions o;
  o.seed = 1;
  CreateWorld(t.str(), o);
  { std::ofstream(t / kPlayerFileName) << std::string(355, 'p'); }
  { std::ofstream(t / "GRAVLOK.SCR") << "scores"; }
  EXPECT_THROW(CreateWorld(t.str(), o), WorldError);
  EXPECT_EQ(fs::file_size(t / kPlayerFileName), 355u);

  o.seed = 2;
  o.turnsPerDay = 5;
  o.force = true;
  CreateWorld(t.str(), o);
  EXPECT_EQ(fs::file_size(t / kPlayerFileName), 0u);
  EXPECT_EQ(DecodeOptions(RawBytes(t / kOptionsFileName)).TurnsPerDay, 5);
  EXPECT_EQ(RawBytes(t / kMapFileName), BuildWorldFiles(o)[1].bytes);
  EXPECT_TRUE(fs::exists(t / "GRAVLOK.SCR")) << "files outside the world are left alone";
}

TEST(SysopWorld, AFailedWriteLeavesNoHalfWorld) {
  TempDir t;
  // Block the temporary name of the last file with a directory, so staging
  // fails after the first six files were written.
  const std::string blocker = t / ("." + std::string(kGangFileName) + ".new-" + std::to_string(::getpid()));
  fs::create_directories(blocker + "/x");
  try {
    CreateWorld(t.str(), WorldOptions{});
    ADD_FAILURE() << "staging should have failed";
  } catch (const WorldError& e) {
    EXPECT_EQ(e.kind(), WorldError::Kind::kIo);
  }
  for (const char* name : kWorldFileNames) EXPECT_FALSE(fs::exists(t / name)) << name;
  EXPECT_EQ(NamesIn(t.str()).size(), 1u) << "only the blocking directory is left";
}

TEST(SysopWorld, FailsClearlyWhereNoDirectoryCanBe) {
  TempDir t;
  { std::ofstream(t / "plain") << "x"; }
  try {
    CreateWorld(t / "plain", WorldOptions{});
    ADD_FAILURE();
  } catch (const WorldError& e) {
    EXPECT_EQ(e.kind(), WorldError::Kind::kIo);
    EXPECT_NE(std::string(e.what()).find("plain"), std::string::npos) << e.what();
  }
  DropRecord drop;
  drop.UserName = "Bob";
  try {
    WriteDropFile(t / "plain", drop);
    ADD_FAILURE();
  } catch (const WorldError& e) {
    EXPECT_NE(std::string(e.what()).find("plain is not a directory"), std::string::npos) << e.what();
  }
  WorldOptions bad;
  bad.turnsPerDay = 0;
  EXPECT_THROW(CreateWorld(t / "w", bad), WorldError);
  EXPECT_FALSE(fs::exists(t / "w")) << "a bad value is caught before anything is made";
}

// Ann Lee, port 2, -5 minutes, colour, byte by byte at the record's offsets.
TEST(SysopDropFile, GoldenBytes) {
  TempDir t;
  CliResult r = Cli({"dropfile", t.str(), "--name", "Ann Lee", "--port", "2", "--minutes", "-5", "--colour"});
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  std::vector<uint8_t> b = RawBytes(t / kDropFileName);
  ASSERT_EQ(b.size(), 29u);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 2);  // PortCode
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[4], 7);  // length of UserName
  EXPECT_EQ(std::string(b.begin() + 5, b.begin() + 12), "Ann Lee");
  for (size_t i = 12; i < 25; ++i) EXPECT_EQ(b[i], 0) << "offset " << i;
  EXPECT_EQ(b[25], 0xFB);  // TimeLeft -5, little-endian
  EXPECT_EQ(b[26], 0xFF);
  EXPECT_EQ(b[27], 'Y');  // ColourFlag
  EXPECT_EQ(b[28], 0);
  EXPECT_EQ(NamesIn(t.str()), std::vector<std::string>{kDropFileName});
}

TEST(SysopDropFile, FieldsRoundTripThroughTheDoorsDecoder) {
  TempDir t;
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  struct Case {
    std::vector<std::string> extra;
    std::string name;
    int port;
    int minutes;
    uint8_t colour;
  };
  const Case cases[] = {
      {{}, "Sysop", 0, 0, 'N'},
      {{"--colour"}, twenty, 1, 32767, 'Y'},
      {{"--color"}, "x", 2, -32768, 'Y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"dropfile", t.str(),   "--name", c.name, "--port", std::to_string(c.port),
                                  "--minutes", std::to_string(c.minutes)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CliResult r = Cli(args);
    ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
    DropRecord d = DecodeDropRecord(RawBytes(t / kDropFileName));
    EXPECT_EQ(d.UserName, c.name);
    EXPECT_EQ(d.PortCode, c.port);
    EXPECT_EQ(d.TimeLeft, c.minutes);
    EXPECT_EQ(d.ColourFlag, c.colour);
  }
}

TEST(SysopCli, UsageErrorsAndFailures) {
  TempDir t;
  const std::string d = t / "w";  // never to be created by a rejected command
  const std::string name21(21, 'n');
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{}, kSysopExitUsage, "no command given"},
      {{"frobnicate"}, kSysopExitUsage, "unknown command 'frobnicate'"},
      {{"init"}, kSysopExitUsage, "init needs a directory"},
      {{"init", d, "--turns"}, kSysopExitUsage, "--turns needs a value"},
      {{"init", d, "--turns", "0"}, kSysopExitUsage, "--turns must be a whole number from 1 to 32000"},
      {{"init", d, "--turns", "32001"}, kSysopExitUsage, "--turns must be"},
      {{"init", d, "--turns", "12x"}, kSysopExitUsage, "not '12x'"},
      {{"init", d, "--turns", ""}, kSysopExitUsage, "--turns must be"},
      {{"init", d, "--seed", "-1"}, kSysopExitUsage, "--seed must be a whole number from 0 to 4294967295"},
      {{"init", d, "--seed", "4294967296"}, kSysopExitUsage, "--seed must be"},
      {{"init", d, "--bogus"}, kSysopExitUsage, "unknown option '--bogus' for init"},
      {{"init", d, "--colour"}, kSysopExitUsage, "unknown option '--colour' for init"},
      {{"init", d, "again"}, kSysopExitUsage, "unexpected argument 'again'"},
      {{"init", d, "--force", "--force"}, kSysopExitUsage, "--force given twice"},
      {{"init", "", "--seed", "1"}, kSysopExitUsage, "init needs a directory"},
      {{"dropfile", d}, kSysopExitUsage, "dropfile needs --name"},
      {{"dropfile", d, "--name", "A", "--port", "1"}, kSysopExitUsage, "dropfile needs --minutes"},
      {{"dropfile", d, "--name", "A", "--minutes", "1"}, kSysopExitUsage, "dropfile needs --port"},
      {{"dropfile", d, "--name", "", "--port", "1", "--minutes", "1"}, kSysopExitUsage, "--name must be 1 to 20"},
      {{"dropfile", d, "--name", name21, "--port", "1", "--minutes", "1"}, kSysopExitUsage, "not 21"},
      {{"dropfile", d, "--name", "A", "--port", "3", "--minutes", "1"}, kSysopExitUsage, "--port must be a whole number from 0 to 2"},
      {{"dropfile", d, "--name", "A", "--port", "one", "--minutes", "1"}, kSysopExitUsage, "--port must be"},
      {{"dropfile", d, "--name", "A", "--port", "1", "--minutes", "32768"}, kSysopExitUsage, "--minutes must be a whole number from -32768 to 32767"},
      {{"dropfile", d, "--name", "A", "--port", "1", "--minutes", "-32769"}, kSysopExitUsage, "--minutes must be"},
      {{"dropfile", d, "--name", "A", "--port", "1", "--minutes", "5", "--turns", "3"}, kSysopExitUsage, "unknown option '--turns' for dropfile"},
      {{"dropfile", d, "--name", "A", "--port", "1", "--minutes", "5"}, kSysopExitFailure, "does not exist"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE(shown);
    CliResult r = Cli(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.code == kSysopExitUsage) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
      EXPECT_NE(r.err.find("--help)"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(d));
  }
}

TEST(SysopCli, HelpListsCommandsAndExitCodes) {
  CliResult r = Cli({"--help"});
  EXPECT_EQ(r.code, kSysopExitSuccess);
  for (const char* part : {"init DIR [--turns N] [--seed S] [--force]",
                           "dropfile DIR --name NAME --port 0|1|2 --minutes M [--colour]", "default 100",
                           "Exit codes: 0 success, 1 failure", "2 usage error"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

TEST(SysopCli, InitWritesTheWorldItReports) {
  TempDir t;
  CliResult r = Cli({"init", t.str(), "--turns", "250", "--seed", "31337"});
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_NE(r.out.find("seed 31337"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("250 turns a day"), std::string::npos) << r.out;
  WorldOptions o;
  o.turnsPerDay = 250;
  o.seed = 31337;
  for (const WorldFile& f : BuildWorldFiles(o)) EXPECT_EQ(RawBytes(t / f.name), f.bytes) << f.name;

  CliResult again = Cli({"init", t.str()});
  EXPECT_EQ(again.code, kSysopExitFailure);
  EXPECT_NE(again.err.find("already holds a world"), std::string::npos) << again.err;
  EXPECT_EQ(DecodeOptions(RawBytes(t / kOptionsFileName)).TurnsPerDay, 250) << "left untouched";

  CliResult forced = Cli({"init", "--force", t.str()});
  EXPECT_EQ(forced.code, kSysopExitSuccess) << forced.err;
  EXPECT_EQ(DecodeOptions(RawBytes(t / kOptionsFileName)).TurnsPerDay, kDefaultTurnsPerDay);
}

TEST(SysopCli, ClockSeedIsReportedAndReplays) {
  TempDir t;
  CliResult r = Cli({"init", t.str()});
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  size_t at = r.out.find("(seed ");
  ASSERT_NE(at, std::string::npos) << r.out;
  WorldOptions o;
  o.seed = static_cast<uint32_t>(std::stoul(r.out.substr(at + 6)));
  EXPECT_EQ(RawBytes(t / kMapFileName), BuildWorldFiles(o)[1].bytes);
  EXPECT_EQ(RawBytes(t / kGangFileName), BuildWorldFiles(o)[6].bytes);
}

// The installed program itself: exit codes reach the shell.
TEST(SysopCli, ProgramExitCodes) {
  const char* program = GRAVLOK_SYSOP_PATH;
  TempDir t;
  auto run = [&](const std::string& args) {
    std::string cmd = std::string("'") + program + "' " + args + " >'" + (t / "out") + "' 2>'" + (t / "err") + "'";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run(""), kSysopExitUsage);
  EXPECT_NE(RawBytes(t / "err").size(), 0u);
  EXPECT_EQ(RawBytes(t / "out").size(), 0u);
  EXPECT_EQ(run("--help"), kSysopExitSuccess);
  EXPECT_EQ(run("init '" + (t / "w") + "' --seed 3"), kSysopExitSuccess);
  EXPECT_EQ(run("init '" + (t / "w") + "' --seed 3"), kSysopExitFailure);
  EXPECT_EQ(run("dropfile '" + (t / "w") + "' --name Bob --port 0 --minutes 30"), kSysopExitSuccess);
  EXPECT_EQ(fs::file_size((t / "w") + "/" + kDropFileName), 29u);
}

}  // namespace
}  // namespace gravlok

namespace gravlok {
namespace {

TEST(SysopCli, InitWaitsForNoVisitAndRunsBesideNone) {
  TempDir t;
  VisitLockAttempt visit = TryLockVisit(t.str(), 4);
  ASSERT_TRUE(visit.Acquired());
  CliResult r = Cli({"init", t.str(), "--seed", "3"});
  EXPECT_EQ(r.code, kSysopExitFailure);
  EXPECT_NE(r.err.find("a visit is in progress in " + t.str() + " (node 4)"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t / kMapFileName)) << "nothing written";

  visit.lock.Release();
  EXPECT_EQ(Cli({"init", t.str(), "--seed", "3"}).code, kSysopExitSuccess);
  EXPECT_TRUE(fs::exists(t / kMapFileName));
  EXPECT_TRUE(TryLockVisit(t.str(), 1).Acquired()) << "the tool let the lock go";
}

}  // namespace
}  // namespace gravlok
