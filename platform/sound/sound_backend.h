// What the sound backends share: the open-device record, its buffer queue, the input filler that
// keeps a recording in its place in time, and the posting of completion messages. Only the
// platform/sound*.cpp files include it.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sound/sound.h"

struct SoundDevBase;

// One backend: its enumeration and the device side of each call. Every call but count/caps
// gets a device whose record the backend allocated in open.
struct SoundBackend {
  const char* name;
  int (*count)(bool input);
  int (*caps)(bool input, int id, SoundCaps* out);
  // Allocates and opens; 0 and *out set, or an error code.
  int (*open)(SoundDevBase** out, bool input, int id, const SoundFormat& fmt);
  // Stops the device side (threads, events) and frees the record.
  void (*close)(SoundDevBase* d);
  // The queue or the run state changed: wake the device side. Called without the lock.
  void (*kick)(SoundDevBase* d);
  // Input start / output restart, input stop / output pause. Called without the lock.
  int (*start)(SoundDevBase* d);
  int (*stop)(SoundDevBase* d);
  // Output: brings the device up to now before the queue or the volume changes, so a change
  // acts from this moment. Null when the device side keeps its own time. Without the lock.
  void (*sync)(SoundDevBase* d);
  // Input, before a stop: hands over what the device captured up to now. Null when the stop
  // itself does (ALSA's thread reads what the device holds before it drops). Without the lock.
  void (*capture)(SoundDevBase* d);
  // Input: the backend's own words for its loss or return (see SoundInputLostWords); null
  // when it has none. Without the lock.
  int (*lostWords)(SoundDevBase* d, bool back, char* out, int size);
  // Input: the newest title delivered (see SoundInputTitle); null when it has none.
  int (*title)(SoundDevBase* d, char* out, int size, uint32_t* serial);
  // Input, with d->mu held: frames of silence the time up to now will be owed that debtFrames
  // does not hold yet (a card that stopped delivering tells its debt only when it delivers
  // again); null when debtFrames holds it all.
  uint64_t (*owed)(SoundDevBase* d);
};

struct SoundDevBase {
  const SoundBackend* backend;
  uintptr_t handle;  // the value callers see; never reused
  bool input;
  int id;
  SoundFormat fmt;
  uint32_t frameBytes;
  char name[32];

  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  SoundBuffer* head = nullptr;
  SoundBuffer* tail = nullptr;
  uint32_t queued = 0;
  bool running = false;     // input started, output not paused
  uint64_t debtFrames = 0;  // input: frames lost, owed as silence before the next frame
  uint32_t xruns = 0;       // over- and underruns so far
  int lostError = 0;        // input: why the device is gone (a negative errno), 0 while there
  uint32_t volume = 0xFFFFFFFF;  // output: right high, left low
  uint32_t takenBytes = 0;  // output: bytes of the head buffer already taken
  uint32_t resets = 0;      // output: counts resets, so the device side drops what it holds
};

// Marks the calling thread as a device thread: its completions wait for room in a full queue.
void SoundMarkDeviceThread();
// Posts a completion message for d (b may be null), with d->mu held. On a device thread it
// waits for room in a full queue, letting go of d->mu meanwhile so the main thread can drain
// it; elsewhere (the main thread cannot wait for itself) it drops the message with a console
// line. Cannot fail.
void SoundPost(SoundDevBase* d, uint32_t sysMsg, SoundBuffer* b);

// Input, with d->mu held: gives the owed silence first, then up to n frames of data (null:
// silence) to the queued buffers, posting each as it fills. Returns the frames of data taken;
// fewer than n when the queue ran out.
uint32_t SoundInputDeliverLocked(SoundDevBase* d, const uint8_t* data, uint32_t n);
// Input, with d->mu held: the queue is empty, so frames count as lost; prints the overrun line
// when a new loss begins (newLoss). Cannot fail.
void SoundInputLoseLocked(SoundDevBase* d, uint64_t frames, bool newLoss);
// Output, with d->mu held: copies up to maxBytes of queued audio (whole frames, after the
// volume) to out, posting each buffer once all of it was taken. Returns the bytes copied.
uint32_t SoundOutputTakeLocked(SoundDevBase* d, uint8_t* out, uint32_t maxBytes);
// Applies a volume word to samples of the given format, from src to dst (may be the same).
void SoundApplyVolume(uint8_t* dst, const uint8_t* src, uint32_t bytes, const SoundFormat& fmt,
                      uint32_t volume);
// Copies text into a 32-byte name, cut to 31 characters. Cannot fail.
void SoundCopyName(char (&dst)[32], const char* src);

// The open device behind a handle of that direction, or null. Main thread.
SoundDevBase* SoundDevLookup(SoundDev* h, bool input);

// Routes alsa-lib's own error prints to the console (once; the mixer calls it too).
void SoundAlsaRouteErrors();

// The backends: the two a direction chooses between, and the network streams.
extern const SoundBackend SoundAlsaBackend;
extern const SoundBackend SoundSimBackend;
extern const SoundBackend SoundStreamBackend;
// The stream backend's open: url as the device. 0 and *out set, or an error code.
int SoundStreamOpenDev(SoundDevBase** out, const char* url, const SoundFormat& fmt);
// True when the simulated backend offers devices of that direction.
bool SoundSimActive(bool input);
