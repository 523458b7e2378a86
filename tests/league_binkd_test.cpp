// Three boards on this machine, each a world and a binkd on its own
// loopback port, trading their nightly packets. Each binkd runs on the
// binkd.cfg the README shows, with the test's folders and ports put in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/league_boards.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string FindBinkd() {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/usr/local/sbin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && ::access((dir + "/binkd").c_str(), X_OK) == 0) return dir + "/binkd";
  return {};
}

// A loopback port nobody listens on just now.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    ADD_FAILURE() << "no free loopback port";
  ::close(s);
  return ntohs(a.sin_port);
}

bool Listening(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// A child in a process group of its own, its output in log.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The exit code, or -1 when the child had to be killed after limit.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// The lines of the binkd.cfg example in README.md.
std::vector<std::string> ReadmeBinkdLines() {
  const std::string readme = ReadText(GRAVLOK_README_PATH);
  size_t section = readme.find("\n### binkd\n");
  size_t open = section == std::string::npos ? section : readme.find("\n```\n", section);
  size_t close = open == std::string::npos ? open : readme.find("\n```\n", open + 5);
  std::vector<std::string> lines;
  if (close == std::string::npos) return lines;
  std::istringstream block(readme.substr(open + 5, close - open - 5));
  for (std::string line; std::getline(block, line);) lines.push_back(line);
  return lines;
}

std::string Keyword(const std::string& line) { return line.substr(0, line.find(' ')); }

class LeagueOverBinkd : public ::testing::Test {
 protected:
  void SetUp() override {
    binkd_ = FindBinkd();
    ASSERT_FALSE(binkd_.empty()) << "binkd is not installed: the league test needs it (bash scripts/test.sh installs it)";
    readme_ = ReadmeBinkdLines();
    ASSERT_FALSE(readme_.empty()) << GRAVLOK_README_PATH << " has no binkd.cfg example under ### binkd";
    // The example is board 2's of the README's league, whose addresses
    // these boards have: a node line for each of the others.
    std::vector<std::string> nodes;
    for (const std::string& line : readme_)
      if (Keyword(line) == "node") nodes.push_back(line.substr(5, line.find('@') - 5));
    ASSERT_EQ(nodes, (std::vector<std::string>{league_.Board(1).address, league_.Board(3).address}));
    for (size_t n = 1; n <= league_.Count(); ++n) ports_.push_back(FreePort());
    for (int n = 1; n <= static_cast<int>(league_.Count()); ++n) ASSERT_NO_FATAL_FAILURE(WriteBinkdConfig(n));
    for (int n = 1; n <= static_cast<int>(league_.Count()); ++n) {
      auto& b = league_.Board(n);
      servers_.push_back(Spawn({binkd_, "-s", "-q", Config(n)}, b.mailer.path() + "/server.out"));
    }
    for (int n = 1; n <= static_cast<int>(league_.Count()); ++n) {
      auto until = std::chrono::steady_clock::now() + 10s;
      while (!Listening(Port(n)) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(Listening(Port(n))) << "binkd of board " << n << " does not listen: "
                                      << ReadText(league_.Board(n).mailer.path() + "/server.out");
    }
  }
  void TearDown() override {
    for (pid_t pid : servers_) {
      ::kill(-pid, SIGTERM);
      if (WaitFor(pid, 5s) == -1) ADD_FAILURE() << "a binkd server did not stop";
    }
  }

  int Port(int n) const { return ports_[static_cast<size_t>(n) - 1]; }
  std::string Config(int n) { return league_.Board(n).mailer.path() + "/binkd.cfg"; }
  void WriteBinkdConfig(int n) {
    auto& b = league_.Board(n);
    std::string text;
    for (std::string line : readme_) {
      const std::string key = Keyword(line);
      if (key == "node") continue;  // one for each other board, below
      Replace(line, "/var/spool/ftn/outb", b.Outbound());
      Replace(line, "/var/spool/ftn/inb", b.Inbound());
      Replace(line, "address 2:250/20@", "address " + b.address + "@");
      Replace(line, "\"Night Owl\"", "\"" + b.name + "\"");
      if (key == "domain") line = line.substr(0, line.rfind(' ') + 1) + b.address.substr(0, b.address.find(':'));
      if (key == "iport") line = "iport " + std::to_string(Port(n));
      text += line + "\n";
    }
    ASSERT_EQ(text.find("/var/"), std::string::npos) << "a folder of the example the test does not put its own in:\n"
                                                     << text;
    // What a test beside others needs: its own files, the loopback only.
    text += "temp-inbound " + b.mailer.path() + "\nbindaddr 127.0.0.1\n" + "log " + b.mailer.path() +
            "/binkd.log\nloglevel 4\nconlog 0\n" + "pid-file " + b.mailer.path() + "/binkd.pid\n";
    for (int o = 1; o <= static_cast<int>(league_.Count()); ++o)
      if (o != n) text += "node " + league_.Board(o).address + "@fidonet 127.0.0.1:" + std::to_string(Port(o)) + " -\n";
    std::ofstream(Config(n)) << text;
  }

  int Sysop(const std::string& command, int n) {
    auto& b = league_.Board(n);
    return WaitFor(Spawn({GRAVLOK_SYSOP_PATH, "league", command, b.game.path()}, b.mailer.path() + "/sysop.out"), 30s);
  }
  // The mailer's poll: calls every node it has mail for, then quits.
  void Poll(int n) {
    int rc = WaitFor(Spawn({binkd_, "-p", "-q", Config(n)}, league_.Board(n).mailer.path() + "/poll.out"), 60s);
    ASSERT_EQ(rc, 0) << "binkd poll of board " << n << ": " << ReadText(league_.Board(n).mailer.path() + "/binkd.log");
  }
  std::string Standings(int n) { return ReadText(league_.Board(n).game.File("GRAVLOK.LGE")); }

  // The README's league: board 3 in another zone.
  testing::LeagueBoards league_{{"2:250/10", "2:250/20", "1:100/5"}};
  std::string binkd_;
  std::vector<std::string> readme_;
  std::vector<int> ports_;
  std::vector<pid_t> servers_;
};

TEST_F(LeagueOverBinkd, ThreeBoardsTradeStandingsAndRefuseAPacketDamagedInFlight) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(Sysop("export", n), 0) << ReadText(league_.Board(n).mailer.path() + "/sysop.out");
  for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(Poll(n));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(Sysop("import", n), 0) << ReadText(league_.Board(n).mailer.path() + "/sysop.out");
    ASSERT_EQ(Sysop("scores", n), 0);
    std::string lge = Standings(n);
    for (const char* alias : {"Ann1 ", "Ann2 ", "Ann3 ", "Dan1 ", "Dan2 ", "Dan3 "})
      EXPECT_NE(lge.find(alias), std::string::npos) << "board " << n << " lacks " << alias << ":\n" << lge;
    EXPECT_EQ(lge.find("no standings received yet"), std::string::npos) << lge;
    for (int o = 1; o <= 3; ++o) {
      if (o == n) continue;
      const std::string& name = league_.Board(o).name;
      EXPECT_NE(lge.find(" " + name + std::string(22 - name.size(), ' ') + "Cat" + std::to_string(o) +
                         " was destroyed by Rangers\r\n"),
                std::string::npos)
          << "board " << n << " lacks board " << o << "'s news:\n" << lge;
    }
  }

  // Board 2's next packet to board 1 loses a bit on the way.
  ASSERT_EQ(Sysop("export", 2), 0);
  std::ifstream flo(league_.Board(2).Outbound() + "/00fa000a.flo");
  std::string line;
  ASSERT_TRUE(std::getline(flo, line) && line.size() > 1 && line[0] == '^') << line;
  std::string packet = ReadText(line.substr(1));
  ASSERT_NE(packet.find("seq 2\n"), std::string::npos);
  packet[packet.find("Ann2")] ^= 0x01;
  std::ofstream(line.substr(1), std::ios::binary | std::ios::trunc) << packet;
  ASSERT_NO_FATAL_FAILURE(Poll(2));

  const std::string before = Standings(1);
  EXPECT_EQ(Sysop("import", 1), 1) << "a refused packet is a fault";
  EXPECT_TRUE(fs::exists(league_.Board(1).Inbound() + "/bad/gl7-2-2.lgp"));
  EXPECT_NE(ReadText(league_.Board(1).game.File("gravlok.log")).find("gl7-2-2.lgp refused: damaged: checksum"),
            std::string::npos);
  ASSERT_EQ(Sysop("scores", 1), 0);
  EXPECT_EQ(Standings(1), before) << "board 2 stands as its last sound packet left it";
  EXPECT_EQ(before.find(" #2\r\n"), std::string::npos) << before;
}

}  // namespace
}  // namespace gravlok
