// The published snapshot: copies in and out, sequence numbers, and a reader on another thread
// that never sees a snapshot half of one publish and half of the next.
#include "model/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Every field that a torn copy would mix is derived from n.
void Fill(Snapshot* s, int n) {
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->clock = TimeStamp{n, n * 10};
  s->currentLogger = n % LOGGER_COUNT;
  for (int i = 0; i < LOGGER_COUNT; i++) {
    SnapshotLogger& l = s->loggers[i];
    l.recording = (n + i) % 2 == 0;
    snprintf(l.hourFile, sizeof l.hourFile, "/rec/%d/%d.PCM", i, n);
    l.sampleRate = static_cast<uint32_t>(n);
    l.levelLeft = l.levelRight = n % 100;
    l.eventCount = SNAPSHOT_EVENTS;
    for (SnapshotEvent& e : l.events) {
      e.time = s->clock;
      snprintf(e.text, sizeof e.text, "event %d", n);
    }
    l.playback.position = s->clock;
  }
}

// The n a snapshot was filled from, or -1 when its fields disagree.
int Consistent(const Snapshot& s) {
  int n = s.clock.day;
  Snapshot expected;
  Fill(&expected, n);
  expected.sequence = s.sequence;
  return memcmp(&expected, &s, sizeof s) == 0 ? n : -1;
}

TEST(SnapshotTest, ReadGivesThePublishedCopyWithARisingSequence) {
  auto s = std::make_unique<Snapshot>();
  auto got = std::make_unique<Snapshot>();
  uint64_t before = SnapshotSequence();
  for (int n : {3, 7, 11}) {
    SCOPED_TRACE(n);
    Fill(s.get(), n);
    s->sequence = 999;  // ignored: the publisher numbers them
    SnapshotPublish(*s);
    // The published copy is the publisher's own: changing s afterwards changes nothing read.
    Fill(s.get(), n + 1000);
    SnapshotRead(got.get());
    EXPECT_EQ(Consistent(*got), n);
    before++;
    EXPECT_EQ(got->sequence, before);
    EXPECT_EQ(SnapshotSequence(), before);
  }
}

TEST(SnapshotTest, AReaderOnAnotherThreadSeesWholeSnapshotsInOrder) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0}, backwards{0};
  std::thread reader([&] {
    auto got = std::make_unique<Snapshot>();
    uint64_t last = 0;
    int lastN = -1;
    while (!done.load()) {
      SnapshotRead(got.get());
      // Before the first publish there is nothing to be whole or torn (a loaded machine may
      // run the reader first).
      if (got->sequence == 0) continue;
      int n = Consistent(*got);
      if (n < 0) torn++;
      if (got->sequence < last || (got->sequence > last && n < lastN)) backwards++;
      last = got->sequence;
      lastN = n;
      reads++;
    }
  });
  auto s = std::make_unique<Snapshot>();
  const int base = 100000;
  for (int n = base; n < base + 2000 || reads.load() < 50; n++) {
    Fill(s.get(), n);
    SnapshotPublish(*s);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "a read mixed two publishes";
  EXPECT_EQ(backwards.load(), 0) << "a read went back to an older snapshot";
}

}  // namespace
