#include "sysop/cli.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "platform/exit.h"
#include "platform/visit_lock.h"
#include "sysop/world.h"

namespace gravlok {

namespace {

constexpr const char* kProgram = "gravlok-sysop";

std::string UsageText() {
  std::string t;
  t += "Usage:\n";
  t += "  gravlok-sysop init DIR [--turns N] [--seed S] [--force]\n";
  t += "      Create a fresh game in DIR (made if missing): options.dat, map.dat,\n";
  t += "      joinfile.dat, courrier.dat, player.dat, smallmsg.msg and npc.dat.\n";
  t += "      --turns N    turns each player gets a day, " + std::to_string(kMinTurnsPerDay) + " to " +
       std::to_string(kMaxTurnsPerDay) + " (default " + std::to_string(kDefaultTurnsPerDay) + ")\n";
  t += "      --seed S     build the same map and gangs again, 0 to 4294967295\n";
  t += "                   (default: taken from the clock and shown)\n";
  t += "      --force      replace the game files of a world already in DIR\n";
  t += "  gravlok-sysop dropfile DIR --name NAME --port 0|1|2 --minutes M [--colour]\n";
  t += "      Write the drop file Tmpfile.Tmp in DIR, as a board's door loader does.\n";
  t += "      --name NAME  the caller's name, 1 to " + std::to_string(kMaxDropName) + " characters\n";
  t += "      --port P     0 local console, 1 first serial port, 2 second serial port\n";
  t += "      --minutes M  minutes the caller may stay, -32768 to 32767\n";
  t += "      --colour     the caller takes colour screens\n";
  t += "  gravlok-sysop --help\n";
  t += "\n";
  t += "Exit codes: " + std::to_string(kSysopExitSuccess) + " success, " + std::to_string(kSysopExitFailure) +
       " failure (a world already in DIR, a file error), " + std::to_string(kSysopExitUsage) + " usage error.\n";
  return t;
}

struct UsageError {
  std::string what;
};

// A signed decimal integer: an optional sign, then digits only.
std::optional<long long> ParseInteger(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > 100000000000LL) return std::nullopt;  // far past every range we accept
  }
  return negative ? -v : v;
}

long long IntegerIn(const std::string& option, const std::string& value, long long low, long long high) {
  std::optional<long long> v = ParseInteger(value);
  if (!v || *v < low || *v > high)
    throw UsageError{option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + value + "'"};
  return *v;
}

// The DIR and the options after the command word. valued lists the options
// that take a value, flags those that do not.
struct Parsed {
  std::string dir;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

Parsed ParseArgs(const std::string& command, const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& flagNames) {
  Parsed p;
  bool haveDir = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (valued.count(a)) {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      if (!p.values.emplace(a, args[++i]).second) throw UsageError{a + " given twice"};
    } else if (flagNames.count(a)) {
      if (!p.flags.insert(a).second) throw UsageError{a + " given twice"};
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option '" + a + "' for " + command};
    } else if (haveDir) {
      throw UsageError{"unexpected argument '" + a + "'"};
    } else {
      p.dir = a;
      haveDir = true;
    }
  }
  if (!haveDir || p.dir.empty()) throw UsageError{command + " needs a directory"};
  return p;
}

uint32_t ClockSeed() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  uint64_t mixed = ns ^ (static_cast<uint64_t>(::getpid()) << 32);
  return static_cast<uint32_t>(mixed ^ (mixed >> 32));
}

// The world's lock, the one every visit holds: a command that writes waits
// for no visit and runs beside none. The tool's own node is 0.
VisitLock LockWorld(const std::string& dir) {
  VisitLockAttempt attempt = TryLockVisit(dir, 0);
  if (attempt.outcome == VisitLockOutcome::Busy) {
    std::string who = attempt.holderNode > 0 ? " (node " + std::to_string(attempt.holderNode) + ")" : "";
    throw WorldError(WorldError::Kind::kIo,
                     "a visit is in progress in " + dir + who + "; try again when it is over");
  }
  if (attempt.outcome == VisitLockOutcome::Failed) throw WorldError(WorldError::Kind::kIo, attempt.message);
  return std::move(attempt.lock);
}

int InitCommand(const std::vector<std::string>& args, std::ostream& out) {
  Parsed p = ParseArgs("init", args, {"--turns", "--seed"}, {"--force"});
  WorldOptions options;
  if (p.values.count("--turns"))
    options.turnsPerDay = static_cast<int16_t>(IntegerIn("--turns", p.values["--turns"], kMinTurnsPerDay, kMaxTurnsPerDay));
  options.seed = p.values.count("--seed") ? static_cast<uint32_t>(IntegerIn("--seed", p.values["--seed"], 0, UINT32_MAX))
                                          : ClockSeed();
  options.force = p.flags.count("--force") > 0;
  // The lock lives in the directory, so it is made first.
  std::error_code ec;
  std::filesystem::create_directories(p.dir, ec);
  if (ec) throw WorldError(WorldError::Kind::kIo, "cannot create " + p.dir + ": " + ec.message());
  VisitLock lock = LockWorld(p.dir);
  WorldSummary s = CreateWorld(p.dir, options);
  out << "Created a new world in " << p.dir << ": " << s.cities << " cities, " << s.roads << " roads, " << s.gangs
      << " gangs, " << options.turnsPerDay << " turns a day (seed " << options.seed << ").\n";
  return kSysopExitSuccess;
}

int DropFileCommand(const std::vector<std::string>& args, std::ostream& out) {
  Parsed p = ParseArgs("dropfile", args, {"--name", "--port", "--minutes"}, {"--colour", "--color"});
  for (const char* required : {"--name", "--port", "--minutes"})
    if (!p.values.count(required)) throw UsageError{std::string("dropfile needs ") + required};
  DropRecord d;
  d.UserName = p.values["--name"];
  if (d.UserName.empty() || d.UserName.size() > static_cast<size_t>(kMaxDropName))
    throw UsageError{"--name must be 1 to " + std::to_string(kMaxDropName) + " characters, not " +
                     std::to_string(d.UserName.size())};
  d.PortCode = static_cast<uint8_t>(IntegerIn("--port", p.values["--port"], 0, 2));
  d.TimeLeft = static_cast<int16_t>(IntegerIn("--minutes", p.values["--minutes"], INT16_MIN, INT16_MAX));
  d.ColourFlag = (p.flags.count("--colour") || p.flags.count("--color")) ? 'Y' : 'N';
  // No lock: this is the board loader's file, not the world's, and a loader
  // writes it for the next caller whoever plays now.
  WriteDropFile(p.dir, d);
  out << "Wrote " << kDropFileName << " in " << p.dir << " for " << d.UserName << " (port " << int{d.PortCode} << ", "
      << d.TimeLeft << " minutes, " << (d.ColourFlag == 'Y' ? "colour" : "plain") << " screens).\n";
  return kSysopExitSuccess;
}

}  // namespace

int RunSysop(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) throw UsageError{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
      err << UsageText();
      return kSysopExitSuccess;
    }
    if (command == "init") return InitCommand(args, out);
    if (command == "dropfile") return DropFileCommand(args, out);
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    err << kProgram << ": " << e.what << "\n\n" << UsageText();
    return kSysopExitUsage;
  } catch (const WorldError& e) {
    err << kProgram << ": " << e.what() << "\n";
    return e.kind() == WorldError::Kind::kBadValue ? kSysopExitUsage : kSysopExitFailure;
  } catch (const ProgramExit& e) {
    err << kProgram << ": " << e.localMessage << "\n";
    return kSysopExitFailure;
  } catch (const std::exception& e) {
    err << kProgram << ": " << e.what() << "\n";
    return kSysopExitFailure;
  }
}

int RunSysop(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunSysop(args, std::cout, std::cerr);
}

}  // namespace gravlok
