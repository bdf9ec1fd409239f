// The published snapshot: one copy behind a mutex. A copy is some tens of kilobytes, a few
// microseconds, so neither the tick nor a reader waits long for the other.
#include "model/snapshot.h"

#include <atomic>
#include <cstring>
#include <mutex>

static std::mutex SnapshotLock;
static Snapshot Published;  // zero until the first publish
static std::atomic<uint64_t> PublishedSequence{0};

void SnapshotPublish(const Snapshot& s) {
  std::lock_guard<std::mutex> hold(SnapshotLock);
  uint64_t sequence = Published.sequence + 1;
  memcpy(static_cast<void*>(&Published), &s, sizeof Published);
  Published.sequence = sequence;
  PublishedSequence.store(sequence, std::memory_order_release);
}

void SnapshotRead(Snapshot* out) {
  std::lock_guard<std::mutex> hold(SnapshotLock);
  memcpy(static_cast<void*>(out), &Published, sizeof *out);
}

uint64_t SnapshotSequence() { return PublishedSequence.load(std::memory_order_acquire); }
