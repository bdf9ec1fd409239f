// The snapshot's fill: plain copies, a fixed amount of work per tick.
#include "app/snapshottake.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/deadair.h"
#include "archive/archive.h"
#include "analysis/levels.h"
#include "analysis/loudalarm.h"
#include "analysis/loudwork.h"
#include "audio/hourfile.h"
#include "audio/record.h"
#include "extevents/clockwatch.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/snapshot.h"
#include "platform/sound/sound.h"
#include "store/hourstore.h"
#include "store/playback.h"

// Refreshes one static snapshot in place and publishes it at the end of each call. SnapshotTake
// works through the loggers, with helpers for folders, events and playback. Taken is not cleared
// between calls: the folder figures in it are the cache, while the other parts are written anew.
// FreeSpaceTurn moves on by one per call, so each logger's folders are asked again after
// LOGGER_COUNT calls, or at once when a path changes.
static Snapshot Taken;      // built here, copied out by SnapshotPublish
static int FreeSpaceTurn = 0;  // the logger whose folders are asked next

static void Copy(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text ? text : "");
}

static void FoldersTake(int logger, SnapshotLogger* out, bool ask) {
  for (int i = 0; i < LOGGER_PATHS; i++) {
    SnapshotFolder& f = out->folders[i];
    const char* path = Loggers[logger].storagePaths[i];
    if (!StorageFolderTakesPart(path)) {
      f = SnapshotFolder{};
      continue;
    }
    if (strncmp(f.path, path, sizeof f.path) != 0) {
      f = SnapshotFolder{};  // another folder: the old figures are not its own
      Copy(f.path, sizeof f.path, path);
      ask = true;
    }
    if (!ask) continue;
    uint32_t kb = 0;
    uint64_t bytes = 0;
    f.known = HourStoreFreeKBytes(path, &kb, &bytes) == 0;
    f.freeBytes = f.known ? bytes : 0;
    f.hoursLeft = f.known ? HourStoreHoursLeft(path, kb) : -1;
  }
}

static void EventsTake(int logger, TimeStamp now, SnapshotLogger* out) {
  out->eventCount = 0;
  TimeStamp newer = now;
  for (EventRecord* r = EventListHead(LoggerEvents(logger)); r && out->eventCount < SNAPSHOT_EVENTS;
       r = EventNext(r)) {
    SnapshotEvent& e = out->events[out->eventCount++];
    e.time = r->time;
    e.type = r->type;
    e.channels = r->channels;
    // Widened to 64 bits before subtracting, so that the part within the day may go negative: from
    // day 5 at 86,399,000 ms to day 6 at 1,000 ms is 86,400,000 - 86,398,000 = 2,000 ms.
    e.lengthMs = (int64_t(newer.day) - r->time.day) * TIME_MS_PER_DAY + (int64_t(newer.ms) - r->time.ms);
    // An event stamped later than its newer neighbour, or later than now, gets length 0.
    if (e.lengthMs < 0) e.lengthMs = 0;
    Copy(e.text, sizeof e.text, r->text);
    newer = r->time;
  }
}

// Cleared first, because Taken keeps its contents: otherwise a logger no longer shown, or a
// playback that ended, would go on being reported.
static void PlaybackTake(int logger, SnapshotLogger* out) {
  out->playback = SnapshotPlayback{};
  if (logger != CurrentLogger.load() || !Playing) return;  // playback plays the shown logger
  out->playback.playing = true;
  out->playback.paused = Paused;
  PlayPosition(&out->playback.position);
  Copy(out->playback.file, sizeof out->playback.file, PlayFileGet()->path);
}

// The detectors' "programme present" bits as the snapshot's "dead now" bits.
static uint8_t DeadAirBits(uint32_t present) {
  static const struct {
    uint32_t present;
    uint8_t dead;
  } BITS[] = {{DEADAIR_LEFT, SNAPSHOT_DEAD_LEFT}, {DEADAIR_RIGHT, SNAPSHOT_DEAD_RIGHT},
              {DEADAIR_STEREO, SNAPSHOT_DEAD_STEREO}};
  // Each missing bit adds its dead bit: with left and right present but not stereo, only
  // SNAPSHOT_DEAD_STEREO is set.
  uint8_t dead = 0;
  for (const auto& b : BITS)
    if (!(present & b.present)) dead |= b.dead;
  return dead;
}

// The worker's last second and hour, and the band the LOUD line sets.
void LoudnessTake(int logger, SnapshotLoudness* out) {
  LoudLive live;
  LoudWorkLive(logger, &live);
  *out = SnapshotLoudness{};
  out->measured = live.measured;
  out->time = live.time;
  out->momentary = live.measured ? LoudMomentary(live.last) : int16_t(LOUD_NONE);
  out->shortTerm = live.measured ? LoudShortTerm(live.last) : int16_t(LOUD_NONE);
  out->truePeak = live.measured ? live.last.truePeak : int16_t(LOUD_NONE);
  out->hourKnown = live.hourKnown;
  out->hour = live.hour;
  out->hourIntegrated = LoudCenti(live.hourKnown ? live.lastHour.integrated : -HUGE_VAL);
  out->hourRange = live.hourKnown && live.lastHour.seconds ? LoudCenti(live.lastHour.range) : int16_t(LOUD_NONE);
  out->hourTruePeak = LoudCenti(live.hourKnown ? live.lastHour.truePeakMax : -HUGE_VAL);
  const LoudAlarmSetting& band = LoudAlarmSettings[logger];
  out->band = band.on;
  out->target = band.target;
  out->tolerance = band.tolerance;
}

void SnapshotTake() {
  TimeStamp now = TimeNow();
  Taken.clock = now;
  Taken.currentLogger = CurrentLogger.load();
  ClockWatchState(&Taken.clockKnown, &Taken.clockSynchronised);
  for (int i = 0; i < LOGGER_COUNT; i++) {
    SnapshotLogger& l = Taken.loggers[i];
    const AudioStream* rec = RecordStream(i);
    const HourFile* hf = RecordFile(i);
    l.records = LoggerRecords(i);
    l.recording = rec->device != nullptr && (rec->flags & STREAM_RUNNING);
    Copy(l.hourFile, sizeof l.hourFile, hf->file != nullptr ? hf->path : "");
    Copy(l.notStored, sizeof l.notStored, LoggerRecords(i) ? HourStoreNotStoredWhy(i) : "");
    Copy(l.formatName, sizeof l.formatName, hf->formatName);
    l.sampleRate = hf->sampleRate;
    l.levelLeft = LevelFromPeak(rec->peak.left);
    l.levelRight = LevelFromPeak(rec->peak.right);
    // Each recording logger's own detectors watch its own input.
    l.detected = l.records;
    const DeadAirState* detector = DeadAirStateOf(i);
    l.deadAir = l.detected && detector ? DeadAirBits(uint32_t(detector->programPresent)) : 0;
    memcpy(l.channelNames, Loggers[i].channelNames, sizeof l.channelNames);
    for (auto& name : l.channelNames) name[LOGGER_NAME_SIZE - 1] = '\0';
    Copy(l.station, sizeof l.station, LoggerStationName(i));
    FoldersTake(i, &l, i == FreeSpaceTurn);
    l.writeErrors = hf->writeErrors;
    int xruns = rec->device ? SoundXrunCount(rec->device, true) : 0;
    l.inputOverruns = xruns > 0 ? uint32_t(xruns) : 0;
    l.lastStored = rec->lastStored;
    EventsTake(i, now, &l);
    PlaybackTake(i, &l);
    ArchiveFigures a;
    ArchiveFiguresOf(i, &a);
    l.archive = SnapshotArchive{a.on, a.pending, a.lastSuccessUtc, a.errors};
    LoudnessTake(i, &l.loudness);
  }
  FreeSpaceTurn = (FreeSpaceTurn + 1) % LOGGER_COUNT;
  SnapshotPublish(Taken);
}

// With the cached paths wiped too, the next take sees every folder that takes part as changed and
// asks for its free space, whatever the turn.
void SnapshotTakeReset() {
  memset(static_cast<void*>(&Taken), 0, sizeof Taken);
  FreeSpaceTurn = 0;
}
