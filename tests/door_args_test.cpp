#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door_args.h"

namespace gravlok {
namespace {

// What was given, in a line a table can hold.
std::string Given(const DoorArgs& a) {
  std::string s;
  auto add = [&](const std::string& part) { s += (s.empty() ? "" : " ") + part; };
  if (a.dropPath) add("drop=" + *a.dropPath);
  if (a.dir) add("dir=" + *a.dir);
  if (a.node) add("node=" + std::to_string(*a.node));
  if (a.socketFd) add("socket=" + std::to_string(*a.socketFd));
  if (a.connect) add("connect=" + a.connect->host + " port " + a.connect->port);
  if (a.telnet) add(*a.telnet ? "telnet=on" : "telnet=off");
  if (a.alias) add("alias");
  if (a.realName) add("real-name");
  if (a.utf8) add("utf8");
  if (a.oneVisit) add("one-visit");
  if (a.help) add("help");
  if (a.version) add("version");
  return s;
}

TEST(DoorArgsTest, GoodCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char* given;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-d", "/bbs/node1/door32.sys"}, "drop=/bbs/node1/door32.sys"},
      {{"--dropfile", "/bbs/node 1/"}, "drop=/bbs/node 1/"},
      {{"-D", "/bbs/node1", "-N", "1"}, "drop=/bbs/node1 node=1"},
      {{"-DROPFILE", "x", "--NoDe", "9999"}, "drop=x node=9999"},
      {{"--dir", "/srv/gravlok", "-n", "2"}, "dir=/srv/gravlok node=2"},
      {{"-s", "0"}, "socket=0"},
      {{"--socket", "65535", "--telnet", "off"}, "socket=65535 telnet=off"},
      {{"-socket", "5", "-telnet", "ON"}, "socket=5 telnet=on"},
      {{"--alias", "-h"}, "alias help"},
      {{"--UTF8", "-s", "4"}, "socket=4 utf8"},
      {{"--one-visit", "-n", "2"}, "node=2 one-visit"},
      {{"-H"}, "help"},
      {{"--HELP", "--version"}, "help version"},
      {{"-Version"}, "version"},
      {{"--dropfile=/bbs/a=b", "--node=12", "-s=7", "--telnet=Off"}, "drop=/bbs/a=b node=12 socket=7 telnet=off"},
      {{"-d=-odd-path"}, "drop=-odd-path"},
      {{"--dir", "-"}, "dir=-"},
      {{"-n", "3", "-n", "4"}, "node=4"},
      {{"-n", "0007"}, "node=7"},
      {{"--telnet", "on", "--telnet", "off"}, "telnet=off"},
      {{"--real-name"}, "real-name"},
      {{"-Real-Name", "--real-name"}, "real-name"},
      {{"--alias", "--alias"}, "alias"},
      {{"--connect", "localhost:7001"}, "connect=localhost port 7001"},
      {{"--CONNECT=127.0.0.1:65535", "--telnet", "on"}, "connect=127.0.0.1 port 65535 telnet=on"},
      {{"-connect", "[::1]:1"}, "connect=::1 port 1"},
      {{"--connect", "[fe80::1%lo]:0023"}, "connect=fe80::1%lo port 23"},
      {{"--connect", "bbs.example.org:7001", "-d", "x"}, "drop=x connect=bbs.example.org port 7001"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<DoorArgs> a = ParseDoorArgs(c.args, &error);
    ASSERT_TRUE(a.has_value()) << c.given << ": " << error;
    EXPECT_EQ(Given(*a), c.given);
  }
}

TEST(DoorArgsTest, BadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--foo"}, "gravlok: unknown option '--foo' (try --help)"},
      {{"-n", "1", "/X"}, "gravlok: unexpected argument '/X' (try --help)"},
      {{"door32.sys"}, "gravlok: unexpected argument 'door32.sys' (try --help)"},
      {{"-"}, "gravlok: unexpected argument '-' (try --help)"},
      {{"--"}, "gravlok: unknown option '--' (try --help)"},
      {{"---node", "1"}, "gravlok: unknown option '---node' (try --help)"},
      {{"-?"}, "gravlok: unknown option '-?' (try --help)"},
      {{"-L"}, "gravlok: unknown option '-L' (try --help)"},
      {{"-n2"}, "gravlok: unknown option '-n2' (try --help)"},
      {{"--foo=bar"}, "gravlok: unknown option '--foo' (try --help)"},
      {{"--dropfile"}, "gravlok: option '--dropfile' needs a value (try --help)"},
      {{"-d", "--node", "3"}, "gravlok: option '-d' needs a value (try --help)"},
      {{"-d", ""}, "gravlok: option '-d' needs a value (try --help)"},
      {{"--dir="}, "gravlok: option '--dir' needs a value (try --help)"},
      {{"--alias=yes"}, "gravlok: option '--alias' takes no value (try --help)"},
      {{"-h=1"}, "gravlok: option '-h' takes no value (try --help)"},
      {{"--utf8=on"}, "gravlok: option '--utf8' takes no value (try --help)"},
      {{"--one-visit=yes"}, "gravlok: option '--one-visit' takes no value (try --help)"},
      {{"--utf-8"}, "gravlok: unknown option '--utf-8' (try --help)"},
      {{"-n", "0"}, "gravlok: option '-n' wants a node 1..9999, not '0' (try --help)"},
      {{"--node", "10000"}, "gravlok: option '--node' wants a node 1..9999, not '10000' (try --help)"},
      {{"-n", "-1"}, "gravlok: option '-n' needs a value (try --help)"},
      {{"-n=-1"}, "gravlok: option '-n' wants a node 1..9999, not '-1' (try --help)"},
      {{"-N", "+2"}, "gravlok: option '-N' wants a node 1..9999, not '+2' (try --help)"},
      {{"-n", "2x"}, "gravlok: option '-n' wants a node 1..9999, not '2x' (try --help)"},
      {{"-n", " 2"}, "gravlok: option '-n' wants a node 1..9999, not ' 2' (try --help)"},
      {{"-n", "99999999999999"}, "gravlok: option '-n' wants a node 1..9999, not '99999999999999' (try --help)"},
      {{"-s", "65536"}, "gravlok: option '-s' wants a descriptor 0..65535, not '65536' (try --help)"},
      {{"--socket=0x5"}, "gravlok: option '--socket' wants a descriptor 0..65535, not '0x5' (try --help)"},
      {{"--telnet", "yes"}, "gravlok: option '--telnet' wants on or off, not 'yes' (try --help)"},
      {{"--telnet"}, "gravlok: option '--telnet' needs a value (try --help)"},
      {{"--telnet=\x1b[2J"}, "gravlok: option '--telnet' wants on or off, not '?[2J' (try --help)"},
      {{"-h", "--bogus"}, "gravlok: unknown option '--bogus' (try --help)"},
      {{"--real-name=yes"}, "gravlok: option '--real-name' takes no value (try --help)"},
      {{"--realname"}, "gravlok: unknown option '--realname' (try --help)"},
      {{"--alias", "--real-name"}, "gravlok: options --alias and --real-name name two names; give one (try --help)"},
      {{"-s", "3", "--connect", "localhost:7001"},
       "gravlok: options -s and --connect name two lines; give one (try --help)"},
      {{"--connect"}, "gravlok: option '--connect' needs a value (try --help)"},
      {{"--connect", "localhost"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not 'localhost' (try --help)"},
      {{"--connect", "localhost:"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not 'localhost:' (try --help)"},
      {{"--connect", ":7001"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not ':7001' (try --help)"},
      {{"--connect", "localhost:0"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not 'localhost:0' (try --help)"},
      {{"--connect", "localhost:65536"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not 'localhost:65536' (try --help)"},
      {{"--connect", "localhost:telnet"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not 'localhost:telnet' (try --help)"},
      {{"--connect", "::1:7001"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not '::1:7001' (try --help)"},
      {{"--connect", "[::1]7001"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not '[::1]7001' (try --help)"},
      {{"--connect", "[]:7001"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not '[]:7001' (try --help)"},
      {{"--connect", "[::1:7001"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not '[::1:7001' (try --help)"},
      {{"--connect", "bad host:7001"},
       "gravlok: option '--connect' wants HOST:PORT ([ADDRESS]:PORT for IPv6), not 'bad host:7001' (try --help)"},
      {{"--" + std::string(100, 'x')}, "gravlok: unknown option '--" + std::string(38, 'x') + "...' (try --help)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseDoorArgs(c.args, &error).has_value()) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(DoorArgsTest, UsageNamesEveryOption) {
  const std::string usage = DoorUsageText();
  for (const char* option : {"-d, --dropfile", "--dir", "-n, --node", "-s, --socket", "--connect HOST:PORT",
                             "--telnet on|off", "--real-name", "--alias", "--utf8", "--one-visit", "-h, --help",
                             "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// The address as a message names it: as written, IPv6 in brackets again.
TEST(DoorArgsTest, ConnectAddressWritten) {
  for (const char* written : {"localhost:7001", "127.0.0.1:23", "[::1]:7001", "[fe80::1%lo]:2323"}) {
    std::optional<DoorArgs> a = ParseDoorArgs({"--connect", written});
    ASSERT_TRUE(a && a->connect) << written;
    EXPECT_EQ(a->connect->Written(), written);
  }
}

}  // namespace
}  // namespace gravlok
