// Game files damaged one way at a time, each in a small world the real door
// is started in for a robot caller's visit: every file cut in the middle of
// a record, bytes flipped, links out of range or in a loop, length bytes
// past their fields, numbers negative or huge. The door stops with a
// run-time error (a fault in the lists before it writes anything) or plays
// on, and never crashes, hangs or trips a sanitizer; and the check finds no
// fault afterwards that it did not find before.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/options_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/exit.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/small_world.h"

namespace gravlok {
namespace {

using testing::CheckDir;
using testing::DoorFds;
using testing::DoorLine;
using testing::DoorProcess;
using testing::Fd;
using testing::kCommandPrompt;
using testing::Lines;
using testing::PromptAt;
using testing::ReadBytes;
using testing::Robot;
using testing::SmallWorld;
using testing::TempDir;
using testing::WriteBytes;
using SteadyClock = std::chrono::steady_clock;

// Answers the robot gives before he quits.
constexpr int kAnswers = 30;
// The longest the door may be silent at work (the banner waits 1.8 s), and
// the longest a whole visit may take.
constexpr int kSilenceMs = 6000;
constexpr int kVisitMs = 30000;

// ---------------------------------------------------------------- damage

void Cut(const TempDir& d, const char* file, size_t size) { std::filesystem::resize_file(d.File(file), size); }

void Poke(const TempDir& d, const char* file, size_t at, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> all = ReadBytes(d.File(file));
  if (all.size() < at + bytes.size()) all.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(at));
  WriteBytes(d.File(file), all);
}

void Flip(const TempDir& d, const char* file, size_t at, size_t count) {
  std::vector<uint8_t> all = ReadBytes(d.File(file));
  for (size_t i = at; i < at + count && i < all.size(); ++i) all[i] = static_cast<uint8_t>(all[i] ^ 0xA5);
  WriteBytes(d.File(file), all);
}

size_t Size(const TempDir& d, const char* file) { return std::filesystem::file_size(d.File(file)); }

void WriteMessages(const TempDir& d, const std::vector<MessageRecord>& messages) {
  std::vector<uint8_t> bytes;
  for (const MessageRecord& m : messages) {
    std::vector<uint8_t> r = EncodeMessage(m);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  WriteBytes(d.File(kMessageFileName), bytes);
}

MessageRecord MessageTo(int16_t recipient) {
  MessageRecord m;
  m.Text = "Rangers destroyed 2 henchmen";
  m.Recipient = recipient;
  m.Sender = -1;
  m.Month = 12;
  m.Day = 1;
  m.Year = 2026;
  m.Unread = 1;
  return m;
}

void WriteOptions(const TempDir& d, int16_t turns) {
  GameOptions o;
  o.TurnsPerDay = turns;
  WriteBytes(d.File(kOptionsFileName), EncodeOptions(o));
}

// Where the strings' length bytes lie in their records.
constexpr size_t kNameAt = 2, kAliasAt = 33;

// What the door may do with the damage.
enum class Outcome {
  kStopsAtStart,  // run-time error 100 at start-up, the log naming the fault; nothing written
  kRefused,       // run-time error 100 at start-up; nothing written
  kStopsOrPlays,  // a run-time error with a log line, or a visit played to its end
};

struct Damage {
  const char* name;
  const char* caller;  // the drop file's name; Eve is new
  Outcome outcome;
  std::function<void(SmallWorld&)> edit;           // before the files are written
  std::function<void(const TempDir&)> afterwards;  // on the files written
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The small world (support/small_world.h): Ann (player 0) and Bob (1) parked
// in city 3, Ann holding city 5 and carrying missions 2 -> 1, record 2
// free, Cat (3) destroyed, Dan (4) in city 7 with mission 3; link 4 and
// courier record 4 free; the Rangers in city 10, the Nomads dead.
const Damage kDamages[] = {
    // player.dat; cut in Dan, who is parked
    {"PlayersCutInTheLastRecord", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Cut(d, kPlayerFileName, 4 * kPlayerRecordSize + 100); }},
    {"PlayersCutInTheFirstRecord", "Eve", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Cut(d, kPlayerFileName, 200); }},
    {"PlayersBytesFlippedInBob", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) { Flip(d, kPlayerFileName, kPlayerRecordSize + 60, 40); }},
    {"PlayersBytesFlippedInAnn", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) { Flip(d, kPlayerFileName, 64, 24); }},
    {"AnnsNameLengthPastItsField", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Poke(d, kPlayerFileName, kNameAt, {200}); }},
    {"BobsAliasLength255", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Poke(d, kPlayerFileName, kPlayerRecordSize + kAliasAt, {255}); }},
    {"AFreeRecordsNameLengthPastItsField", "Eve", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Poke(d, kPlayerFileName, 2 * kPlayerRecordSize + kNameAt, {31}); }},
    {"AnnsPlayerNo500", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[0].PlayerNo = 500; }, nullptr},
    {"BobFreedWhileParked", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[1].PlayerNo = -1; }, nullptr},
    {"AnnInCity0", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[0].City = 0; }, nullptr},
    {"AnnInCity1601", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[0].City = 1601; }, nullptr},
    {"DanInCityMinus5", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[4].City = -5; }, nullptr},
    {"DanInCity32767", "Dan", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[4].City = 32767; }, nullptr},
    {"AnnDestroyedWhileParked", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[0].Destroyed = 'Y'; },
     nullptr},
    {"BobsDestroyedByteIsJunk", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.players[1].Destroyed = 'Q'; },
     nullptr},
    {"AnnsMoneyNegative", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.players[0].Money = -1; }, nullptr},
    {"AnnsMoneyHuge", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) { w.players[0].Money = std::numeric_limits<int32_t>::max(); }, nullptr},
    {"BobsMoneyMostNegative", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) { w.players[1].Money = std::numeric_limits<int32_t>::min(); }, nullptr},
    {"AnnsFleetMostNegative", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.players[0].Henchmen = -32768;
       w.players[0].Cars = -1;
     },
     nullptr},
    {"AnnsFleetHuge", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.players[0].Henchmen = 32767;
       w.players[0].Motorcycles = 32767;
       w.players[0].EighteenWheelers = 32767;
     },
     nullptr},
    {"BobsFleetNegative", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.players[1].Henchmen = -5;
       w.players[1].EighteenWheelers = -2;
     },
     nullptr},
    {"AnnsDeployedTotalsNegative", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) { w.players[0].DeployedHenchmen = -100; }, nullptr},
    {"AnnsTurnsLeftNegative", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.players[0].TurnsLeft = -9; },
     nullptr},
    {"AnnsFirstMissionOutside", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[0].FirstMission = 999; },
     nullptr},
    {"AnnsFirstMissionNegative", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.players[0].FirstMission = -3; },
     nullptr},
    {"AnnsMissionCountNegative", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.players[0].MissionCount = -1; },
     nullptr},
    {"AnnsMissionCountHuge", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.players[0].MissionCount = 32767; },
     nullptr},
    // map.dat
    {"MapCutInTheLastCity", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Cut(d, kMapFileName, Size(d, kMapFileName) - 11); }},
    {"MapHalfItsCities", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Cut(d, kMapFileName, 800 * kCityRecordSize); }},
    {"MapBytesFlippedInCity3", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Flip(d, kMapFileName, 2 * kCityRecordSize, kCityRecordSize); }},
    {"City3sCityNoWrong", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.City(3).CityNo = 77; }, nullptr},
    {"City3sOccupantHeadOutside", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.City(3).OccupantHead = 999; },
     nullptr},
    {"City3sOccupantHeadNegative", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.City(3).OccupantHead = -1; },
     nullptr},
    {"City3sListLoops", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.links[1].Next = 2; }, nullptr},
    {"City3sRoadsOutsideTheMap", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.City(3).RoadA = 5000;
       w.City(3).RoadB = -7;
       w.City(3).RoadC = 0;
     },
     nullptr},
    {"City4DefendedByAPlayerOutside", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.City(4).DefenseHenchmen = 3;
       w.City(4).Defender = 999;
     },
     nullptr},
    {"City4DefendedByANegativePlayer", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.City(4).DefenseCars = 2;
       w.City(4).Defender = -5;
     },
     nullptr},
    {"City5sForceNegative", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.City(5).DefenseHenchmen = -4;
       w.players[0].DeployedHenchmen = -4;
     },
     nullptr},
    {"City5sForceHuge", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.City(5).DefenseMotorcycles = 32767;
       w.players[0].DeployedMotorcycles = 32767;
     },
     nullptr},
    // joinfile.dat
    {"JoinEmpty", "Ann", Outcome::kStopsAtStart, nullptr, [](const TempDir& d) { Cut(d, kJoinFileName, 0); }},
    {"JoinCutInTheLastLink", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Cut(d, kJoinFileName, Size(d, kJoinFileName) - 2); }},
    {"JoinBytesFlippedInLink1", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Flip(d, kJoinFileName, kJoinRecordSize, kJoinRecordSize); }},
    {"JoinLastRecordNegative", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.joinHeader.LastRecord = -1; },
     nullptr},
    {"JoinLastRecordAtTheEndOfTheNumbers", "Ann", Outcome::kStopsAtStart,
     [](SmallWorld& w) { w.joinHeader.LastRecord = 32767; }, nullptr},
    {"JoinLastRecordPastTheFile", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.joinHeader.LastRecord = 10; },
     nullptr},
    {"JoinFreeListLoops", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.links[4].Next = 4; }, nullptr},
    {"JoinFreeHeadOutside", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.joinHeader.FreeHead = 77; }, nullptr},
    {"ALinkParksAPlayerOutside", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.links[2].Player = 999; },
     nullptr},
    {"ALinkParksPlayerMinus1", "Dan", Outcome::kStopsAtStart, [](SmallWorld& w) { w.links[3].Player = -1; }, nullptr},
    // courrier.dat
    {"CourierEmpty", "Ann", Outcome::kStopsAtStart, nullptr, [](const TempDir& d) { Cut(d, kCourierFileName, 0); }},
    {"CourierCutInTheLastRecord", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Cut(d, kCourierFileName, Size(d, kCourierFileName) - 5); }},
    {"CourierBytesFlippedInAnnsChain", "Ann", Outcome::kStopsAtStart, nullptr,
     [](const TempDir& d) { Flip(d, kCourierFileName, kCourierRecordSize, 2 * kCourierRecordSize); }},
    {"CourierFreeListLoops", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.couriers[4].NextRecord = 4; },
     nullptr},
    {"CourierLastRecordNegative", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.courierHeader.LastRecord = -1; },
     nullptr},
    {"AnnsChainLoops", "Ann", Outcome::kStopsAtStart, [](SmallWorld& w) { w.couriers[1].NextRecord = 2; }, nullptr},
    {"DansChainRunsIntoAnns", "Dan", Outcome::kStopsAtStart, [](SmallWorld& w) { w.couriers[3].NextRecord = 1; },
     nullptr},
    {"AnnsMissionsNameNoCityAndNoTurns", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.couriers[1].Destination = 0;
       w.couriers[1].TurnsAllowed = 0;
       w.couriers[2].Destination = 9999;
       w.couriers[2].TurnsRemaining = -32768;
     },
     nullptr},
    {"AnnsMissionsOfHugeLevels", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.couriers[1].Level = 32767;
       w.couriers[1].Distance = 32767;
       w.couriers[2].Level = -32768;
     },
     nullptr},
    // npc.dat
    {"GangsCutInTheLastRecord", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) { Cut(d, kGangFileName, kNpcRecordSize + 20); }},
    {"GangsBytesFlipped", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) { Flip(d, kGangFileName, 30, 20); }},
    {"AGangsNameLengthPastItsField", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) { Poke(d, kGangFileName, 0, {200}); }},
    {"AGangAliveOutsideTheMap", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.gangs[0].City = 5000;
       w.gangs[1].Strength = 8;
       w.gangs[1].City = -3;
     },
     nullptr},
    {"AGangOfNoSide", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.gangs[0].Side = 7; }, nullptr},
    {"AGangsRecordNoNotItsPlace", "Ann", Outcome::kStopsOrPlays, [](SmallWorld& w) { w.gangs[0].RecordNo = 40; },
     nullptr},
    {"GangStrengthsNegativeAndHuge", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       w.gangs[0].Strength = 32767;
       w.gangs[0].City = 3;
       w.gangs[1].Strength = -32768;
     },
     nullptr},
    {"SixtyGangs", "Ann", Outcome::kStopsOrPlays,
     [](SmallWorld& w) {
       for (int16_t n = 2; n < 60; ++n) w.gangs.push_back({"Gang " + std::to_string(n), n, 5, int16_t(n + 1), 0});
     },
     nullptr},
    // smallmsg.msg
    {"MessagesCutInTheLastRecord", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) {
       WriteMessages(d, {MessageTo(0), MessageTo(0)});
       Cut(d, kMessageFileName, kMessageRecordSize + 50);
     }},
    {"AMessageTextLengthPastItsField", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) {
       WriteMessages(d, {MessageTo(0)});
       Poke(d, kMessageFileName, 0, {200});
     }},
    {"AMessageToAPlayerOutside", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](const TempDir& d) { WriteMessages(d, {MessageTo(999), MessageTo(-7), MessageTo(0)}); }},
    // options.dat
    {"NoTurnsADay", "Ann", Outcome::kStopsOrPlays, nullptr, [](const TempDir& d) { WriteOptions(d, 0); }},
    {"NegativeTurnsADay", "Ann", Outcome::kRefused, nullptr, [](const TempDir& d) { WriteOptions(d, -5); }},
    {"HugeTurnsADay", "Eve", Outcome::kRefused, nullptr, [](const TempDir& d) { WriteOptions(d, 32767); }},
    {"OptionsCutShort", "Ann", Outcome::kRefused, nullptr, [](const TempDir& d) { Cut(d, kOptionsFileName, 3); }},
};

// ---------------------------------------------------------------- visit

// A finding as one that may persist: its rule, file and record.
using FaultId = std::tuple<WorldRule, std::string, int32_t>;
std::set<FaultId> Faults(const std::vector<Finding>& findings) {
  std::set<FaultId> ids;
  for (const Finding& f : findings)
    if (f.kind == FindingKind::kFault) ids.insert({f.rule, f.file, f.record});
  return ids;
}

std::vector<std::string> LogLines(const std::string& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir + "/gravlok.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, std::vector<uint8_t>> GameFiles(const TempDir& d) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const char* name : {kPlayerFileName, kMapFileName, kJoinFileName, kCourierFileName, kGangFileName,
                           kMessageFileName, kOptionsFileName})
    files[name] = ReadBytes(d.File(name));
  return files;
}

struct VisitEnd {
  bool ended = false;
  int status = 0;
  std::string screen;
  std::string error;  // what went wrong with the visit itself
  std::string stderrText;
};

// One visit of the caller: the robot answers kAnswers prompts, then quits.
VisitEnd Play(const TempDir& dir, const std::string& alias, uint32_t seed) {
  VisitEnd end;
  int keys[2], screen[2];
  if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(screen, O_CLOEXEC) != 0) {
    end.error = "pipe2 failed";
    return end;
  }
  Fd doorIn(keys[0]), doorOut(screen[1]);
  DoorFds fds;
  fds.in = doorIn.get();
  fds.out = doorOut.get();
  DoorProcess door(dir.path(), fds);
  doorIn.Close();
  doorOut.Close();
  DoorLine line(screen[0], keys[1], door);
  Robot robot(seed, alias, {3, 5, 7});
  const auto started = SteadyClock::now();
  auto since = [](SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
  };
  auto lastOutput = started;
  size_t from = 0, seen = 0;
  int answers = 0;
  while (line.Read(200)) {
    if (since(started) > kVisitMs) {
      end.error = "the visit took longer than " + std::to_string(kVisitMs) + " ms";
      break;
    }
    const std::string& text = line.Text();
    if (text.size() != seen) seen = text.size(), lastOutput = SteadyClock::now();
    std::string prompt = PromptAt(text, from);
    if (prompt.empty()) {
      if (door.WaitEnd(0)) continue;
      if (since(lastOutput) > kSilenceMs) {
        end.error = "the door fell silent at a line the robot does not know";
        break;
      }
      continue;
    }
    std::string answer = robot.Answer(prompt, text.substr(from), text);
    if (answers >= kAnswers && prompt == kCommandPrompt) answer = "Q";
    if (answers >= kAnswers && prompt == "Quit [N]? ") answer = "y";
    from = text.size();
    ++answers;
    if (!line.Type(answer + "\r")) break;
  }
  end.ended = door.WaitEnd(end.error.empty() ? 5000 : 0);
  if (!end.ended && end.error.empty()) end.error = "the door did not end";
  end.status = door.Status();
  end.screen = line.Text();
  end.stderrText = door.StandardError();
  return end;
}

class DamagedFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFiles, TheDoorStopsOrPlaysOnAndSpreadsNoFault) {
  const Damage& damage = GetParam();
  TempDir dir;
  SmallWorld world;
  if (damage.edit) damage.edit(world);
  world.WriteTo(dir);
  WriteOptions(dir, 40);
  WriteBytes(dir.File("gravlok-line.cfg"), {'p', 'o', 'r', 't', '0', ' ', '=', ' ', 's', 't', 'd', 'i', 'o', '\n'});
  if (damage.afterwards) damage.afterwards(dir);
  testing::MakeRemoteDropFile(dir.path(), damage.caller);

  std::vector<Finding> before = CheckDir(dir.path());
  ASSERT_FALSE(before.empty() && damage.outcome == Outcome::kStopsAtStart) << "the damage is no fault for the check";
  const auto files = GameFiles(dir);

  VisitEnd end = Play(dir, std::string("Rider ") + damage.caller, 97);
  const size_t shown = end.screen.size() > 2000 ? end.screen.size() - 2000 : 0;
  std::string screen =
      "\nthe caller's screen:\n" + end.screen.substr(shown) + "\nthe door's standard error:\n" + end.stderrText;
  ASSERT_TRUE(end.error.empty()) << end.error << screen;
  ASSERT_TRUE(end.ended);
  // No crash and no sanitizer report: an exit, with its code.
  ASSERT_TRUE(WIFEXITED(end.status)) << "the door died of signal " << WTERMSIG(end.status) << screen;
  EXPECT_EQ(end.stderrText.find("Sanitizer"), std::string::npos) << screen;
  EXPECT_EQ(end.stderrText.find("runtime error"), std::string::npos) << screen;
  const int code = WEXITSTATUS(end.status);
  std::vector<std::string> log = LogLines(dir.path());
  ASSERT_FALSE(log.empty());
  screen += "\nthe log ends: " + log.back();
  if (code != 0) {
    EXPECT_NE(log.back().find("visit end: Runtime error " + std::to_string(code)), std::string::npos)
        << "a run-time error is logged as the visit's end:\n"
        << log.back();
  }
  if (damage.outcome != Outcome::kStopsOrPlays) {
    EXPECT_EQ(code, kReadFailure) << screen;
    EXPECT_TRUE(GameFiles(dir) == files) << "nothing written";
  }
  if (damage.outcome == Outcome::kStopsAtStart) {
    bool named = false;
    for (const std::string& l : log) named = named || l.find("damaged world: fault: ") != std::string::npos;
    EXPECT_TRUE(named) << "the log names the fault";
  }

  // Whatever it did, it spread nothing: every fault now was there before,
  // but for the caller left unparked by a visit stopped in play, which its
  // note leaves for the next start to mend.
  std::optional<std::string> note;
  if (std::ifstream in(dir.File(kVisitNoteFileName)); in) std::getline(in, note.emplace());
  const int32_t noted = note && note->rfind("player ", 0) == 0 ? std::stoi(note->substr(7)) : -1;
  std::vector<Finding> after = CheckDir(dir.path());
  std::set<FaultId> was = Faults(before);
  std::vector<Finding> fresh;
  for (const Finding& f : after) {
    if (f.kind != FindingKind::kFault || was.count({f.rule, f.file, f.record})) continue;
    if (f.rule == WorldRule::kNotParked && f.record == noted) continue;
    fresh.push_back(f);
  }
  EXPECT_TRUE(fresh.empty()) << "exit " << code << "; new faults:" << Lines(fresh)
                             << "\nbefore the visit:" << Lines(before) << screen;
}

INSTANTIATE_TEST_SUITE_P(EveryFile, DamagedFiles, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace gravlok
