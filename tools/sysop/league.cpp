#include "sysop/league.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>

#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "platform/visit_log.h"
#include "score/league_standings.h"
#include "sysop/world.h"

namespace gravlok {

namespace {

constexpr const char* kProgram = "gravlok-sysop";
// What export remembers between nights: the sequence number last used and
// what it has told the league already. The league's own file, not a game file.
constexpr const char* kExportMemoryFile = "gravlok-league.out";
constexpr const char* kExportMemoryMagic = "GRAVLOK-LEAGUE-EXPORT 1";
// The mailer holds a node's .bsy while it is in session with him; we wait
// this long for it, in steps, before we leave that board for the next night.
constexpr int kBusyWaitSteps = 20;
constexpr int kBusyWaitStepMs = 250;

struct LeagueFailure {
  std::string what;
};

std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

VisitLock LockLeagueWorld(const std::string& dir) {
  VisitLockAttempt attempt = TryLockVisit(dir, 0);
  if (attempt.outcome == VisitLockOutcome::Busy)
    throw LeagueFailure{"a visit is in progress in " + dir + "; try again when it is over"};
  if (attempt.outcome == VisitLockOutcome::Failed) throw LeagueFailure{attempt.message};
  return std::move(attempt.lock);
}

LeagueSettings SettingsOf(const std::string& dir) {
  PosixFileSystem fs(dir);
  std::string why;
  std::optional<LeagueSettings> s = LoadLeagueSettings(fs, &why);
  if (!s) throw LeagueFailure{dir + "/" + why};
  return *s;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    throw LeagueFailure{"cannot create " + path + ": " + std::strerror(errno)};
  if (!IsFolder(path)) throw LeagueFailure{path + " is not a folder"};
}

// The game files a report reads, opened as they are; nothing is written.
struct GameFiles {
  explicit GameFiles(const std::string& dir) : fs(dir) {
    players = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
    map = fs.OpenRecords(kMapFileName, kCityRecordSize);
    if (fs.Exists(kGangFileName)) gangs = fs.OpenRecords(kGangFileName, kNpcRecordSize);
    if (fs.Exists(kMessageFileName)) messages = fs.OpenRecords(kMessageFileName, kMessageRecordSize);
  }
  PosixFileSystem fs;
  std::unique_ptr<RecordFile> players, map, gangs, messages;
};

struct ExportMemory {
  uint32_t sequence = 0;
  std::set<std::string> destroyed, gone;
};

ExportMemory ReadExportMemory(FileSystem& fs) {
  ExportMemory m;
  if (!fs.Exists(kExportMemoryFile)) return m;
  std::optional<std::string> text = fs.TryReadAll(kExportMemoryFile);
  if (!text) throw LeagueFailure{std::string(kExportMemoryFile) + " cannot be read"};
  size_t at = 0;
  bool first = true;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != kExportMemoryMagic) break;
      first = false;
    } else if (line.rfind("seq ", 0) == 0 && line.size() > 4 && line.size() <= 14 &&
               line.find_first_not_of("0123456789", 4) == std::string::npos) {
      unsigned long long v = std::stoull(line.substr(4));
      if (v > UINT32_MAX) break;
      m.sequence = static_cast<uint32_t>(v);
    } else if (line.rfind("destroyed ", 0) == 0) {
      m.destroyed.insert(line.substr(10));
    } else if (line.rfind("gone ", 0) == 0) {
      m.gone.insert(line.substr(5));
    } else {
      first = true;
      break;
    }
  }
  // Going on from a number we cannot read would send numbers the others
  // already have, and they would take nothing from us.
  if (first) throw LeagueFailure{std::string(kExportMemoryFile) + " is damaged; the last sequence number is lost"};
  return m;
}

void WriteExportMemory(FileSystem& fs, const ExportMemory& m) {
  std::string t = std::string(kExportMemoryMagic) + "\nseq " + std::to_string(m.sequence) + "\n";
  for (const std::string& a : m.destroyed) t += "destroyed " + a + "\n";
  for (const std::string& g : m.gone) t += "gone " + g + "\n";
  fs.WriteTextFile(kExportMemoryFile, t);
}

std::string AliasOf(RecordFile& players, int16_t n) {
  if (n < 0 || n >= players.RecordCount()) return "someone";
  PlayerRecord p = ReadPlayer(players, n);
  return p.PlayerNo == n && !p.Alias.empty() ? p.Alias : "someone";
}

// The day's news: players destroyed and gangs wiped out since the last
// export (the game keeps no date for either), and the cities whose defence
// was wiped out today, from the game's messages.
std::vector<std::string> NewsOfTheDay(GameFiles& w, Date today, ExportMemory& memory) {
  std::vector<std::string> news;
  std::set<std::string> destroyed, gone;
  const int32_t players = w.players->RecordCount();
  for (int32_t n = 0; n < players; ++n) {
    PlayerRecord p = ReadPlayer(*w.players, n);
    if (p.PlayerNo == -1 || p.Destroyed == 'N') continue;
    destroyed.insert(p.Alias);
    if (!memory.destroyed.count(p.Alias))
      news.push_back(p.Alias + " was destroyed" + (p.DestroyedBy.empty() ? "" : " by " + p.DestroyedBy));
  }
  if (w.messages) {
    const int32_t count = w.messages->RecordCount();
    for (int32_t n = 0; n < count; ++n) {
      MessageRecord m = DecodeMessage(w.messages->Read(n));
      if (m.Year != today.year || m.Month != today.month || m.Day != today.day) continue;
      const std::string& t = m.Text;
      if (m.Sender >= 0 && t.rfind("--> ", 0) == 0 && t.find(" destroyed your defense force completely") != std::string::npos) {
        news.push_back(AliasOf(*w.players, m.Sender) + " took a city from " + AliasOf(*w.players, m.Recipient));
      } else if (m.Sender < 0 && t.find("destroyed your defense forces completely") != std::string::npos) {
        news.push_back("A gang overran a city of " + AliasOf(*w.players, m.Recipient));
      }
    }
  }
  if (w.gangs) {
    const int32_t count = w.gangs->RecordCount();
    for (int32_t n = 0; n < count; ++n) {
      NpcRecord g = DecodeNpc(w.gangs->Read(n));
      if (g.Strength > 0 || g.Name.empty()) continue;
      gone.insert(g.Name);
      if (!memory.gone.count(g.Name)) news.push_back(g.Name + " were wiped out");
    }
  }
  memory.destroyed = std::move(destroyed);
  memory.gone = std::move(gone);
  if (news.size() > static_cast<size_t>(kLeagueNewsLines)) news.resize(kLeagueNewsLines);
  return news;
}

// Adds the line to a .flo under the node's .bsy, as BSO mailers and tossers
// share the outbound.
void AttachFile(const std::string& folder, const FtnAddress& to, const std::string& file, Clock& clock) {
  std::string base = folder + "/" + FloName(to).substr(0, 8);
  std::string busy = base + ".bsy";
  int fd = -1;
  for (int step = 0; step <= kBusyWaitSteps; ++step) {
    fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || errno != EEXIST) break;
    if (step < kBusyWaitSteps) clock.Sleep(kBusyWaitStepMs);
  }
  if (fd < 0)
    throw LeagueFailure{errno == EEXIST ? busy + " stays busy (the mailer is in session with " + to.Text() + ")"
                                        : "cannot create " + busy + ": " + std::strerror(errno)};
  ::close(fd);
  std::string flo = folder + "/" + FloName(to);
  std::string line = "^" + file + "\n";  // '^': the mailer deletes the file once sent
  int f = ::open(flo.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = f >= 0 && ::write(f, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(f) == 0;
  int err = errno;
  if (f >= 0) ::close(f);
  ::unlink(busy.c_str());
  if (!ok) throw LeagueFailure{"cannot add to " + flo + ": " + std::strerror(err)};
}

// Reads a regular file of the inbound, never following a link out of it
// and never waiting on a FIFO; nothing when it is none or too big.
std::optional<std::string> ReadInboundFile(const std::string& path, std::string* why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *why = std::string("cannot open: ") + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<size_t>(got));
    if (text.size() > kMaxLeaguePacketBytes) break;
  }
  ::close(fd);
  return text;
}

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

int CheckCommand(const std::string& dir, std::ostream& out, std::ostream& err) {
  PosixFileSystem fs(dir);
  std::string why;
  std::optional<LeagueSettings> s = LoadLeagueSettings(fs, &why);
  if (!s) {
    err << kProgram << ": " << dir << "/" << why << "\n";
    return 1;
  }
  const LeagueBoard& self = s->Self();
  out << "League " << s->leagueNumber << " (" << s->leagueName << "), " << Plural(static_cast<int>(s->boards.size()), "board", "boards")
      << "; this is board " << self.number << " (" << self.name << ", " << self.address.Text() << "), the coordinator board "
      << s->coordinator << ".\n";
  int faults = 0;
  for (const std::string& folder : {s->outbound, s->inbound}) {
    if (!IsFolder(folder)) {
      out << "fault: " << (folder == s->outbound ? "outbound " : "inbound ") << folder << " is not a folder\n";
      ++faults;
    }
  }
  if (faults) return 1;
  out << dir << "/" << kLeagueSettingsFile << " is sound.\n";
  return 0;
}

int ExportCommand(const std::string& dir, std::ostream& out) {
  SystemClock clock;
  ExportReport r = ExportLeague(dir, clock);
  for (const std::string& line : r.lines) out << line << "\n";
  out << "Exported packet " << r.sequence << " to " << Plural(static_cast<int>(r.lines.size()), "board", "boards") << ".\n";
  return 0;
}

int ImportCommand(const std::string& dir, std::ostream& out) {
  SystemClock clock;
  ImportReport r = ImportLeague(dir, clock);
  for (const std::string& line : r.lines) out << line << "\n";
  out << Plural(r.applied, "packet", "packets") << " applied, " << r.stale << " already known, " << r.refused
      << " refused.\n";
  return r.refused > 0 ? 1 : 0;
}

int ScoresCommand(const std::string& dir, std::ostream& out) {
  int ranked = WriteLeagueScores(dir);
  out << "Wrote " << dir << "/" << kLeagueBulletinFile << ": " << Plural(ranked, "player", "players") << " ranked.\n";
  return 0;
}

}  // namespace

std::string LeagueUsageText() {
  std::string t;
  t += "  gravlok-sysop league check|export|import|scores DIR\n";
  t += "      The world's league (gravlok-league.cfg in DIR). check: say what is\n";
  t += "      wrong with the file; export: a packet for each other board into the\n";
  t += "      mailer's outbound; import: apply the packets in the inbound to\n";
  t += "      gravlok-league.dat; scores: write GRAVLOK.LGE. Exit 0 done, 1 a fault\n";
  t += "      (a bad league file, a refused packet, a file error), 2 bad command line.\n";
  return t;
}

std::string ZoneOutbound(const std::string& outbound, int ownZone, const FtnAddress& to) {
  return to.zone == ownZone ? outbound : outbound + "." + Hex(static_cast<unsigned>(to.zone), 3);
}

std::string FloName(const FtnAddress& to) {
  return Hex(static_cast<unsigned>(to.net), 4) + Hex(static_cast<unsigned>(to.node), 4) + ".flo";
}

ExportReport ExportLeague(const std::string& dir, Clock& clock) {
  VisitLock lock = LockLeagueWorld(dir);
  LeagueSettings s = SettingsOf(dir);
  GameFiles w(dir);
  ExportMemory memory = ReadExportMemory(w.fs);
  if (memory.sequence == UINT32_MAX) throw LeagueFailure{"the sequence numbers are used up"};

  Date today = clock.Today();
  LeaguePacket p = ReportBoard(*w.players, *w.map, w.gangs.get(), nullptr);
  p.league = s.leagueNumber;
  p.board = s.boardNumber;
  p.sequence = memory.sequence + 1;
  p.date = LeagueDate{today.year, today.month, today.day};
  p.news = NewsOfTheDay(w, today, memory);
  const std::string text = EncodeLeaguePacket(p);
  const std::string name = LeaguePacketName(p.league, p.board, p.sequence);

  // The number is taken before anything is sent, so a run stopped halfway
  // never sends another packet under a number already out.
  memory.sequence = p.sequence;
  WriteExportMemory(w.fs, memory);

  ExportReport r{p.sequence, {}};
  const int ownZone = s.Self().address.zone;
  for (const LeagueBoard& b : s.boards) {
    if (b.number == s.boardNumber) continue;
    std::string zone = ZoneOutbound(s.outbound, ownZone, b.address);
    MakeFolder(zone);
    // One copy per board: the mailer deletes each once it is sent.
    std::string folder = zone + "/gravlok-" + FloName(b.address).substr(0, 8);
    MakeFolder(folder);
    PosixFileSystem(folder).WriteTextFile(name, text);
    AttachFile(zone, b.address, folder + "/" + name, clock);
    r.lines.push_back("board " + std::to_string(b.number) + " (" + b.address.Text() + "): " + name + " attached in " +
                      zone + "/" + FloName(b.address));
  }
  return r;
}

ImportReport ImportLeague(const std::string& dir, Clock& clock) {
  VisitLock lock = LockLeagueWorld(dir);
  LeagueSettings s = SettingsOf(dir);
  PosixFileSystem fs(dir);
  std::string why;
  std::optional<LeagueState> loaded = LoadLeagueState(fs, &why);
  if (!loaded) throw LeagueFailure{dir + "/" + why + "; nothing imported"};
  LeagueState state = *loaded;
  VisitLog log(dir, clock);

  struct Found {
    std::string name;
    PacketName id;
  };
  std::vector<Found> found;
  DIR* d = ::opendir(s.inbound.c_str());
  if (!d) throw LeagueFailure{"cannot read the inbound " + s.inbound + ": " + std::strerror(errno)};
  while (dirent* e = ::readdir(d)) {
    std::optional<PacketName> id = ParseLeaguePacketName(e->d_name);
    if (id && id->league == s.leagueNumber) found.push_back(Found{e->d_name, *id});
  }
  ::closedir(d);
  // Oldest first, so that the report reads in order; the outcome does not
  // depend on it.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.id.board != b.id.board ? a.id.board < b.id.board : a.id.sequence < b.id.sequence;
  });

  ImportReport r;
  struct Move {
    std::string name, to, line;
  };
  std::vector<Move> moves;
  bool changed = false;
  for (const Found& f : found) {
    std::string reason;
    std::optional<std::string> text = ReadInboundFile(s.inbound + "/" + f.name, &reason);
    std::optional<LeaguePacket> packet;
    if (text) {
      DecodedPacket dp = DecodeLeaguePacket(*text);
      if (!dp.packet) {
        reason = dp.error;
      } else if (std::string foreign = ForeignReason(s, *dp.packet); !foreign.empty()) {
        reason = foreign;
      } else if (dp.packet->board != f.id.board || dp.packet->sequence != f.id.sequence) {
        reason = "damaged: its name does not match its contents";
      } else {
        packet = dp.packet;
      }
    }
    std::string line = "league import: " + f.name;
    if (!packet) {
      ++r.refused;
      moves.push_back(Move{f.name, "bad", line + " refused: " + reason});
    } else if (ApplyLeaguePacket(state, *packet) == ApplyOutcome::kApplied) {
      ++r.applied;
      changed = true;
      moves.push_back(Move{f.name, "done", line + " applied: board " + std::to_string(packet->board) + " at sequence " +
                                               std::to_string(packet->sequence)});
    } else {
      ++r.stale;
      moves.push_back(Move{f.name, "done", line + " changed nothing: board " + std::to_string(packet->board) +
                                               " is already at sequence " +
                                               std::to_string(state.boards[packet->board].sequence)});
    }
  }
  // The state first, whole or not at all; a run stopped before the packets
  // are moved meets them again next time, and they change nothing then.
  if (changed) fs.WriteTextFile(kLeagueStateFile, EncodeLeagueState(state));
  for (const Move& m : moves) {
    std::string folder = s.inbound + "/" + m.to;
    MakeFolder(folder);
    if (::rename((s.inbound + "/" + m.name).c_str(), (folder + "/" + m.name).c_str()) != 0)
      throw LeagueFailure{"cannot move " + m.name + " to " + folder + ": " + std::strerror(errno)};
    log.Write(0, m.line + " (moved to " + m.to + "/)");
    r.lines.push_back(m.line);
  }
  return r;
}

int WriteLeagueScores(const std::string& dir) {
  VisitLock lock = LockLeagueWorld(dir);
  LeagueSettings s = SettingsOf(dir);
  GameFiles w(dir);
  std::string why;
  std::optional<LeagueState> state = LoadLeagueState(w.fs, &why);
  if (!state) throw LeagueFailure{dir + "/" + why};
  LeaguePacket own = ReportBoard(*w.players, *w.map, w.gangs.get(), nullptr);
  std::vector<std::string> lines = LeagueTable(s, *state, own);
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  w.fs.WriteTextFile(kLeagueBulletinFile, text);
  int ranked = static_cast<int>(own.players.size());
  for (const auto& [board, p] : state->boards)
    if (s.Board(board)) ranked += static_cast<int>(p.players.size());
  return ranked;
}

int LeagueCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usage = [&](const std::string& why) {
    err << kProgram << ": " << why << "\n\nUsage:\n" << LeagueUsageText();
    return 2;
  };
  if (args.size() < 2) return usage("league needs check, export, import or scores");
  const std::string& what = args[1];
  if (what != "check" && what != "export" && what != "import" && what != "scores")
    return usage("unknown league command '" + what + "'");
  if (args.size() < 3 || args[2].empty() || args[2][0] == '-') return usage("league " + what + " needs a directory");
  if (args.size() > 3) return usage("unexpected argument '" + args[3] + "'");
  const std::string& dir = args[2];
  try {
    if (what == "check") return CheckCommand(dir, out, err);
    if (what == "export") return ExportCommand(dir, out);
    if (what == "import") return ImportCommand(dir, out);
    return ScoresCommand(dir, out);
  } catch (const LeagueFailure& e) {
    err << kProgram << ": league " << what << ": " << e.what << "\n";
  } catch (const ProgramExit& e) {
    err << kProgram << ": league " << what << ": " << e.localMessage << (e.detail.empty() ? "" : " (" + e.detail + ")")
        << "\n";
  }
  return 1;
}

}  // namespace gravlok
