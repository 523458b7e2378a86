// What the scans of whole files cost, each beside its target:
//   BM_LoginMessages       message delivery at login over 1,000,000 records
//                          of smallmsg.msg (none for the caller), against one
//                          buffered read of the same file: ratio at most 2.
//   BM_LoginLastAgainstFirst  the whole login of the first and of the last
//                          of 10,000 players, in turns: last / first, at
//                          most 1.2.
// Each with its long file written at once (by_record:0) and a record at a
// time as the game writes it (by_record:1).
//   BM_AttackOverParkedPlayers  the A command over 1,000 parked players: the
//                          caller declines 999 and destroys the last, who
//                          defends the last city of the map: system calls
//                          per player, at most 4.
// The worlds are written to the temporary directory; a login there syncs
// the visit note to the disk, as the door's does.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "door/door.h"
#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "game/attack.h"
#include "game/game.h"
#include "game/messages.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/serial_link.h"
#include "visit/login.h"

namespace {

using namespace gravlok;

// Keys typed for ever: the script, then "n" to every prompt.
class AnsweringConsole : public HeadlessConsole {
 public:
  bool KeyWaiting() override { return true; }
  uint8_t ReadKey() override {
    if (at_ < script.size()) return static_cast<uint8_t>(script[at_++]);
    return static_cast<uint8_t>(next_++ % 2 == 0 ? 'n' : '\r');
  }
  void Type(std::string keys) {
    script = std::move(keys);
    at_ = 0;
    next_ = 0;
  }
  std::string script;

 private:
  size_t at_ = 0;
  unsigned next_ = 0;
};

class NoLink : public SerialLink {
 public:
  bool Init(int) override { return true; }
  void Deinit() override {}
  bool Carrier() override { return true; }
  bool OutputBusy() override { return false; }
  bool InputReady() override { return false; }
  void Send(uint8_t) override {}
  uint8_t Receive() override { return 0; }
  void PurgeOutput() override {}
  void WaitOutput(int) override {}
};

class NoWait : public EventWait {
 public:
  void WaitForEvent(Console&, SerialLink*, int) override {}
  bool StopRequested() override { return false; }
};

// Every call the file layer makes, counted.
class CountingCalls : public FileCalls {
 public:
  int Open(const char* path, int flags, mode_t mode) override { return ++calls, FileCalls::Open(path, flags, mode); }
  ssize_t Pread(int fd, void* buf, size_t n, off_t at) override { return ++calls, FileCalls::Pread(fd, buf, n, at); }
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at) override {
    return ++calls, FileCalls::Pwrite(fd, buf, n, at);
  }
  ssize_t Read(int fd, void* buf, size_t n) override { return ++calls, FileCalls::Read(fd, buf, n); }
  ssize_t Write(int fd, const void* buf, size_t n) override { return ++calls, FileCalls::Write(fd, buf, n); }
  int Fstat(int fd, struct stat* st) override { return ++calls, FileCalls::Fstat(fd, st); }
  int Close(int fd) override { return ++calls, FileCalls::Close(fd); }
  int Unlink(const char* path) override { return ++calls, FileCalls::Unlink(path); }
  int Fsync(int fd) override { return ++calls, FileCalls::Fsync(fd); }
  int Ftruncate(int fd, off_t length) override { return ++calls, FileCalls::Ftruncate(fd, length); }
  int Rename(const char* from, const char* to) override { return ++calls, FileCalls::Rename(from, to); }
  int Stat(const char* path, struct stat* st) override { return ++calls, FileCalls::Stat(path, st); }
  int Fcntl(int fd, int cmd, int arg) override { return ++calls, FileCalls::Fcntl(fd, cmd, arg); }
  long calls = 0;
};

class BenchDir {
 public:
  BenchDir() {
    path_ = (std::filesystem::temp_directory_path() / "gravlok-reads-XXXXXX").string();
    if (!mkdtemp(path_.data())) throw std::runtime_error("mkdtemp failed");
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

template <typename Record, typename Encode>
void Append(std::vector<uint8_t>& to, const Record& r, Encode encode) {
  std::vector<uint8_t> bytes = encode(r);
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// How a long file of the world came to be: in one write, or a record at a
// time, as the game appends players and messages. The kernel caches a file
// written in one go in large pieces and one written a record at a time (or
// read back from the disk) in single pages, and each cached piece costs a
// scan of the file a look of its own, mapped or read.
enum class Written { kAtOnce, kByRecord };

const char* WrittenName(Written how) { return how == Written::kAtOnce ? "written at once" : "written a record at a time"; }

void Put(const BenchDir& dir, const char* name, const std::vector<uint8_t>& bytes, Written how = Written::kAtOnce,
         size_t recordSize = 1) {
  const std::string path = dir.File(name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error(std::string("cannot write ") + name);
  const size_t piece = how == Written::kAtOnce ? std::max<size_t>(bytes.size(), 1) : recordSize;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    size_t n = std::min(piece, bytes.size() - at);
    if (::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      ::close(fd);
      throw std::runtime_error(std::string("cannot write ") + name);
    }
  }
  ::close(fd);
}

// players records, none parked unless parkedIn is a city: then every one
// but player 0 (the caller) is parked there, the highest number first.
void WriteWorld(const BenchDir& dir, int players, int16_t parkedIn = 0, Written how = Written::kAtOnce) {
  std::vector<CityRecord> cities(kCityCount);
  for (int n = 1; n <= kCityCount; ++n) {
    CityRecord& c = cities[static_cast<size_t>(n) - 1];
    c.CityNo = static_cast<int16_t>(n);
    c.RoadA = static_cast<int16_t>(n % kCityCount + 1);
  }
  std::vector<uint8_t> playerBytes, links;
  int16_t parked = 0;
  for (int n = 0; n < players; ++n) {
    PlayerRecord p;
    p.PlayerNo = static_cast<int16_t>(n);
    p.Name = p.Alias = "Player " + std::to_string(n);
    p.City = n > 0 && parkedIn > 0 ? parkedIn : 1;
    p.Henchmen = 10;
    p.Cars = 1;
    p.EighteenWheelers = 1;
    p.Money = 100;
    p.LastDay = 1;
    p.LastMonth = 1;
    p.LastYear = 2000;
    if (n == 1 && parkedIn > 0) {
      // Nothing left to fight with; his one force defends the last city.
      p.Henchmen = p.Cars = p.EighteenWheelers = 0;
      p.DeployedHenchmen = 5;
      CityRecord& last = cities[kCityCount - 1];
      last.Defender = 1;
      last.DefenseHenchmen = 5;
    }
    if (n > 0 && parkedIn > 0) {
      CityRecord& c = cities[static_cast<size_t>(parkedIn) - 1];
      Append(links, OccupantLink{p.PlayerNo, c.OccupantHead}, EncodeLink);
      c.OccupantHead = ++parked;
    }
    Append(playerBytes, p, EncodePlayer);
  }
  std::vector<uint8_t> join = EncodeJoinHeader({parked, 0});
  join.insert(join.end(), links.begin(), links.end());
  std::vector<uint8_t> map, gangs;
  for (const CityRecord& c : cities) Append(map, c, EncodeCity);
  for (int16_t n = 0; n < kMaxGangs; ++n) Append(gangs, NpcRecord{"Rangers", n, 20, static_cast<int16_t>(n + 100), 1}, EncodeNpc);
  Put(dir, kPlayerFileName, playerBytes, how, kPlayerRecordSize);
  Put(dir, kMapFileName, map);
  Put(dir, kJoinFileName, join);
  Put(dir, kCourierFileName, EncodeCourierHeader(CourierHeader{}));
  Put(dir, kGangFileName, gangs);
  Put(dir, kMessageFileName, {});
}

// The platform of a headless local visit in dir, with its file calls counted.
struct Visit {
  explicit Visit(const BenchDir& dir) : files(dir.path(), calls) {
    g.StartTime = clock.Now();
    g.TimeLimit = 1000;
    g.GameDir = dir.path();
    g.Options.TurnsPerDay = 100;
    g.JoinFile = files.OpenRecords(kJoinFileName, kJoinRecordSize);
    g.MapFile = files.OpenRecords(kMapFileName, kCityRecordSize);
    g.PlayerFile = files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
    g.MessageFile = files.OpenRecords(kMessageFileName, kMessageRecordSize);
    g.CourierFile = files.OpenRecords(kCourierFileName, kCourierRecordSize);
  }
  AnsweringConsole console;
  NoLink link;
  SystemClock clock;
  FixedRandom random;
  CountingCalls calls;
  PosixFileSystem files;
  NoWait events;
  Game g{Platform{console, link, clock, random, files, events}};
};

constexpr int kMessages = 1000000;

void MakeMessageWorld(BenchDir& d, Written how) {
  WriteWorld(d, 2);
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(kMessages) * kMessageRecordSize);
  for (int n = 0; n < kMessages; ++n) {
    MessageRecord m;
    m.Text = "Player 1 destroyed " + std::to_string(n % 97) + " Henchman defending you!";
    m.Recipient = static_cast<int16_t>(2 + n % 50);
    m.Sender = 1;
    m.Month = 12;
    m.Day = static_cast<int16_t>(1 + n % 28);
    m.Year = 2026;
    m.Unread = static_cast<uint8_t>(n % 3 == 0);
    Append(bytes, m, EncodeMessage);
  }
  Put(d, kMessageFileName, bytes, how, kMessageRecordSize);
}

constexpr int kPlayers = 10000;

// Every world, written once and in the same order whatever runs: how the
// kernel caches a file depends on what was written before it.
struct Worlds {
  Worlds() {
    WriteWorld(players[0], kPlayers, 0, Written::kAtOnce);
    WriteWorld(players[1], kPlayers, 0, Written::kByRecord);
    MakeMessageWorld(messages[0], Written::kAtOnce);
    MakeMessageWorld(messages[1], Written::kByRecord);
  }
  BenchDir players[2], messages[2];
};

const Worlds& AllWorlds() {
  static Worlds worlds;
  return worlds;
}

const BenchDir& MessageWorld(Written how) { return AllWorlds().messages[static_cast<int>(how)]; }
const BenchDir& PlayerWorld(Written how) { return AllWorlds().players[static_cast<int>(how)]; }

double g_bufferedReadSeconds[2] = {0, 0};

// One buffered sequential read of smallmsg.msg: the floor for a scan of it.
void BM_BufferedReadOfMessages(benchmark::State& state) {
  const auto how = static_cast<Written>(state.range(0));
  const BenchDir& dir = MessageWorld(how);
  std::vector<char> buf(64 * 1024);
  size_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    FILE* f = std::fopen(dir.File(kMessageFileName).c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open the message file");
    total = 0;
    for (size_t got; (got = std::fread(buf.data(), 1, buf.size(), f)) > 0;) total += got;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_bufferedReadSeconds[state.range(0)] = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
  state.SetLabel(WrittenName(how));
}
BENCHMARK(BM_BufferedReadOfMessages)->ArgName("by_record")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Player 1 has no message among the million: the whole file is read and
// nothing is written, so every round is alike.
void BM_LoginMessages(benchmark::State& state) {
  const auto how = static_cast<Written>(state.range(0));
  Visit v(MessageWorld(how));
  PlayerRecord p;
  p.PlayerNo = 1;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    DeliverMessages(v.g, *v.g.MessageFile, p);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  seconds /= static_cast<double>(state.iterations());
  const double floor = g_bufferedReadSeconds[state.range(0)];
  if (floor > 0) state.counters["x_buffered_read"] = seconds / floor;
  state.counters["target_x"] = 2;
  std::string label = std::string("1,000,000 messages, ") + WrittenName(how);
  if (floor > 0) label += seconds / floor <= 2 ? ": ok" : ": MISSED";
  state.SetLabel(label);
}
BENCHMARK(BM_LoginMessages)->ArgName("by_record")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole login of the first and of the last player, taken in turns so
// that whatever else the machine does weighs on both alike; nothing a login
// writes changes what the next finds (neither is parked anywhere or has
// messages). Each figure is the median of its logins: a login the disk held
// up over its sync does not decide the ratio.
void BM_LoginLastAgainstFirst(benchmark::State& state) {
  constexpr int32_t kWho[2] = {0, kPlayers - 1};
  const auto how = static_cast<Written>(state.range(0));
  Visit v(PlayerWorld(how));
  std::vector<double> seconds[2];
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      v.g.CurrentPlayer = PlayerRecord{};
      v.g.CurrentPlayer.Name = "Player " + std::to_string(kWho[k]);
      auto start = std::chrono::steady_clock::now();
      Login(v.g);
      seconds[k].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (v.g.CurrentPlayer.PlayerNo != kWho[k]) state.SkipWithError("logged in as someone else");
    }
  }
  double median[2];
  for (int k = 0; k < 2; ++k) {
    std::sort(seconds[k].begin(), seconds[k].end());
    median[k] = seconds[k].empty() ? 0 : seconds[k][seconds[k].size() / 2];
  }
  state.counters["first_us"] = median[0] * 1e6;
  state.counters["last_us"] = median[1] * 1e6;
  if (median[0] > 0) state.counters["x_last_over_first"] = median[1] / median[0];
  state.counters["target_x"] = 1.2;
  std::string label = std::string("player.dat ") + WrittenName(how);
  if (median[0] > 0) label += median[1] / median[0] <= 1.2 ? ": ok" : ": MISSED";
  state.SetLabel(label);
}
BENCHMARK(BM_LoginLastAgainstFirst)->ArgName("by_record")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr int kParked = 1000;

// The caller, player 0, in city 5 with players 1 to 1000 parked there,
// offered from 1000 down: he declines all but player 1 and destroys him.
// The world is written anew for every round.
void BM_AttackOverParkedPlayers(benchmark::State& state) {
  long calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<BenchDir>();
    WriteWorld(*dir, kParked + 1, 5);
    auto v = std::make_unique<Visit>(*dir);
    v->g.CurrentPlayer = ReadPlayer(*v->g.PlayerFile, 0);
    v->g.CurrentPlayer.City = 5;
    v->g.CurrentCity = ReadCity(*v->g.MapFile, 5);
    std::string keys;
    for (int n = 1; n < kParked; ++n) keys += "n\r";
    v->console.Type(keys + "y\r1\r1\rc\r");
    long before = v->calls.calls;
    state.ResumeTiming();
    AttackCommand(v->g);
    state.PauseTiming();
    calls += v->calls.calls - before;
    if (ReadPlayer(*v->g.PlayerFile, 1).Destroyed != 'Y') state.SkipWithError("player 1 was not destroyed");
    v.reset();
    dir.reset();
    state.ResumeTiming();
  }
  state.counters["calls_per_player"] =
      static_cast<double>(calls) / static_cast<double>(state.iterations()) / kParked;
  state.counters["target_calls"] = 4;
}
BENCHMARK(BM_AttackOverParkedPlayers)->Unit(benchmark::kMillisecond);

}  // namespace
