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
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/hourfind.h"
#include "store/hourstore.h"
#include "store/textfile.h"

bool Playing = false;
bool Paused = false;
TimeStamp PlayBase = {0, 0};
int PlayBasePass = 1;
int64_t PlayStartClock = 0;
int64_t PlayLastTick = 0;

static AudioStream PlayStream;
// Two descriptors: the next hour's file is opened beside the one playing and put under the
// stream when that one ends, so the device plays on without a gap.
static HourFile PlayFiles[2];
static HourFile* PlayFile = &PlayFiles[0];  // the one under the stream
static TimeStamp PlayFileHour = {0, 0};     // start of PlayFile's clock hour (opened or not)
static int PlayFilePass = 1;                // and its pass (2: a repeated hour's second)
static TimeStamp PlayDryHour = {0, 0};      // the next hour looked for at the file's end
static int PlayDryPass = 1;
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
// A repeated hour's two passes share their local times: the pass tells them apart.
static bool SameHour(TimeStamp a, int passA, TimeStamp b, int passB) {
  return a.day == b.day && a.ms / PLAY_HOUR_MS == b.ms / PLAY_HOUR_MS && passA == passB;
}

// The moment deltaMs of real time after t (in pass), the clock's changes counted, into *pass.
// A local time that names no instant moves by the calendar.
static TimeStamp PlayMoved(TimeStamp t, int* pass, int64_t deltaMs) {
  int64_t utc = 0;
  if (TimeUtcOf(t, *pass, &utc) != 0) {
    *pass = 1;
    return TimeAdd(t, TimeMake(0, int32_t(deltaMs)));
  }
  return TimeOfUtc(utc + deltaMs, pass);
}

// Opens the hour file of t in pass for the shown logger into hf (by name in its folders, else
// where the hour's marker recorded it); the path last tried is left in hf. 0 when one opened.
static int PlayHourFileOpen(TimeStamp t, int pass, HourFile* hf) {
  int logger = CurrentLogger.load();
  if (logger < 0 || logger >= LOGGER_COUNT) logger = 0;
  HourMarks marks;
  HourMarksTake(logger, t, 1, &marks);
  int rc = HourFileFind(logger, t, &marks, hf, pass);
  hf->flags = HOURFILE_READ;
  return rc;
}

// A moment in the first frames of an hour whose file carries on the MP3 stream of the hour
// before (a recording ran across the change) is decoded from that hour's last frames: true with
// *before open on the hour before's file (its hour and pass in *hour, *hourPass). Playing it
// from there, the change passes unheard.
static bool PlayLeadIn(TimeStamp t, int pass, HourFile* before, TimeStamp* hour, int* hourPass) {
  if (t.ms % PLAY_HOUR_MS >= PLAY_LEAD_MS) return false;
  HourFile here = {};
  if (PlayHourFileOpen(t, pass, &here) != 0) return false;
  *hour = TimePrevHour(t, pass, hourPass);
  bool ok = PlayHourFileOpen(*hour, *hourPass, before) == 0 && Mp3HourCarriesOn(before, &here);
  HourFileClose(&here);
  if (!ok) HourFileClose(before);
  return ok;
}

// "FORM" names the format of the hour file last opened.
static void PlayFormShow() { FormatShownSet(CurrentLogger.load(), PlayFile->formatName); }

// Opens the file of the hour beginning at hour (in pass) and puts it under the open stream.
// 0 done; 1 no file of that hour; 2 no device playing a file, or it cannot play this one as it
// is (nothing changed).
static int PlaySwapTo(TimeStamp hour, int pass) {
  HourFile* other = PlayFile == &PlayFiles[0] ? &PlayFiles[1] : &PlayFiles[0];
  if (!PlayStream.device || !PlayFile->file) return 2;
  if (PlayHourFileOpen(hour, pass, other) != 0) return 1;
  if (StreamFileSwap(&PlayStream, other) != 0) {
    HourFileClose(other);
    return 2;
  }
  Printf("Play <%s>\n", other->path);
  HourFileClose(PlayFile);
  PlayFile = other;
  PlayFileHour = hour;
  PlayFilePass = pass;
  // A file under the stream anew: at its end the next hour is looked for again, also when a
  // seek back put the hour before under it after that one had already followed.
  PlayDryHour = TimeStamp{0, 0};
  PlayDryPass = 1;
  PlayFormShow();
  return 0;
}

// The file under the stream has ended: when it ended with its hour, the next hour's file
// follows at its first frame (looked for once): the repeated hour's second pass after its
// first, and an hour the clock skips passed over.
static int PlayOnDry(AudioStream* s) {
  HourFile* hf = s->hourFile;
  if (!hf || !hf->file) return 1;
  int nextPass = 1;
  TimeStamp next = TimeNextHour(PlayFileHour, PlayFilePass, &nextPass);
  if (SameHour(next, nextPass, PlayDryHour, PlayDryPass)) return 1;
  int64_t stored = FileSize(hf->file) - hf->dataOrigin;
  uint32_t full = HourFileTimeToOffset(hf, PLAY_HOUR_MS - PLAY_END_SLACK_MS);
  if (stored < int64_t(HourFileStoredOffset(full, hf->formatName))) return 1;
  PlayDryHour = next;
  PlayDryPass = nextPass;
  return PlaySwapTo(next, nextPass) == 0 ? 0 : 1;
}

static void PlayButtonSelect(bool on, bool redraw) {
  PlayButton = PlayButtonState{on, redraw};
  ViewNotify(VIEW_PLAYBACK_CHANGED, CurrentLogger.load());
}

int PlayStart(TimeStamp t, int pass) {
  if (Playing) {
    PlayStop();
    return 0;
  }
  if (PlayStream.queued > 0) return -1;
  t = TimeMake(t.day, t.ms);
  pass = pass == 2 ? 2 : 1;
  PlayStream = AudioStream{};
  PlayFile = &PlayFiles[0];
  PlayFileHour = HourOf(t);
  PlayFilePass = pass;
  const bool lead = PlayLeadIn(t, pass, PlayFile, &PlayFileHour, &PlayFilePass);
  if (!lead) {
    PlayFileHour = HourOf(t);
    PlayFilePass = pass;
    PlayHourFileOpen(t, pass, PlayFile);
  }
  PlayStream.hourFile = PlayFile;
  PlayStream.flags = STREAM_PLAY;
  PlayStream.dryHook = PlayOnDry;
  PlayDryHour = TimeStamp{0, 0};
  PlayDryPass = 1;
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
  PlayStartClock = ClockMonoMs();
  PlayLastTick = PlayStartClock;
  PlayBase = t;
  PlayBasePass = pass;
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

// Playback starts again at PlayBase in its pass: the device-closed message brings it back there.
// A stream that had no device sends no such message, so it starts again at once.
static void PlayRestart() {
  bool closing = PlayStream.device != nullptr;
  PlayStop();
  PlayButtonSelect(true, false);
  if (!closing) PlayStart(PlayBase, PlayBasePass);
}

// Moves playback to the absolute time t in pass. The hour compared is that of the file being
// played, so the position always names what is heard.
static void PlaySeekTo(TimeStamp t, int pass) {
  PlayStartClock = ClockMonoMs();
  PlayLastTick = PlayStartClock;
  PlayBase = t;
  PlayBasePass = pass = pass == 2 ? 2 : 1;
  uint32_t offset = uint32_t(t.ms % PLAY_HOUR_MS);
  TimeStamp before = {0, 0};
  int beforePass = 1;
  HourFile lead = {};
  if (PlayLeadIn(t, pass, &lead, &before, &beforePass)) {
    HourFileClose(&lead);
    if (SameHour(before, beforePass, PlayFileHour, PlayFilePass) || PlaySwapTo(before, beforePass) == 0) {
      StreamSeek(&PlayStream, offset + PLAY_HOUR_MS);
      return;
    }
  }
  if (SameHour(t, pass, PlayFileHour, PlayFilePass) || PlaySwapTo(HourOf(t), pass) == 0) {
    StreamSeek(&PlayStream, offset);
    return;
  }
  // No file of that hour the open device can play.
  PlayRestart();
}

void PlaySeek(int32_t day, int32_t ms, int pass) {
  if (!Playing) return;
  if (day > 0)
    PlaySeekTo(TimeMake(day, ms), pass);
  else
    PlaySeekTo(TimeMake(PlayFileHour.day, PlayFileHour.ms + ms), PlayFilePass);
}

void PlayFollowTick() {
  static uint32_t arrivalsSeen = 0;
  TimeStamp pos;
  int pass = 1;
  if (!Playing || PlayFile->file) arrivalsSeen = HourFindArrivals();
  if (Paused || PlayStream.queued > 0 || !PlayPosition(&pos, &pass)) return;
  // The hour was not here when playback reached it and a copy has come since (fetched from the
  // archive): it plays from where the position stands.
  if (!PlayFile->file && arrivalsSeen != HourFindArrivals()) {
    arrivalsSeen = HourFindArrivals();
    PlayStartClock = ClockMonoMs();
    PlayLastTick = PlayStartClock;
    PlayBase = pos;
    PlayBasePass = pass;
    PlayRestart();
    return;
  }
  if (SameHour(pos, pass, PlayFileHour, PlayFilePass)) return;
  // Nothing left to hear and the clock has passed the hour of the file: the file ended before
  // its hour did, the next one was missing then or needs another device format.
  TimeStamp hour = HourOf(pos);
  int r = PlaySwapTo(hour, pass);
  if (r == 1) {
    // Still no file: silence goes on, and nothing of the old hour can be heard at this hour's
    // offsets. The next hour is looked for when the position reaches it.
    HourFileClose(PlayFile);
    PlayFileHour = hour;
    PlayFilePass = pass;
    return;
  }
  PlaySeekTo(pos, pass);
}

void PlaySkip(int32_t deltaMs) {
  if (!Playing) return;
  // By real time: a skip forward from a repeated hour's first pass reaches its second.
  PlayPosition(&PlayBase, &PlayBasePass);
  TimeStamp to = PlayMoved(PlayBase, &PlayBasePass, deltaMs);
  PlaySeekTo(to, PlayBasePass);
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
    PlayLastTick = ClockMonoMs();
    StreamPause(&PlayStream);
    return;
  }
  // The time since the last tick was paused too: without this the position would jump
  // ahead of the audio by up to a tick at every resume.
  if (Paused) PlayPauseTick();
  Paused = false;
  StreamPlay(&PlayStream, -1);
}

bool PlayPosition(TimeStamp* out, int* pass) {
  if (!Playing || !out) return false;
  // Paused, the position stands at the moment of the pause, not only from the next tick on.
  // Real time runs on: past a clock change the position is the local time of that instant.
  int run = PlayBasePass;
  *out = PlayMoved(PlayBase, &run, (Paused ? PlayLastTick : ClockMonoMs()) - PlayStartClock);
  if (pass) *pass = run;
  return true;
}

void PlayVolumeUpdate() {
  int left = (EventFilter & 3) ? 50 : -128;
  int right = (EventFilter & 5) ? 50 : -128;
  StreamSetVolume(&PlayStream, left, right);
}

void PlayPauseTick() {
  int64_t now = ClockMonoMs();
  PlayStartClock += now - PlayLastTick;
  PlayLastTick = now;
}
