// The sysop tool run in-process, with what it printed; and the installed
// program run as a shell would run it, as this user or as another.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sysop/cli.h"

namespace gravlok::testing {

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

inline CliResult Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int code = RunSysop(args, out, err);
  return {code, out.str(), err.str()};
}

// A user the program can be run as to be kept out of a folder: when the
// tests run as root, whom a chmod stops nowhere, the unprivileged "nobody".
struct OtherUser {
  uid_t uid;
  gid_t gid;
};
inline std::optional<OtherUser> UnprivilegedUser() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* pw = ::getpwnam("nobody");
  if (!pw || pw->pw_uid == 0) return std::nullopt;
  return OtherUser{pw->pw_uid, pw->pw_gid};
}

// The program gravlok-sysop with args; standard input empty, its output and
// exit code taken whole. as: the user to run it as (root only). env: more
// of the environment, "NAME=value" each.
inline CliResult RunSysopProgram(const std::vector<std::string>& args, std::optional<OtherUser> as = std::nullopt,
                                 const std::vector<std::string>& env = {}) {
  char outName[] = "/tmp/gravlok-sysop-out-XXXXXX";
  char errName[] = "/tmp/gravlok-sysop-err-XXXXXX";
  int out = ::mkstemp(outName);
  int err = ::mkstemp(errName);
  CliResult r{-1, "", ""};
  if (out < 0 || err < 0) return r;
  pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) ::_exit(126);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(GRAVLOK_SYSOP_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(GRAVLOK_SYSOP_PATH, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  ::close(out);
  ::close(err);
  auto slurp = [](const char* name) {
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    ::unlink(name);
    return s.str();
  };
  r.out = slurp(outName);
  r.err = slurp(errName);
  r.code = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace gravlok::testing
