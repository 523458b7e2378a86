// Game files damaged one way at a time, each in a small world a robot
// caller visits: every file cut in the middle of a record, bytes flipped,
// links out of range or in a loop, length bytes past their fields, numbers
// negative or huge. The door stops with a run-time error (a fault in the
// lists before it writes anything) or plays on, and never crashes, hangs or
// trips a sanitizer; and the check finds no fault afterwards that it did
// not find before. Every case is a whole visit in process, its files in
// memory and its waits on the fake clock; one also runs as the real door.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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
#include "platform/visit_log.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/small_world.h"

namespace gravlok {
namespace {

using testing::CheckFiles;
using testing::DoorFds;
using testing::DoorLine;
using testing::DoorProcess;
using testing::Fd;
using testing::kCommandPrompt;
using testing::Lines;
using testing::PromptAt;
using testing::Robot;
using testing::SmallWorld;
using testing::Storage;
using testing::TempDir;
using testing::VisitRig;
using testing::WriteBytes;
using SteadyClock = std::chrono::steady_clock;

// Answers the robot gives before he quits.
constexpr int kAnswers = 30;
// The longest the door may be silent at work (the banner waits 1.8 s), and
// the longest a whole visit may take.
constexpr int kSilenceMs = 6000;
constexpr int kVisitMs = 30000;
// A visit in process that goes on answering far past the robot's quitting
// does not end.
constexpr int kMostAnswers = 10 * kAnswers;

// ---------------------------------------------------------------- damage

void Cut(VisitRig& d, const char* file, size_t size) {
  std::vector<uint8_t> all = d.Bytes(file);
  all.resize(size);
  d.PutBytes(file, all);
}

void Poke(VisitRig& d, const char* file, size_t at, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> all = d.Bytes(file);
  if (all.size() < at + bytes.size()) all.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(at));
  d.PutBytes(file, all);
}

void Flip(VisitRig& d, const char* file, size_t at, size_t count) {
  std::vector<uint8_t> all = d.Bytes(file);
  for (size_t i = at; i < at + count && i < all.size(); ++i) all[i] = static_cast<uint8_t>(all[i] ^ 0xA5);
  d.PutBytes(file, all);
}

size_t Size(VisitRig& d, const char* file) { return d.Bytes(file).size(); }

void WriteMessages(VisitRig& d, const std::vector<MessageRecord>& messages) {
  std::vector<uint8_t> bytes;
  for (const MessageRecord& m : messages) {
    std::vector<uint8_t> r = EncodeMessage(m);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  d.PutBytes(kMessageFileName, bytes);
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

void WriteOptions(VisitRig& d, int16_t turns) {
  GameOptions o;
  o.TurnsPerDay = turns;
  d.PutBytes(kOptionsFileName, EncodeOptions(o));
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
  std::function<void(VisitRig&)> afterwards;     // on the files written
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The small world (support/small_world.h): Ann (player 0) and Bob (1) parked
// in city 3, Ann holding city 5 and carrying missions 2 -> 1, record 2
// free, Cat (3) destroyed, Dan (4) in city 7 with mission 3; link 4 and
// courier record 4 free; the Rangers in city 10, the Nomads dead.
const Damage kDamages[] = {
    // player.dat; cut in Dan, who is parked
    {"PlayersCutInTheLastRecord", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Cut(d, kPlayerFileName, 4 * kPlayerRecordSize + 100); }},
    {"PlayersCutInTheFirstRecord", "Eve", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Cut(d, kPlayerFileName, 200); }},
    {"PlayersBytesFlippedInBob", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](VisitRig& d) { Flip(d, kPlayerFileName, kPlayerRecordSize + 60, 40); }},
    {"PlayersBytesFlippedInAnn", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](VisitRig& d) { Flip(d, kPlayerFileName, 64, 24); }},
    {"AnnsNameLengthPastItsField", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Poke(d, kPlayerFileName, kNameAt, {200}); }},
    {"BobsAliasLength255", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Poke(d, kPlayerFileName, kPlayerRecordSize + kAliasAt, {255}); }},
    {"AFreeRecordsNameLengthPastItsField", "Eve", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Poke(d, kPlayerFileName, 2 * kPlayerRecordSize + kNameAt, {31}); }},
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
     [](VisitRig& d) { Cut(d, kMapFileName, Size(d, kMapFileName) - 11); }},
    {"MapHalfItsCities", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Cut(d, kMapFileName, 800 * kCityRecordSize); }},
    {"MapBytesFlippedInCity3", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Flip(d, kMapFileName, 2 * kCityRecordSize, kCityRecordSize); }},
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
    {"JoinEmpty", "Ann", Outcome::kStopsAtStart, nullptr, [](VisitRig& d) { Cut(d, kJoinFileName, 0); }},
    {"JoinCutInTheLastLink", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Cut(d, kJoinFileName, Size(d, kJoinFileName) - 2); }},
    {"JoinBytesFlippedInLink1", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Flip(d, kJoinFileName, kJoinRecordSize, kJoinRecordSize); }},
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
    {"CourierEmpty", "Ann", Outcome::kStopsAtStart, nullptr, [](VisitRig& d) { Cut(d, kCourierFileName, 0); }},
    {"CourierCutInTheLastRecord", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Cut(d, kCourierFileName, Size(d, kCourierFileName) - 5); }},
    {"CourierBytesFlippedInAnnsChain", "Ann", Outcome::kStopsAtStart, nullptr,
     [](VisitRig& d) { Flip(d, kCourierFileName, kCourierRecordSize, 2 * kCourierRecordSize); }},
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
     [](VisitRig& d) { Cut(d, kGangFileName, kNpcRecordSize + 20); }},
    {"GangsBytesFlipped", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](VisitRig& d) { Flip(d, kGangFileName, 30, 20); }},
    {"AGangsNameLengthPastItsField", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](VisitRig& d) { Poke(d, kGangFileName, 0, {200}); }},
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
     [](VisitRig& d) {
       WriteMessages(d, {MessageTo(0), MessageTo(0)});
       Cut(d, kMessageFileName, kMessageRecordSize + 50);
     }},
    {"AMessageTextLengthPastItsField", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](VisitRig& d) {
       WriteMessages(d, {MessageTo(0)});
       Poke(d, kMessageFileName, 0, {200});
     }},
    {"AMessageToAPlayerOutside", "Ann", Outcome::kStopsOrPlays, nullptr,
     [](VisitRig& d) { WriteMessages(d, {MessageTo(999), MessageTo(-7), MessageTo(0)}); }},
    // options.dat
    {"NoTurnsADay", "Ann", Outcome::kStopsOrPlays, nullptr, [](VisitRig& d) { WriteOptions(d, 0); }},
    {"NegativeTurnsADay", "Ann", Outcome::kRefused, nullptr, [](VisitRig& d) { WriteOptions(d, -5); }},
    {"HugeTurnsADay", "Eve", Outcome::kRefused, nullptr, [](VisitRig& d) { WriteOptions(d, 32767); }},
    {"OptionsCutShort", "Ann", Outcome::kRefused, nullptr, [](VisitRig& d) { Cut(d, kOptionsFileName, 3); }},
};

// ---------------------------------------------------------------- world

// The case's damaged world in the rig's files, and the caller's drop file
// as a board writes it: port 1, 30 minutes, plain screens.
void Build(const Damage& damage, VisitRig& rig) {
  SmallWorld world;
  if (damage.edit) damage.edit(world);
  for (const auto& [name, bytes] : world.Files()) rig.PutBytes(name, bytes);
  WriteOptions(rig, 40);
  if (damage.afterwards) damage.afterwards(rig);
  rig.WriteDropFile(damage.caller, 1, 30, 'N');
}

// A finding as one that may persist: its rule, file and record.
using FaultId = std::tuple<WorldRule, std::string, int32_t>;
std::set<FaultId> Faults(const std::vector<Finding>& findings) {
  std::set<FaultId> ids;
  for (const Finding& f : findings)
    if (f.kind == FindingKind::kFault) ids.insert({f.rule, f.file, f.record});
  return ids;
}

std::map<std::string, std::optional<std::string>> GameFiles(FileSystem& files) {
  std::map<std::string, std::optional<std::string>> all;
  for (const char* name : {kPlayerFileName, kMapFileName, kJoinFileName, kCourierFileName, kGangFileName,
                           kMessageFileName, kOptionsFileName})
    all[name] = files.TryReadAll(name);
  return all;
}

std::vector<std::string> LogLines(FileSystem& files) {
  std::vector<std::string> lines;
  std::istringstream in(files.TryReadAll(kVisitLogFile).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The world as the visit found it.
struct Before {
  std::vector<Finding> findings;
  std::map<std::string, std::optional<std::string>> files;
};

struct VisitEnd {
  std::string error;  // what went wrong with the visit itself: a crash, a hang, a line the robot does not know
  int code = 0;
  std::string screen;
  std::string stderrText;  // the real door's standard error; none in process
};

// ---------------------------------------------------------------- visit

// A visit in process that neither ends nor waits for a key would hold the
// whole suite: past the longest a visit may take, the run is stopped and
// says which visit hung.
class Watchdog {
 public:
  explicit Watchdog(std::string what)
      : thread_([this, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, std::chrono::milliseconds(kVisitMs), [this] { return done_; })) {
            std::fprintf(stderr, "%s: the visit took longer than %d ms\n", what.c_str(), kVisitMs);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// Answers the prompts of one visit as the robot does: given all the door
// sent so far, the keys to type, or none while no prompt he knows ends it.
class RobotTurns {
 public:
  RobotTurns(const std::string& alias, uint32_t seed) : robot_(seed, alias, {3, 5, 7}) {}

  std::optional<std::string> Answer(const std::string& text) {
    std::string prompt = PromptAt(text, from_);
    if (prompt.empty()) return std::nullopt;
    std::string answer = robot_.Answer(prompt, text.substr(from_), text);
    if (answers_ >= kAnswers && prompt == kCommandPrompt) answer = "Q";
    if (answers_ >= kAnswers && prompt == "Quit [N]? ") answer = "y";
    from_ = text.size();
    ++answers_;
    return answer + "\r";
  }
  int Answers() const { return answers_; }

 private:
  Robot robot_;
  size_t from_ = 0;
  int answers_ = 0;
};

// One visit of the caller in process: the robot answers each prompt while
// the door waits for his keys, kAnswers of them, then quits.
VisitEnd PlayInProcess(VisitRig& rig, const std::string& alias, uint32_t seed, const std::string& name) {
  VisitEnd end;
  RobotTurns robot(alias, seed);
  size_t seen = 0;
  int64_t lastOutput = rig.clock.NowMs();
  auto stop = [&](const std::string& why) {
    end.error = why;
    rig.events.stop = true;
  };
  rig.events.beforeWait = [&] {
    const std::string& text = rig.link.sent;
    if (text.size() != seen) seen = text.size(), lastOutput = rig.clock.NowMs();
    if (!end.error.empty()) return;
    std::optional<std::string> keys = robot.Answer(text);
    if (!keys) {
      if (rig.clock.NowMs() - lastOutput > kSilenceMs) stop("the door fell silent at a line the robot does not know");
      return;
    }
    if (robot.Answers() > kMostAnswers) return stop("the visit did not end after " + std::to_string(kMostAnswers) + " answers");
    rig.link.keys.Type(*keys);
  };
  rig.random.DrawFreely();
  {
    Watchdog watchdog(name);
    try {
      end.code = rig.Run();
    } catch (const std::exception& e) {
      end.error = std::string("the visit threw: ") + e.what();
    }
  }
  rig.events.beforeWait = nullptr;
  end.screen = rig.link.sent;
  return end;
}

// One visit of the caller to the real door in dir: the robot answers
// kAnswers prompts, then quits.
VisitEnd PlayAsProcess(const TempDir& dir, const std::string& alias, uint32_t seed) {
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
  RobotTurns robot(alias, seed);
  const auto started = SteadyClock::now();
  auto since = [](SteadyClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
  };
  auto lastOutput = started;
  size_t seen = 0;
  while (line.Read(200)) {
    if (since(started) > kVisitMs) {
      end.error = "the visit took longer than " + std::to_string(kVisitMs) + " ms";
      break;
    }
    const std::string& text = line.Text();
    if (text.size() != seen) seen = text.size(), lastOutput = SteadyClock::now();
    std::optional<std::string> answer = robot.Answer(text);
    if (!answer) {
      if (door.WaitEnd(0)) continue;
      if (since(lastOutput) > kSilenceMs) {
        end.error = "the door fell silent at a line the robot does not know";
        break;
      }
      continue;
    }
    if (!line.Type(*answer)) break;
  }
  const bool ended = door.WaitEnd(end.error.empty() ? 5000 : 0);
  if (!ended && end.error.empty()) end.error = "the door did not end";
  const int status = door.Status();
  if (ended && !WIFEXITED(status)) end.error = "the door died of signal " + std::to_string(WTERMSIG(status));
  end.code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.screen = line.Text();
  end.stderrText = door.StandardError();
  return end;
}

// What the table proves of every visit, whichever way it ran.
void ExpectStopsOrPlaysOnAndSpreadsNoFault(const Damage& damage, const Before& before, const VisitEnd& end,
                                           FileSystem& after) {
  const size_t shown = end.screen.size() > 2000 ? end.screen.size() - 2000 : 0;
  std::string screen = "\nthe caller's screen:\n" + end.screen.substr(shown);
  if (!end.stderrText.empty()) screen += "\nthe door's standard error:\n" + end.stderrText;
  ASSERT_TRUE(end.error.empty()) << end.error << screen;
  const int code = end.code;
  std::vector<std::string> log = LogLines(after);
  ASSERT_FALSE(log.empty());
  screen += "\nthe log ends: " + log.back();
  if (code != 0) {
    EXPECT_NE(log.back().find("visit end: Runtime error " + std::to_string(code)), std::string::npos)
        << "a run-time error is logged as the visit's end:\n"
        << log.back();
  }
  if (damage.outcome != Outcome::kStopsOrPlays) {
    EXPECT_EQ(code, kReadFailure) << screen;
    EXPECT_TRUE(GameFiles(after) == before.files) << "nothing written";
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
  if (std::optional<std::string> text = after.TryReadAll(kVisitNoteFileName)) note = text->substr(0, text->find('\n'));
  const int32_t noted = note && note->rfind("player ", 0) == 0 ? std::stoi(note->substr(7)) : -1;
  std::vector<Finding> now = CheckFiles(after);
  std::set<FaultId> was = Faults(before.findings);
  std::vector<Finding> fresh;
  for (const Finding& f : now) {
    if (f.kind != FindingKind::kFault || was.count({f.rule, f.file, f.record})) continue;
    if (f.rule == WorldRule::kNotParked && f.record == noted) continue;
    fresh.push_back(f);
  }
  EXPECT_TRUE(fresh.empty()) << "exit " << code << "; new faults:" << Lines(fresh)
                             << "\nbefore the visit:" << Lines(before.findings) << screen;
}

// The case's world built in memory, and what the check finds in it.
Before BuildAndCheck(const Damage& damage, VisitRig& rig) {
  Build(damage, rig);
  Before before{CheckFiles(rig.files), GameFiles(rig.files)};
  return before;
}

class DamagedFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFiles, TheDoorStopsOrPlaysOnAndSpreadsNoFault) {
  const Damage& damage = GetParam();
  VisitRig rig(Storage::kMemory);
  const Before before = BuildAndCheck(damage, rig);
  ASSERT_FALSE(before.findings.empty() && damage.outcome == Outcome::kStopsAtStart)
      << "the damage is no fault for the check";
  VisitEnd end = PlayInProcess(rig, std::string("Rider ") + damage.caller, 97, damage.name);
  ExpectStopsOrPlaysOnAndSpreadsNoFault(damage, before, end, rig.files);
}

INSTANTIATE_TEST_SUITE_P(EveryFile, DamagedFiles, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

// One case's visit by the real door, on the disk with its line on standard
// input and output and its banner pause in real time: a process that dies
// of a signal, hangs or trips a sanitizer shows here as itself. The case
// plays on in process; the door seeds its own draws from the time, so here
// it may as well stop in play.
TEST(DamagedFilesAsAProgram, TheDoorStopsOrPlaysOnAndSpreadsNoFault) {
  const Damage* damage = nullptr;
  for (const Damage& d : kDamages)
    if (std::string(d.name) == "BobsDestroyedByteIsJunk") damage = &d;
  ASSERT_NE(damage, nullptr);
  VisitRig rig(Storage::kMemory);
  const Before before = BuildAndCheck(*damage, rig);
  TempDir dir;
  std::vector<std::string> names;
  ASSERT_EQ(rig.files.List("", &names), 0);
  for (const std::string& name : names) WriteBytes(dir.File(name), rig.Bytes(name));
  const std::string line = "port0 = stdio\n";
  WriteBytes(dir.File("gravlok-line.cfg"), {line.begin(), line.end()});

  VisitEnd end = PlayAsProcess(dir, std::string("Rider ") + damage->caller, 97);
  // No sanitizer report (in process one ends the whole run).
  EXPECT_EQ(end.stderrText.find("Sanitizer"), std::string::npos) << end.stderrText;
  EXPECT_EQ(end.stderrText.find("runtime error"), std::string::npos) << end.stderrText;
  PosixFileSystem after(dir.path());
  ExpectStopsOrPlaysOnAndSpreadsNoFault(*damage, before, end, after);
}

}  // namespace
}  // namespace gravlok
