// Playback of recorded audio for the operator: one playback stream on the hour file of the
// chosen moment, carried on into the next hour's file where one ends, the play position kept
// by the clock, pause, skip and seek across hours.
// Main thread only.
#pragma once
#include <cstdint>

#include "model/timestamp.h"

struct AudioStream;
struct HourFile;

extern bool Playing;              // a playback stream is open and playing or cued
extern bool Paused;               // the pause button is down; a stop leaves it as it is
extern TimeStamp PlayBase;        // audio time at the last start, seek or skip
extern int PlayBasePass;          // its pass (2: the second run of a repeated hour)
extern int64_t PlayStartClock;    // ClockMonoMs() belonging to PlayBase, moved on while paused
extern int64_t PlayLastTick;      // ClockMonoMs() of the last pause adjustment

// Starts playback at t in pass (2: the second run of the hour the clock repeats; the "b" file),
// or stops it when already playing. 0, or -1 when refused: buffers of the previous playback
// still queued (nothing changes), or the hour file is there but no output device could be
// opened (a console line says which and why; the play button is released).
int PlayStart(TimeStamp t, int pass = 1);
// Stops playback, closes the stream and its file, releases the play button (a notice). Cannot
// fail.
void PlayStop();
// Moves the play position: day 0 means ms within the hour (and pass) of the file being played,
// otherwise an absolute time in pass. Another hour's file goes under the open device when it
// can; otherwise playback restarts through the device-closed message. No effect when not playing.
void PlaySeek(int32_t day, int32_t ms, int pass = 1);
// Run by every tick: when nothing is left to hear and the position has passed the hour of the
// file being played, playback moves to the position (that hour's file, or silence). Cannot fail.
void PlayFollowTick();
// Skips by deltaMs (+10,000 / -10,000 for the skip buttons) of real time from the current
// position, across a clock change into the other pass or hour. No effect when not playing.
void PlaySkip(int32_t deltaMs);
// Pause (1) or resume (0), as the pause button now shows. When not playing only Paused is set,
// so the next start is cued (1) or plays (0).
void PlayPause(int flag);
// The current play position into *out (its pass into *pass, may be null) and true; false and
// both unchanged when not playing. The position runs by real time, so past a clock change it is
// the local time of that instant.
bool PlayPosition(TimeStamp* out, int* pass = nullptr);
// Sets the two channel volumes of the playback stream from the event filter. Cannot fail.
void PlayVolumeUpdate();
// Keeps the position still while paused; called by every tick while Paused. Cannot fail.
void PlayPauseTick();
// The play button as playback last left it: down or up, and whether to draw that now (a seek
// into another hour keeps it down undrawn, so the device-closed message starts again there).
struct PlayButtonState {
  bool down;
  bool redraw;
};
// Sent with VIEW_PLAYBACK_CHANGED whenever playback sets it. Cannot fail.
PlayButtonState PlayButtonGet();
// Whether what plays came from the archive (an hour that had left the disk). Cannot fail.
bool PlayFromArchive();
// The playback stream and its hour file (meters, tests). Never null.
const AudioStream* PlayStreamGet();
const HourFile* PlayFileGet();
