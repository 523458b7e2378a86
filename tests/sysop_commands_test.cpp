// Every command of the sysop tool speaks one way: its own --help on
// standard output, a bad command line as one line naming the fault and the
// way to the command's help, exit 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/rig.h"
#include "support/sysop_cli.h"

namespace gravlok {
namespace {

using testing::Cli;
using testing::CliResult;
using testing::RunSysopProgram;
using testing::TempDir;

// One row describes a command by what its help and its errors must show. The tests loop over these
// rows, so a command without a row is not tried by them.
struct CommandLine {
  std::vector<std::string> words;  // the command: "show", or "league", "check"
  bool player;                     // takes a PLAYER
  bool wait;                       // takes --wait SECONDS
  // These words complete a valid line. For rename they are "Ann" and "Anne", so that one more word
  // is the surplus argument and not a missing name.
  std::vector<std::string> after = {};  // what a whole line has after DIR
};

// The league commands have two words, and both appear in their usage line and in the hint at the
// end of their errors.
const CommandLine kCommands[] = {
    {{"init"}, false, true},           {{"dropfile"}, false, false},        {{"check"}, false, false},
    {{"repair"}, false, true},         {{"set"}, false, true},              {{"reset"}, false, true},
    {{"scores"}, false, false},        {{"bulletin"}, false, false},        {{"status"}, false, false},          {{"players"}, false, false},
    {{"show"}, true, false, {"Ann"}}, {{"again"}, true, true, {"Ann"}},     {{"delete"}, true, true, {"Ann"}},
    {{"rename"}, true, true, {"Ann", "Anne"}},
    {{"purge"}, false, true},          {{"league", "check"}, false, false}, {{"league", "export"}, false, true},
    {{"league", "import"}, false, true}, {{"league", "scores"}, false, true},
};

// A space goes in before a word only when something is there already: {"league", "check"} gives
// "league check", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The words are taken by value, so adding to them leaves the rows of kCommands as they were.
std::vector<std::string> With(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

TEST(SysopCommands, EachHasItsOwnHelpOnStandardOutput) {
  for (const CommandLine& c : kCommands) {
    const std::string name = Joined(c.words);
    SCOPED_TRACE(name);
    // --help wins wherever it stands and whatever else is wrong.
    for (const std::vector<std::string>& more :
         {std::vector<std::string>{"--help"}, {"-h"}, {"/nowhere", "--bogus", "--help"}}) {
      CliResult r = Cli(With(c.words, more));
      EXPECT_EQ(r.code, kSysopExitSuccess);
      EXPECT_EQ(r.err, "");
      // rfind with a start of 0 can match at the front of the text and nowhere else, which makes
      // this a test for how the help begins.
      EXPECT_EQ(r.out.rfind("Usage: gravlok-sysop " + name + " DIR", 0), 0u) << r.out;
      // Only what the command takes.
      EXPECT_EQ(r.out.find("PLAYER") != std::string::npos, c.player) << r.out;
      // The flag is compared both ways: help that offers --wait for a command without it fails
      // just as help that leaves it out.
      EXPECT_EQ(r.out.find("--wait") != std::string::npos, c.wait) << r.out;
      EXPECT_NE(r.out.find("Exit 0"), std::string::npos) << r.out;
    }
    // Every option the help names is one the command takes: given alone,
    // it is refused for the missing directory, never as unknown.
    const std::string help = Cli(With(c.words, {"--help"})).out;
    // The pattern picks the long options out of the help text, for example "--days" from purge. It
    // wants a letter after the two dashes, so -h and plain dashes are passed over.
    const std::regex option("--[a-z][a-z-]*");
    for (auto at = std::sregex_iterator(help.begin(), help.end(), option); at != std::sregex_iterator(); ++at) {
      const std::string named = at->str();
      // --help by itself succeeds, so it cannot be tried as a refused line like the others.
      if (named == "--help") continue;
      // The option stands without its value and without a directory. Which of the two is
      // complained of does not matter, as long as the option is not called unknown.
      CliResult r = Cli(With(c.words, {named}));
      EXPECT_EQ(r.code, kSysopExitUsage) << named;
      EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << named << ": " << r.err;
    }
  }
}

TEST(SysopCommands, ABadLineIsOneLineNamingTheFaultAndTheHelp) {
  TempDir t;
  // The path lies inside the temporary directory but is not created, so the check at the end of
  // the loop notices a refused line, init's above all, that made it anyway.
  const std::string dir = t.path() + "/w";  // never made by a refused line
  for (const CommandLine& c : kCommands) {
    const std::string name = Joined(c.words);
    SCOPED_TRACE(name);
    const std::string help = " (see gravlok-sysop " + name + " --help)\n";
    // The whole line is correct up to here, for example "rename DIR Ann Anne", so each bad line
    // built from it has a single thing wrong with it.
    std::vector<std::string> whole = With(With(c.words, {dir}), c.after);
    struct Bad {
      std::vector<std::string> args;
      std::string what;
    };
    const Bad bad[] = {
        {With(whole, {"--bogus"}), "unknown option '--bogus' for " + name},
        {c.words, name + " needs a directory"},
        {With(whole, {"more"}), "unexpected argument 'more'"},
    };
    for (const Bad& b : bad) {
      CliResult r = Cli(b.args);
      EXPECT_EQ(r.code, kSysopExitUsage);
      // The error is compared whole, from the tool's name to the line end, so a second line or a
      // missing hint fails.
      EXPECT_EQ(r.err, "gravlok-sysop: " + b.what + help);
      EXPECT_EQ(r.out, "");
    }
    // "soon" is a value of the wrong kind for an option the command does take, so the error must
    // give the range and repeat the word.
    if (c.wait) {
      CliResult r = Cli(With(whole, {"--wait", "soon"}));
      EXPECT_EQ(r.code, kSysopExitUsage);
      EXPECT_EQ(r.err, "gravlok-sysop: --wait must be a whole number from 0 to 86400, not 'soon'" + help);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
  }
}

TEST(SysopCommands, TheToolsOwnLinesAndUnknownCommands) {
  CliResult help = Cli({"--help"});
  EXPECT_EQ(help.code, kSysopExitSuccess);
  EXPECT_EQ(help.err, "");
  // The two spaces in front tie the match to a line of the command list, and not to a mention in
  // running text.
  for (const CommandLine& c : kCommands)
    EXPECT_NE(help.out.find("  gravlok-sysop " + Joined(c.words) + " DIR"), std::string::npos) << Joined(c.words);
  CliResult league = Cli({"league", "--help"});
  EXPECT_EQ(league.code, kSysopExitSuccess);
  EXPECT_NE(league.out.find("gravlok-sysop league import DIR"), std::string::npos) << league.out;

  CliResult version = Cli({"--version"});
  EXPECT_EQ(version.code, kSysopExitSuccess);
  EXPECT_EQ(version.out, "gravlok-sysop (Gravlok 3.0)\n");
  EXPECT_EQ(version.err, "");

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  // Without a usable command the hint points to the tool's own help. After "league" it points to
  // league's help, since the group was recognised.
  const Bad bad[] = {
      {{}, "gravlok-sysop: no command given (see gravlok-sysop --help)\n"},
      {{"frobnicate"}, "gravlok-sysop: unknown command 'frobnicate' (see gravlok-sysop --help)\n"},
      {{"league"}, "gravlok-sysop: league needs check, export, import or scores (see gravlok-sysop league --help)\n"},
      {{"league", "publish", "/tmp"}, "gravlok-sysop: unknown league command 'publish' (see gravlok-sysop league --help)\n"},
  };
  for (const Bad& b : bad) {
    CliResult r = Cli(b.args);
    EXPECT_EQ(r.code, kSysopExitUsage) << Joined(b.args);
    EXPECT_EQ(r.err, b.err);
    EXPECT_EQ(r.out, "");
  }
}

// The installed program: help and version reach standard output, a bad
// line standard error, and the exit codes the shell.
TEST(SysopCommands, TheProgramSendsEachToItsStream) {
  // The codes are written here as plain 0 and 2, not by their constants, because a script that
  // calls the program depends on the numbers themselves.
  CliResult help = RunSysopProgram({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("gravlok-sysop purge DIR --days N"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  CliResult own = RunSysopProgram({"players", "--help"});
  EXPECT_EQ(own.code, 0);
  EXPECT_EQ(own.out.rfind("Usage: gravlok-sysop players DIR [--json]\n", 0), 0u) << own.out;
  CliResult version = RunSysopProgram({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "gravlok-sysop (Gravlok 3.0)\n");
  // The value of --turns is refused before anything is said of /nowhere, which shows that the
  // arguments are judged ahead of the directory.
  CliResult bad = RunSysopProgram({"set", "/nowhere", "--turns", "0"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "gravlok-sysop: --turns must be a whole number from 1 to 32000, not '0' (see gravlok-sysop set --help)\n");
}

}  // namespace
}  // namespace gravlok
