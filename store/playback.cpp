// Playback control: the one playback stream on the hour file of the chosen moment, the play
// position as a clock calculation, pause, skip and seek. Another hour's file is put under the
// open device (at a file's end: the next hour, at its first frame); where the device cannot
// play it so, the move goes through a stop and the dispatcher starts again when the output
// device reports it has closed.
#include "store/playback.h"

#include <cstdio>

#include "model/logger.h"
#include "model/notify.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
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
// Two descriptors: the next hour's file is opened beside the one playing and put under the
// stream when that one ends, so the device plays on without a gap.
static HourFile PlayFiles[2];
static HourFile* PlayFile = &PlayFiles[0];  // the one under the stream
static TimeStamp PlayFileHour = {0, 0};     // start of PlayFile's clock hour (opened or not)
static TimeStamp PlayDryHour = {0, 0};      // the next hour looked for at the file's end
static PlayButtonState PlayButton = {false, false};

enum : int32_t {
  PLAY_HOUR_MS = 3600000,
  PLAY_END_SLACK_MS = 2000,  // a file ending this close to its hour's end ends with the hour
  PLAY_LEAD_MS = 80,         // how far back the decoding of an MP3 moment reaches (codec delay, reservoir)
};

const AudioStream* PlayStreamGet() { return &PlayStream; }
const HourFile* PlayFileGet() { return PlayFile; }
PlayButtonState PlayButtonGet() { return PlayButton; }
bool PlayFromArchive() { return Playing && PlayFile->file && HourFileFromElsewhere(PlayFile->path); }

static TimeStamp HourOf(TimeStamp t) { return TimeMake(t.day, t.ms / PLAY_HOUR_MS * PLAY_HOUR_MS); }
static bool SameHour(TimeStamp a, TimeStamp b) { return a.day == b.day && a.ms / PLAY_HOUR_MS == b.ms / PLAY_HOUR_MS; }

// Opens the hour file of t for the shown logger into hf (by name in its folders, else where the
// hour's marker recorded it); the path last tried is left in hf. 0 when one opened.
static int PlayHourFileOpen(TimeStamp t, HourFile* hf) {
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  HourMarks marks;
  HourMarksTake(logger, t, 1, &marks);
  int rc = HourFileFind(logger, t, &marks, hf);
  hf->flags = HOURFILE_READ;
  return rc;
}

// A moment in the first frames of an hour whose file carries on the MP3 stream of the hour
// before (a recording ran across the change) is decoded from that hour's last frames: true with
// *before open on the hour before's file. Playing it from there, the change passes unheard.
static bool PlayLeadIn(TimeStamp t, HourFile* before) {
  if (t.ms % PLAY_HOUR_MS >= PLAY_LEAD_MS) return false;
  HourFile here = {};
  if (PlayHourFileOpen(t, &here) != 0) return false;
  bool ok = PlayHourFileOpen(TimeDiff(HourOf(t), TimeMake(0, PLAY_HOUR_MS)), before) == 0 &&
            Mp3HourCarriesOn(before, &here);
  HourFileClose(&here);
  if (!ok) HourFileClose(before);
  return ok;
}

// "FORM" names the format of the hour file last opened.
static void PlayFormShow() { FormatShownSet(CurrentLogger.load(), PlayFile->formatName); }

// Opens the file of the hour beginning at hour and puts it under the open stream. 0 done;
// 1 no file of that hour; 2 no device playing a file, or it cannot play this one as it is
// (nothing changed).
static int PlaySwapTo(TimeStamp hour) {
  HourFile* other = PlayFile == &PlayFiles[0] ? &PlayFiles[1] : &PlayFiles[0];
  if (!PlayStream.device || !PlayFile->file) return 2;
  if (PlayHourFileOpen(hour, other) != 0) return 1;
  if (StreamFileSwap(&PlayStream, other) != 0) {
    HourFileClose(other);
    return 2;
  }
  Printf("Play <%s>\n", other->path);
  HourFileClose(PlayFile);
  PlayFile = other;
  PlayFileHour = hour;
  PlayFormShow();
  return 0;
}

// The file under the stream has ended: when it ended with its hour, the next hour's file
// follows at its first frame (looked for once).
static int PlayOnDry(AudioStream* s) {
  HourFile* hf = s->hourFile;
  if (!hf || !hf->file) return 1;
  TimeStamp next = TimeMake(PlayFileHour.day, PlayFileHour.ms + PLAY_HOUR_MS);
  if (next.day == PlayDryHour.day && next.ms == PlayDryHour.ms) return 1;
  int64_t stored = FileSize(hf->file) - hf->dataOrigin;
  uint32_t full = HourFileTimeToOffset(hf, PLAY_HOUR_MS - PLAY_END_SLACK_MS);
  if (stored < int64_t(HourFileStoredOffset(full, hf->formatName))) return 1;
  PlayDryHour = next;
  return PlaySwapTo(next) == 0 ? 0 : 1;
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
  PlayStream = AudioStream{};
  PlayFile = &PlayFiles[0];
  const bool lead = PlayLeadIn(t, PlayFile);
  if (!lead) PlayHourFileOpen(t, PlayFile);
  PlayStream.hourFile = PlayFile;
  PlayStream.flags = STREAM_PLAY;
  PlayStream.dryHook = PlayOnDry;
  PlayFileHour = lead ? TimeDiff(HourOf(t), TimeMake(0, PLAY_HOUR_MS)) : HourOf(t);
  PlayDryHour = TimeStamp{0, 0};
  Printf("Play <%s>\n", PlayFile->path);
  // The levels are stored before the device opens, which then starts with them.
  PlayVolumeUpdate();
  if (StreamOpen(&PlayStream) == 3 && PlayFile->file) {
    // The hour is there but nothing could play it: no button lit, no position running.
    char why[160];
    SoundDeviceOutputWhy(why, sizeof why);
    Printf("Playback: no output device could be opened: %s\n", why);
    HourFileClose(PlayFile);
    PlayButtonSelect(false, true);
    return -1;
  }
  PlayFormShow();
  uint32_t offset = uint32_t(t.ms % PLAY_HOUR_MS + (lead ? PLAY_HOUR_MS : 0));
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
  PlayStream.hourFile = PlayFile;
  StreamPause(&PlayStream);
  PlayStream.flags = STREAM_PLAY;
  PlayFile->flags = HOURFILE_READ;
  StreamClose(&PlayStream);
  for (HourFile& hf : PlayFiles) HourFileClose(&hf);
  PlayButtonSelect(false, true);
  Playing = false;
}

// Playback starts again at PlayBase: the device-closed message brings it back there. A stream
// that had no device sends no such message, so it starts again at once.
static void PlayRestart() {
  bool closing = PlayStream.device != nullptr;
  PlayStop();
  PlayButtonSelect(true, false);
  if (!closing) PlayStart(PlayBase);
}

// Moves playback to the absolute time t. The hour compared is that of the file being played,
// so the position always names what is heard.
static void PlaySeekTo(TimeStamp t) {
  PlayStartClock = TimeNow();
  PlayLastTick = PlayStartClock;
  PlayBase = t;
  uint32_t offset = uint32_t(t.ms % PLAY_HOUR_MS);
  TimeStamp before = TimeDiff(HourOf(t), TimeMake(0, PLAY_HOUR_MS));
  HourFile lead = {};
  if (PlayLeadIn(t, &lead)) {
    HourFileClose(&lead);
    if (SameHour(before, PlayFileHour) || PlaySwapTo(before) == 0) {
      StreamSeek(&PlayStream, offset + PLAY_HOUR_MS);
      return;
    }
  }
  if (SameHour(t, PlayFileHour) || PlaySwapTo(HourOf(t)) == 0) {
    StreamSeek(&PlayStream, offset);
    return;
  }
  PlayRestart();
}

void PlaySeek(int32_t day, int32_t ms) {
  if (!Playing) return;
  PlaySeekTo(day > 0 ? TimeMake(day, ms) : TimeMake(PlayFileHour.day, PlayFileHour.ms + ms));
}

void PlayFollowTick() {
  static uint32_t arrivalsSeen = 0;
  TimeStamp pos;
  if (!Playing || PlayFile->file) arrivalsSeen = HourFindArrivals();
  if (Paused || PlayStream.queued > 0 || !PlayPosition(&pos)) return;
  // The hour was not here when playback reached it and a copy has come since (fetched from the
  // archive): it plays from where the position stands.
  if (!PlayFile->file && arrivalsSeen != HourFindArrivals()) {
    arrivalsSeen = HourFindArrivals();
    PlayStartClock = TimeNow();
    PlayLastTick = PlayStartClock;
    PlayBase = pos;
    PlayRestart();
    return;
  }
  if (SameHour(pos, PlayFileHour)) return;
  // Nothing left to hear and the clock has passed the hour of the file: the file ended before
  // its hour did, the next one was missing then or needs another device format.
  TimeStamp hour = HourOf(pos);
  int r = PlaySwapTo(hour);
  if (r == 1) {
    // Still no file: silence goes on, and nothing of the old hour can be heard at this hour's
    // offsets. The next hour is looked for when the position reaches it.
    HourFileClose(PlayFile);
    PlayFileHour = hour;
    return;
  }
  PlaySeekTo(pos);
}

void PlaySkip(int32_t deltaMs) {
  if (!Playing) return;
  PlayPosition(&PlayBase);
  PlaySeek(PlayBase.day, PlayBase.ms + deltaMs);
}

void PlayPause(int flag) {
  // Paused always follows the button, playing or not: a start while it is down is only cued,
  // and releasing it while stopped lets the next start play.
  if (!Playing) {
    Paused = flag != 0;
    return;
  }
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
  // Paused, the position stands at the moment of the pause, not only from the next tick on.
  *out = TimeAdd(PlayBase, TimeDiff(Paused ? PlayLastTick : TimeNow(), PlayStartClock));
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
