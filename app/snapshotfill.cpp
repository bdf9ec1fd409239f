// The snapshot's contents, gathered from the recording side, the detectors, the store and the
// event list; published under the snapshot's one short lock.
#include "app/snapshotfill.h"

#include <cstring>
#include <memory>

#include "analysis/deadair.h"
#include "analysis/levels.h"
#include "audio/record.h"
#include "model/snapshot.h"
#include "store/export.h"
#include "store/hourstore.h"
#include "store/playback.h"

namespace {

// Gathers the state of each logger into one reused snapshot and publishes it. SnapshotTake zeroes
// Shot, fills stream, hour file, folder and event data logger by logger, then adds dead air and
// playback. Whatever must outlive that zeroing is kept in Take, from which the stored times and
// folder figures are copied back in at each call.
enum { SNAPSHOT_FREE_SPACE_MS = 10000 };  // free space is asked for this seldom

// Carried from one take to the next. A logger without an open hour file keeps its lastStored,
// since only an open file updates it.
struct TakeState {
  int64_t writeAt[LOGGER_COUNT];    // the hour file's position at the last take
  char writePath[LOGGER_COUNT][SNAPSHOT_PATH_CHARS];
  TimeStamp lastStored[LOGGER_COUNT];
  TimeStamp freeAsked;
  SnapshotFolder folders[LOGGER_COUNT][LOGGER_PATHS];
};
TakeState Take{};
std::unique_ptr<Snapshot> Shot;  // reused: the snapshot is too large for the stack

// A changed path drops the old figures and sets ask, which then stays set for the later folders of
// this logger; being a copy, it does not reach the other loggers.
void FoldersFill(int i, TimeStamp now, bool ask) {
  for (int p = 0; p < LOGGER_PATHS; p++) {
    SnapshotFolder& f = Take.folders[i][p];
    const char* path = Loggers[i].storagePaths[p];
    if (strcmp(f.path, path) != 0) {
      memset(&f, 0, sizeof f);
      snprintf(f.path, sizeof f.path, "%s", path);
      f.hoursLeft = -1;
      ask = true;
    }
    if (!ask || !f.path[0] || f.path[0] == ' ') continue;
    uint32_t kb = 0;
    uint64_t bytes = 0;
    f.known = HourStoreFreeKBytes(f.path, &kb, &bytes) == 0;
    f.freeBytes = f.known ? bytes : 0;
    // Whole hours, rounded down: 1,000,000 KB at 300,000 KB per hour gives 3. The test of
    // KBytesPerHour prevents a division by zero; -1 means unknown.
    f.hoursLeft = f.known && KBytesPerHour > 0 ? int32_t(kb / uint32_t(KBytesPerHour)) : -1;
  }
}

}  // namespace

void SnapshotTake(TimeStamp now) {
  if (!Shot) Shot = std::make_unique<Snapshot>();
  Snapshot& s = *Shot;
  memset(&s, 0, sizeof s);
  s.clock = now;
  s.currentLogger = CurrentLogger.load();
  bool ask = ExportSpanMs(Take.freeAsked, now) >= SNAPSHOT_FREE_SPACE_MS || Take.freeAsked.day == 0;
  if (ask) Take.freeAsked = now;
  for (int i = 0; i < LOGGER_COUNT; i++) {
    SnapshotLogger& l = s.loggers[i];
    const AudioStream* rec = RecordStream(i);
    const HourFile* hf = RecordFile(i);
    l.recording = rec->device != nullptr && (rec->flags & STREAM_RUNNING) != 0;
    if (hf->file) {
      snprintf(l.hourFile, sizeof l.hourFile, "%s", hf->path);
      snprintf(l.formatName, sizeof l.formatName, "%s", hf->formatName);
      l.sampleRate = hf->sampleRate;
      l.writeErrors = hf->writeErrors;
      // A buffer was stored when the file's next byte moved on since the last take.
      if (strcmp(Take.writePath[i], hf->path) != 0 || hf->writeAt != Take.writeAt[i]) {
        // With no earlier path noted, only bytes past dataOrigin count as stored; after a change
        // of file the new path alone is enough.
        if (Take.writePath[i][0] || hf->writeAt > hf->dataOrigin) Take.lastStored[i] = now;
        snprintf(Take.writePath[i], sizeof Take.writePath[i], "%s", hf->path);
        Take.writeAt[i] = hf->writeAt;
      }
    }
    l.lastStored = Take.lastStored[i];
    l.levelLeft = rec->device ? LevelFromPeak(rec->peak.left) : -128;
    l.levelRight = rec->device ? LevelFromPeak(rec->peak.right) : -128;
    memcpy(l.channelNames, Loggers[i].channelNames, sizeof l.channelNames);
    FoldersFill(i, now, ask);
    memcpy(l.folders, Take.folders[i], sizeof l.folders);
    int n = 0;
    TimeStamp newer = now;
    for (EventRecord* e = EventListHead(&Loggers[i].events); e && n < SNAPSHOT_EVENTS; e = EventNext(e), n++) {
      SnapshotEvent& se = l.events[n];
      se.time = e->time, se.type = e->type, se.channels = e->channels;
      // The list runs from newest to oldest, so each event lasts until the one visited before it,
      // and the newest until now: events at 10:05 and 10:00, taken at 10:07, get 2 and 5 minutes.
      se.lengthMs = ExportSpanMs(e->time, newer);
      memcpy(se.text, e->text, sizeof se.text);
      newer = e->time;
    }
    l.eventCount = n;
  }
  // Dead air is detected on logger 0's input only.
  const DeadAirState* d = DeadAirStateGet();
  s.loggers[0].detected = true;
  s.loggers[0].deadAir = uint8_t(((d->programPresent & DEADAIR_LEFT) ? 0 : SNAPSHOT_DEAD_LEFT) |
                                 ((d->programPresent & DEADAIR_RIGHT) ? 0 : SNAPSHOT_DEAD_RIGHT) |
                                 ((d->programPresent & DEADAIR_STEREO) ? 0 : SNAPSHOT_DEAD_STEREO));
  // The other loggers keep the empty playback left by the memset.
  SnapshotPlayback& p = s.loggers[CurrentLogger.load() & 7].playback;
  TimeStamp pos;
  p.playing = PlayPosition(&pos);
  p.paused = Paused;
  if (p.playing) p.position = pos;
  snprintf(p.file, sizeof p.file, "%s", PlayFileGet()->path);
  SnapshotPublish(s);
}
