#include "platform/map_guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace gravlok {

namespace {

// A few mappings live at once at most (one scan of a file at a time); the
// handler looks only at these, so it needs no lock.
constexpr int kSlots = 4;

struct Slot {
  std::atomic<uintptr_t> from{0};
  std::atomic<uintptr_t> to{0};
  std::atomic<int> broken{0};
};

Slot gSlots[kSlots];
std::atomic<int> gLive{0};
// Taken before the handler can run: sysconf is no call for a handler.
std::atomic<uintptr_t> gPage{4096};
struct sigaction gOld;

extern "C" void OnBusError(int sig, siginfo_t* info, void* context) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Slot& s : gSlots) {
    if (at >= s.from.load() && at < s.to.load()) {
      uintptr_t page = gPage.load();
      uintptr_t base = at & ~(page - 1);
      // A page of zeros where the file's page could not be read; the access
      // is taken again and reads it.
      if (mmap(reinterpret_cast<void*>(base), static_cast<size_t>(page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
        s.broken.store(1);
        return;
      }
    }
  }
  // Not ours: as it would have been without the guard.
  if (gOld.sa_flags & SA_SIGINFO) {
    if (gOld.sa_sigaction != nullptr) {
      gOld.sa_sigaction(sig, info, context);
      return;
    }
  } else if (gOld.sa_handler != SIG_DFL && gOld.sa_handler != SIG_IGN) {
    gOld.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

MapGuard::MapGuard(const void* at, size_t length) {
  for (int i = 0; i < kSlots; ++i) {
    uintptr_t expected = 0;
    uintptr_t from = reinterpret_cast<uintptr_t>(at);
    if (gSlots[i].from.compare_exchange_strong(expected, from)) {
      gSlots[i].broken.store(0);
      gSlots[i].to.store(from + length);
      slot_ = i;
      break;
    }
  }
  if (slot_ >= 0 && gLive.fetch_add(1) == 0) {
    gPage.store(static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)));
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &gOld);
  }
}

MapGuard::~MapGuard() {
  if (slot_ < 0) return;
  if (gLive.fetch_sub(1) == 1) sigaction(SIGBUS, &gOld, nullptr);
  gSlots[slot_].to.store(0);
  gSlots[slot_].from.store(0);
}

const std::atomic<int>* MapGuard::BrokenFlag() const { return slot_ >= 0 ? &gSlots[slot_].broken : nullptr; }

}  // namespace gravlok
