// Waveform sound devices: input and output devices opened with a PCM format, buffers handed to
// them and given back in queue order as MSG_DEVICE messages on the main thread. Three backends
// sit behind it: ALSA, simulated devices that play and record WAV files on the clock, and
// network streams read as inputs that deliver by the machine's clock as a card does.
#pragma once
#include <cstdint>

struct SoundDev;  // an open device; opaque

// Completion messages: Msg::sysMsg of a MSG_DEVICE message; param1 is the SoundDev*, param2 the
// SoundBuffer* (null for the open and close messages).
enum : uint32_t {
  SOUND_MSG_OUT_OPEN = 955,
  SOUND_MSG_OUT_CLOSE = 956,
  SOUND_MSG_OUT_DONE = 957,
  SOUND_MSG_IN_OPEN = 958,
  SOUND_MSG_IN_CLOSE = 959,
  SOUND_MSG_IN_DATA = 960,
};

// Result codes of the sound calls (0 is success).
enum : int {
  SOUND_ERR_BADDEVICE = 2,    // no such device number
  SOUND_ERR_NOMEM = 7,        // out of resources
  SOUND_ERR_INVALHANDLE = 5,  // null or closed handle
  SOUND_ERR_BADFORMAT = 32,   // the device refuses the format
  SOUND_ERR_STILLPLAYING = 33,  // buffers still queued (close, unprepare)
  SOUND_ERR_UNPREPARED = 34,  // buffer not prepared
  SOUND_ERR_ALLOCATED = 4,    // device busy
  SOUND_ERR_ERROR = 1,        // anything else
};

// The mapper: the system's default device of a direction.
enum : int { SOUND_MAPPER = -1 };

// A buffer header. The owner keeps data, length and user; the device sets bytesRecorded and
// the flags and uses next and reserved while it holds the buffer.
struct SoundBuffer {
  uint8_t* data;
  uint32_t length;         // bytes to play, or room to record into
  uint32_t bytesRecorded;  // bytes the input device filled
  uintptr_t user;          // the owner's word; never touched by the device
  uint32_t flags;          // SOUNDBUF_*
  uint32_t loops;
  // Input: bytes of silence standing in for what the input gave nothing for (a hang, an
  // overrun, a device gone), from silentAt on; 0 none. Two such stretches in one buffer are
  // counted as one from the first to the last.
  uint32_t silentAt, silentBytes;
  SoundBuffer* next;
  uintptr_t reserved;
};
enum : uint32_t {
  SOUNDBUF_DONE = 0x1,      // given back by the device
  SOUNDBUF_PREPARED = 0x2,  // usable by the device
  SOUNDBUF_INQUEUE = 0x10,  // held by the device
};

// The device format: tag 1 (PCM) is the only one the backends take.
struct SoundFormat {
  uint16_t tag;
  uint16_t channels;
  uint32_t sampleRate;
  uint32_t avgBytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
};

// Device capabilities as enumeration reports them.
struct SoundCaps {
  uint16_t manufacturerId;
  uint16_t productId;
  uint32_t driverVersion;
  char name[32];     // at most 31 characters and a terminator
  uint32_t formats;
  uint16_t channels;
  uint16_t reserved;
  uint32_t support;  // output devices: SOUNDCAPS_VOLUME, SOUNDCAPS_LRVOLUME
};
enum : uint32_t { SOUNDCAPS_VOLUME = 0x4, SOUNDCAPS_LRVOLUME = 0x8 };

/*=== enumeration ===*/

// Number of input / output devices (at most 32). Enumerates once and keeps the list. Cannot fail.
int SoundInputCount();
int SoundOutputCount();
// Capabilities of device id (0 .. count-1, or SOUND_MAPPER). 0 or SOUND_ERR_BADDEVICE (out
// unchanged).
int SoundInputCaps(int id, SoundCaps* out);
int SoundOutputCaps(int id, SoundCaps* out);

/*=== input ===*/

// Opens input device id with fmt; completion messages go to the main thread's queue. 0 and *out
// set, or an error code (*out unchanged). Opens stopped.
int SoundInputOpen(SoundDev** out, int id, const SoundFormat& fmt);
// Device number of an open handle (SOUND_MAPPER for the mapper). 0, or SOUND_ERR_INVALHANDLE.
int SoundInputGetId(SoundDev* d, int* id);
// Closes; SOUND_ERR_STILLPLAYING while buffers are queued (reset first). Posts the close message.
int SoundInputClose(SoundDev* d);
// Marks a buffer usable by the device / no longer. 0, or an error code.
int SoundInputPrepare(SoundDev* d, SoundBuffer* b);
int SoundInputUnprepare(SoundDev* d, SoundBuffer* b);
// Queues an empty buffer; it comes back filled, in queue order. 0, or an error code.
int SoundInputAdd(SoundDev* d, SoundBuffer* b);
// Starts / stops recording into the queued buffers; stop first hands over what the device captured
// up to now, then gives back the partly filled buffer.
int SoundInputStart(SoundDev* d);
int SoundInputStop(SoundDev* d);
// Stops and gives back every queued buffer in order (unfilled ones with 0 bytes recorded).
int SoundInputReset(SoundDev* d);
// Frames of silence input d owes for the time up to now (an overrun, a hang, a device gone) and
// has not given yet: they come before its next frame. 0 for a bad handle.
uint64_t SoundInputOwedFrames(SoundDev* d);

/*=== output ===*/

int SoundOutputOpen(SoundDev** out, int id, const SoundFormat& fmt);  // as SoundInputOpen, playing
int SoundOutputGetId(SoundDev* d, int* id);
int SoundOutputClose(SoundDev* d);
int SoundOutputPrepare(SoundDev* d, SoundBuffer* b);
int SoundOutputUnprepare(SoundDev* d, SoundBuffer* b);
// Queues a buffer of length bytes to play; it comes back when played, in queue order.
int SoundOutputWrite(SoundDev* d, SoundBuffer* b);
// Pause keeps the queue and the place; restart goes on from there.
int SoundOutputPause(SoundDev* d);
int SoundOutputRestart(SoundDev* d);
// Gives back every queued buffer in order; the device stays paused or playing as it was.
int SoundOutputReset(SoundDev* d);
// Volume: right channel in the high 16 bits, left in the low; 0xFFFF is full.
int SoundOutputSetVolume(SoundDev* d, uint32_t volume);

/*=== network streams ===*/

enum : int { SOUND_STREAM_ID = -2 };  // the device number a stream input reports

// Opens the network stream at url (http(s), HLS, srt, rtp/udp, an .sdp file) as an input
// device with fmt; like SoundInputOpen it opens stopped and its completion messages go to the
// main thread's queue. Connecting, reading and reconnecting run on threads of their own, so
// this returns at once: 0 and *out set, or an error code (*out unchanged).
int SoundStreamInputOpen(SoundDev** out, const char* url, const SoundFormat& fmt);
// The words an input's backend has for its loss (back false: "stream lost: connection reset")
// or its return (back true: "stream restored after 10.2 s"), into out. 0 with out filled; -1
// when the backend has no words of its own (the caller words it), or for a bad handle.
int SoundInputLostWords(SoundDev* d, bool back, char* out, int size);
// The newest programme title input d has reached in what it delivered (a stream's title
// tags), into out, with *serial counting the titles so far (0: none yet). 0, or -1 when the
// device has no titles (a card) or for a bad handle (out and serial unchanged).
int SoundInputTitle(SoundDev* d, char* out, int size, uint32_t* serial);
// Tests: the longest wait between two connection attempts of a stream (10000 ms unless set;
// the first wait is 1000 ms or this, whichever is shorter). Cannot fail.
void SoundStreamSetBackoffMaxMs(int ms);

/*=== simulated devices ===*/

// Offers simulated devices in place of the real ones of a direction: one input per WAV path in
// the comma-separated list inputs ("Simulated Input 1", ...), and "Simulated Output" whose
// timeline goes to the WAV at outputPath: from this call on, one 16-bit stereo frame for every
// frame of elapsed time, holding what the output played and silence while it was closed,
// paused or starved (header kept true after every write). Null or "" leaves that direction
// real. loop: inputs start again at their end, else digital silence follows. Call before the
// first enumeration. 0, or 1 for a bad list or an output that cannot be created (nothing
// changed).
int SoundSimConfigure(const char* inputs, const char* outputPath, bool loop);
// The timeline's frame rate (32000 until set); output at another rate is converted to it. 0, or
// 1 once frames were written or an output is open, or for a rate outside 1000-192000.
int SoundSimSetOutputRate(uint32_t rate);
// Every simulated input delivers nothing from fromMs up to toMs (ClockMonoMs) and loses those
// frames, as a hung card does; 0 and 0: no stall. Cannot fail.
void SoundSimSetStall(int64_t fromMs, int64_t toMs);
// Writes the timeline up to now and closes it (shutdown). Nothing configured: no effect.
void SoundSimFinish();
// Tests: simulated input index (of the list) as unplugged (gone) or back. While gone it gives
// no frames and SoundInputLost tells -ENODEV; its time comes back as silence. 0, or 1 when
// that input is not open.
int SoundSimInputUnplug(int index, bool gone);
// Back to real devices only (tests). Closes nothing; call with every device closed.
void SoundSimReset();

/*=== ALSA extras ===*/

// Adds a named ALSA PCM to the enumeration after the cards' devices (a PCM of the ALSA
// configuration that is no card, such as a file or network PCM). 0, or 1 when the list is full.
int SoundAlsaOffer(const char* pcmName, const char* displayName, bool input);
// Forgets the enumeration, the offered PCMs and ALSA's loaded configuration, so the next call
// reads ALSA_CONFIG_PATH again (tests). Call with every ALSA device closed.
void SoundAlsaRescan();
// Why input device d is gone (a negative errno, as an unplugged card gives) while its backend
// tries to open it again; 0 while it delivers; SOUND_ERR_INVALHANDLE for a bad handle.
int SoundInputLost(SoundDev* d);
// Over- and underruns that device d has recovered from so far; -1 for a bad handle.
int SoundXrunCount(SoundDev* d, bool input);
// Tests: the next read or write of ALSA device d fails with alsaError (a negative errno), as a
// vanished device (-ENODEV) or an overrun (-EPIPE) would. 0, or 1 for no such ALSA device.
int SoundAlsaInjectError(SoundDev* d, bool input, int alsaError);
// Tests: the wait between attempts to reopen a failed device (3000 ms unless set).
void SoundAlsaSetReopenMs(int ms);
