// Mapped file bytes that a fault cannot turn into a crash. Reading a mapped
// page the disk cannot give (or one a file cut short by another program no
// longer has) raises SIGBUS; while a mapping is guarded here, the handler
// puts a page of zeros in its place and marks the mapping broken, so the
// reader finds out after its read and fails the way a read() does.
#pragma once

#include <atomic>
#include <cstddef>

namespace gravlok {

class MapGuard {
 public:
  // Guards [at, at + length); none when every slot is taken (Guarded false).
  MapGuard(const void* at, size_t length);
  ~MapGuard();
  MapGuard(const MapGuard&) = delete;
  MapGuard& operator=(const MapGuard&) = delete;

  bool Guarded() const { return slot_ >= 0; }
  // Nonzero once a read under the guard faulted; only while Guarded.
  const std::atomic<int>* BrokenFlag() const;

 private:
  int slot_ = -1;
};

}  // namespace gravlok
