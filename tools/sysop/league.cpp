#include "sysop/league.h"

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
#include "files/record_window.h"
#include "league/standings.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "platform/visit_log.h"
#include "sysop/command_kit.h"
#include "sysop/world.h"

namespace gravlok {

namespace {

// What export remembers between nights: the sequence number last used and
// what it has told the league already. The league's own file, not a game file.
constexpr const char* kExportMemoryFile = "gravlok-league.out";
constexpr const char* kExportMemoryMagic = "GRAVLOK-LEAGUE-EXPORT 1";
// The mailer holds a node's .bsy while it is in session with him; we wait
// this long for it, in steps, before we leave that board for the next night.
constexpr int kBusyWaitSteps = 20;
constexpr int kBusyWaitStepMs = 250;

CommandError LeagueFailure(const std::string& what) { return CommandError::Failed(what); }

std::string Hex(unsigned v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*x", digits, v);
  return buf;
}

LeagueSettings SettingsOf(const std::string& dir) {
  PosixFileSystem fs(dir);
  std::string why;
  std::optional<LeagueSettings> s = LoadLeagueSettings(fs, &why);
  if (!s) throw LeagueFailure(dir + "/" + why);
  return *s;
}

bool IsFolder(const std::string& path) { return MachineFiles().Look(path).kind == FileKind::kFolder; }

void MakeFolder(const std::string& path) {
  if (int err = MachineFiles().MakeFolder(path); err != 0 && err != EEXIST)
    throw LeagueFailure("cannot create " + path + ": " + std::strerror(err));
  if (!IsFolder(path)) throw LeagueFailure(path + " is not a folder");
}

// The game files a report reads, opened for reading: nothing of the game
// is written. The league's own files go through fs.
struct GameFiles {
  explicit GameFiles(const std::string& dir) : world(dir, SystemFileCalls(), Access::kRead), fs(dir) {
    world.OpenPlayers();
    world.OpenMap();
    if (world.fs.Exists(kGangFileName)) world.OpenGangs();
    if (world.fs.Exists(kMessageFileName)) world.OpenMessages();
  }
  OpenWorld world;
  PosixFileSystem fs;
  std::unique_ptr<RecordFile>&players = world.players, &map = world.map, &gangs = world.gangs,
                               &messages = world.messages;
};

struct ExportMemory {
  uint32_t sequence = 0;
  std::set<std::string> destroyed, gone;
};

ExportMemory ReadExportMemory(FileSystem& fs) {
  ExportMemory m;
  if (!fs.Exists(kExportMemoryFile)) return m;
  std::optional<std::string> text = fs.TryReadAll(kExportMemoryFile);
  if (!text) throw LeagueFailure(std::string(kExportMemoryFile) + " cannot be read");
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
  if (first) throw LeagueFailure(std::string(kExportMemoryFile) + " is damaged; the last sequence number is lost");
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

// A destroyed player as the news tells him.
struct Fallen {
  std::string alias, by;
};

// The day's news: players destroyed and gangs wiped out since the last
// export (the game keeps no date for either), and the cities whose defence
// was wiped out today, from the game's messages. fallen are the destroyed
// players in record order, from the report's scan of player.dat.
std::vector<std::string> NewsOfTheDay(GameFiles& w, Date today, ExportMemory& memory, const std::vector<Fallen>& fallen) {
  std::vector<std::string> news;
  std::set<std::string> destroyed, gone;
  for (const Fallen& f : fallen) {
    destroyed.insert(f.alias);
    if (!memory.destroyed.count(f.alias)) news.push_back(f.alias + " was destroyed" + (f.by.empty() ? "" : " by " + f.by));
  }
  if (w.messages) {
    const int32_t count = w.messages->RecordCount();
    RecordWindow messageWindow(*w.messages, count);
    MessageRecord m;
    for (int32_t n = 0; n < count; ++n) {
      DecodeMessageInto(messageWindow.Record(n), m);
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
  FileSystem& disk = MachineFiles();
  int made = 0;
  for (int step = 0; step <= kBusyWaitSteps; ++step) {
    made = disk.CreateNew(busy);
    if (made != EEXIST) break;
    if (step < kBusyWaitSteps) clock.Sleep(kBusyWaitStepMs);
  }
  if (made != 0)
    throw LeagueFailure(made == EEXIST ? busy + " stays busy (the mailer is in session with " + to.Text() + ")"
                                       : "cannot create " + busy + ": " + std::strerror(made));
  std::string flo = folder + "/" + FloName(to);
  std::string line = "^" + file + "\n";  // '^': the mailer deletes the file once sent
  int err = disk.Append(flo, line, AppendWay{true, false});
  (void)disk.Remove(busy);
  if (err != 0) throw LeagueFailure("cannot add to " + flo + ": " + std::strerror(err));
}

// Reads a regular file of the inbound, never following a link out of it
// and never waiting on a FIFO; nothing when it is none or too big.
std::optional<std::string> ReadInboundFile(const std::string& path, std::string* why) {
  std::string text;
  int err = MachineFiles().ReadSmall(path, kMaxLeaguePacketBytes, &text, false);
  if (err == kNotPlainFile) {
    *why = "not a regular file";
    return std::nullopt;
  }
  // What was read of one too big or cut by a read failure is for the
  // packet's reader to refuse.
  if (err == 0 || err == kTooLarge || !text.empty()) return text;
  *why = std::string("cannot open: ") + std::strerror(err);
  return std::nullopt;
}

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

int CheckCommand(const std::string& dir, std::ostream& out, std::ostream& err) {
  PosixFileSystem fs(dir);
  const std::string file = dir + "/" + kLeagueSettingsFile;
  std::optional<std::string> text = fs.TryReadAll(kLeagueSettingsFile);
  if (!text) {
    err << kSysopProgram << ": " << file << ": missing or not a regular file\n";
    return 1;
  }
  // Every fault in one run, so one edit can mend them all.
  const std::vector<std::string> found = LeagueSettingsFaults(*text);
  if (!found.empty()) {
    for (const std::string& f : found) out << "fault: " << file << ": " << f << "\n";
    out << Plural(static_cast<int>(found.size()), "fault", "faults") << " in " << file << ".\n";
    return 1;
  }
  std::optional<LeagueSettings> s = ParseLeagueSettings(*text);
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

int ExportCommand(const std::string& dir, int wait, std::ostream& out, std::ostream& err) {
  SystemClock clock;
  ExportReport r = ExportLeague(dir, clock, wait);
  ChangeLog log(dir, clock, err);
  for (const std::string& line : r.lines) log.Write("league export: " + line);
  for (const std::string& line : r.lines) out << line << "\n";
  out << "Exported packet " << r.sequence << " to " << Plural(static_cast<int>(r.lines.size()), "board", "boards") << ".\n";
  return 0;
}

int ImportCommand(const std::string& dir, int wait, std::ostream& out, std::ostream& err) {
  SystemClock clock;
  ImportReport r = ImportLeague(dir, clock, wait, &err);
  for (const std::string& line : r.lines) out << line << "\n";
  out << Plural(r.applied, "packet", "packets") << " applied, " << r.stale << " already known, " << r.refused
      << " refused.\n";
  return r.refused > 0 ? 1 : 0;
}

int ScoresCommand(const std::string& dir, int wait, std::ostream& out) {
  int ranked = WriteLeagueScores(dir, wait);
  out << "Wrote " << dir << "/" << kLeagueBulletinFile << ": " << Plural(ranked, "player", "players") << " ranked.\n";
  return 0;
}

struct Subcommand {
  const char* word;
  const char* synopsis;
  const char* text;
  bool wait;
};

const Subcommand kSubcommands[] = {
    {"check", "league check DIR",
     "      Read gravlok-league.cfg in DIR and name every fault in it, each with\n"
     "      its line, and a league folder that is missing.\n",
     false},
    {"export", "league export DIR [--wait SECONDS]",
     "      A packet for each other board into the mailer's outbound (the game\n"
     "      files are only read).\n",
     true},
    {"import", "league import DIR [--wait SECONDS]",
     "      Apply the packets in the inbound to gravlok-league.dat, each logged in\n"
     "      gravlok.log and moved to done/ or bad/. Exit 1 when one was refused.\n",
     true},
    {"scores", "league scores DIR [--wait SECONDS]",
     "      Write GRAVLOK.LGE: every board's players ranked together.\n", true},
};

constexpr const char* kLeagueExitHelp = "      Exit 0 done, 1 a fault or a file error, 2 bad command line.\n";

std::string SubcommandHelp(const Subcommand& c) {
  return std::string(c.text) + (c.wait ? kWaitHelp : "") + kLeagueExitHelp;
}

}  // namespace

std::string LeagueUsageText() {
  std::string t;
  for (const Subcommand& c : kSubcommands) t += std::string("  ") + kSysopProgram + " " + c.synopsis + "\n" + SubcommandHelp(c);
  t += "      The league's settings are gravlok-league.cfg in DIR.\n";
  return t;
}

std::string ZoneOutbound(const std::string& outbound, int ownZone, const FtnAddress& to) {
  return to.zone == ownZone ? outbound : outbound + "." + Hex(static_cast<unsigned>(to.zone), 3);
}

std::string FloName(const FtnAddress& to) {
  return Hex(static_cast<unsigned>(to.net), 4) + Hex(static_cast<unsigned>(to.node), 4) + ".flo";
}

namespace {

ExportReport ExportUnderLock(const std::string& dir, Clock& clock) {
  LeagueSettings s = SettingsOf(dir);
  GameFiles w(dir);
  ExportMemory memory = ReadExportMemory(w.fs);
  if (memory.sequence == UINT32_MAX) throw LeagueFailure("the sequence numbers are used up");

  Date today = clock.Today();
  // One scan of player.dat for the report and the news: only a destroyed
  // player is decoded whole.
  std::vector<Fallen> fallen;
  PlayerRecord whole;
  LeaguePacket p = ReportBoard(*w.players, *w.map, w.gangs.get(), nullptr,
                               [&](const uint8_t* data, const PlayerStanding& standing) {
                                 if (standing.Destroyed == 'N') return;
                                 DecodePlayerInto(data, whole);
                                 fallen.push_back({whole.Alias, whole.DestroyedBy});
                               });
  p.league = s.leagueNumber;
  p.board = s.boardNumber;
  p.sequence = memory.sequence + 1;
  p.date = LeagueDate{today.year, today.month, today.day};
  p.news = NewsOfTheDay(w, today, memory, fallen);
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

}  // namespace

// Under the world's lock, as a visit's command takes it: the world is read
// whole between the visits' commands, and the sequence number taken once.
ExportReport ExportLeague(const std::string& dir, Clock& clock, int waitSeconds) {
  ExportReport r;
  RunBesideVisits(dir, waitSeconds, [&](const VisitsBeside&) {
    r = ExportUnderLock(dir, clock);
    return kSysopExitSuccess;
  });
  return r;
}

ImportReport ImportLeague(const std::string& dir, Clock& clock, int waitSeconds, std::ostream* err) {
  VisitLock lock = HoldWorld(dir, waitSeconds);
  LeagueSettings s = SettingsOf(dir);
  PosixFileSystem fs(dir);
  std::string why;
  std::optional<LeagueState> loaded = LoadLeagueState(fs, &why);
  if (!loaded) throw LeagueFailure(dir + "/" + why + "; nothing imported");
  LeagueState state = *loaded;
  ChangeLog log(dir, clock, err ? *err : std::cerr);

  struct Found {
    std::string name;
    PacketName id;
  };
  std::vector<Found> found;
  std::vector<std::string> names;
  if (int fault = MachineFiles().List(s.inbound, &names); fault != 0)
    throw LeagueFailure("cannot read the inbound " + s.inbound + ": " + std::strerror(fault));
  for (const std::string& name : names) {
    std::optional<PacketName> id = ParseLeaguePacketName(name);
    if (id && id->league == s.leagueNumber) found.push_back(Found{name, *id});
  }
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
    if (int fault = MachineFiles().Rename(s.inbound + "/" + m.name, folder + "/" + m.name); fault != 0)
      throw LeagueFailure("cannot move " + m.name + " to " + folder + ": " + std::strerror(fault));
    log.Write(m.line + " (moved to " + m.to + "/)");
    r.lines.push_back(m.line);
  }
  return r;
}

int WriteLeagueScores(const std::string& dir, int waitSeconds) {
  VisitLock lock = HoldWorld(dir, waitSeconds);
  LeagueSettings s = SettingsOf(dir);
  GameFiles w(dir);
  std::string why;
  std::optional<LeagueState> state = LoadLeagueState(w.fs, &why);
  if (!state) throw LeagueFailure(dir + "/" + why);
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
  const std::string what = args.size() > 1 ? args[1] : "";
  if (what == "--help" || what == "-h") {
    out << "Usage:\n" << LeagueUsageText();
    return kSysopExitSuccess;
  }
  const Subcommand* c = nullptr;
  for (const Subcommand& sub : kSubcommands)
    if (what == sub.word) c = &sub;
  const std::string name = c ? "league " + what : "league";
  return RunCommand(name, err, [&]() -> int {
    if (what.empty()) throw CommandError::BadLine("league needs check, export, import or scores");
    if (!c) throw CommandError::BadLine("unknown league command '" + what + "'");
    Args a = ReadArgs({name, {"a directory"}, {}, {}, c->wait}, args, 2);
    if (a.help) {
      out << UsageOf(c->synopsis, SubcommandHelp(*c));
      return kSysopExitSuccess;
    }
    try {
      if (what == "check") return CheckCommand(a.Dir(), out, err);
      if (what == "export") return ExportCommand(a.Dir(), a.WaitSeconds(), out, err);
      if (what == "import") return ImportCommand(a.Dir(), a.WaitSeconds(), out, err);
      return ScoresCommand(a.Dir(), a.WaitSeconds(), out);
    } catch (const CommandError& e) {
      if (e.BadCommandLine()) throw;
      throw CommandError::Failed(name + ": " + e.what());
    } catch (const ProgramExit& e) {
      throw CommandError::Failed(name + ": " + FileLayerText(e));
    }
  });
}

}  // namespace gravlok
