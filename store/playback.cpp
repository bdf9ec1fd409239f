// Playback control: the one playback stream on the hour file of the chosen moment, the play
// position as a clock calculation, pause, skip and seek. A move into another hour's file goes
// through a stop; the dispatcher starts again when the output device reports it has closed.
#include "store/playback.h"

#include <cstdio>

#include "model/logger.h"
#include "model/notify.h"
#include "audio/hourfile.h"
#include "audio/stream.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "store/textfile.h"

bool Playing = false;
bool Paused = false;
TimeStamp PlayBase = {0, 0};
TimeStamp PlayStartClock = {0, 0};
TimeStamp PlayLastTick = {0, 0};

static AudioStream PlayStream;
static HourFile PlayFile;
static PlayButtonState PlayButton = {false, false};

enum : int32_t { PLAY_HOUR_MS = 3600000 };

const AudioStream* PlayStreamGet() { return &PlayStream; }
const HourFile* PlayFileGet() { return &PlayFile; }
PlayButtonState PlayButtonGet() { return PlayButton; }

// Opens the hour file of t for the shown logger (by name in its folders, else where the
// hour's marker recorded it); the path last tried is left in PlayFile. 0 when one opened.
static int PlayOpenHourFile(TimeStamp t) {
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  HourMarks marks;
  HourMarksTake(logger, t, 1, &marks);
  PlayStream = AudioStream{};
  int rc = HourFileFind(logger, t, &marks, &PlayFile);
  PlayFile.flags = HOURFILE_READ;
  PlayStream.hourFile = &PlayFile;
  PlayStream.flags = STREAM_PLAY;
  return rc;
}

static void PlayButtonSelect(bool on, bool redraw) {
  PlayButton = PlayButtonState{on, redraw};
  ViewNotify(VIEW_PLAYBACK_CHANGED, CurrentLogger.load());
}

int PlayStart(TimeStamp t) {
  if (Playing) {
    PlayStop();
    return 0;
  }
  if (PlayStream.queued > 0) return -1;
  t = TimeMake(t.day, t.ms);
  PlayOpenHourFile(t);
  Printf("Play <%s>\n", PlayFile.path);
  // The levels are stored before the device opens, which then starts with them.
  PlayVolumeUpdate();
  StreamOpen(&PlayStream);
  FormatShownSet(CurrentLogger.load(), PlayFile.formatName);
  uint32_t offset = uint32_t(t.ms % PLAY_HOUR_MS);
  if (Paused)
    StreamSeek(&PlayStream, offset);
  else
    StreamPlay(&PlayStream, int32_t(offset));
  PlayVolumeUpdate();
  PlayStartClock = TimeNow();
  PlayLastTick = PlayStartClock;
  PlayBase = t;
  Playing = true;
  return 0;
}

void PlayStop() {
  PlayStream.hourFile = &PlayFile;
  StreamPause(&PlayStream);
  PlayStream.flags = STREAM_PLAY;
  PlayFile.flags = HOURFILE_READ;
  StreamClose(&PlayStream);
  HourFileClose(&PlayFile);
  PlayButtonSelect(false, true);
  Playing = false;
}

void PlaySeek(int32_t day, int32_t ms) {
  if (!Playing) return;
  TimeStamp old = PlayBase;
  PlayStartClock = TimeNow();
  PlayLastTick = PlayStartClock;
  if (day > 0)
    PlayBase = TimeMake(day, ms);
  else
    PlayBase = TimeMake(PlayBase.day, (PlayBase.ms / PLAY_HOUR_MS) * PLAY_HOUR_MS + ms);
  uint32_t offset = uint32_t(PlayBase.ms % PLAY_HOUR_MS);
  if (PlayBase.day == old.day && PlayBase.ms / PLAY_HOUR_MS == old.ms / PLAY_HOUR_MS) {
    StreamSeek(&PlayStream, offset);
    return;
  }
  // Another hour: the device-closed message brings playback back in that hour's file. A
  // stream that had no device sends no such message, so it starts again at once.
  bool closing = PlayStream.device != nullptr;
  PlayStop();
  PlayButtonSelect(true, false);
  if (!closing) PlayStart(PlayBase);
}

void PlaySkip(int32_t deltaMs) {
  if (!Playing) return;
  PlayPosition(&PlayBase);
  PlaySeek(PlayBase.day, PlayBase.ms + deltaMs);
}

void PlayPause(int flag) {
  if (!Playing) return;
  if (flag) {
    Paused = true;
    PlayLastTick = TimeNow();
    StreamPause(&PlayStream);
    return;
  }
  // The time since the last tick was paused too: without this the position would jump
  // ahead of the audio by up to a tick at every resume.
  if (Paused) PlayPauseTick();
  Paused = false;
  StreamPlay(&PlayStream, -1);
}

bool PlayPosition(TimeStamp* out) {
  if (!Playing || !out) return false;
  *out = TimeAdd(PlayBase, TimeDiff(TimeNow(), PlayStartClock));
  return true;
}

void PlayVolumeUpdate() {
  int left = (EventFilter & 3) ? 50 : -128;
  int right = (EventFilter & 5) ? 50 : -128;
  StreamSetVolume(&PlayStream, left, right);
}

void PlayPauseTick() {
  TimeStamp now = TimeNow();
  PlayStartClock = TimeDiff(TimeAdd(PlayStartClock, now), PlayLastTick);
  PlayLastTick = now;
}
