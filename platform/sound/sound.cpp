// The sound-device calls: handle checks, buffer queues and completion messages common to both
// backends, and the choice of backend per direction (simulated when asked for, else ALSA).
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound_backend.h"

namespace {

// Gives out numeric handles for open devices and runs the buffer queue of each one. A prepared
// buffer is linked at the tail by DevQueue and the backend is kicked; SoundInputDeliverLocked then
// fills buffers from the head, or SoundOutputTakeLocked drains them. A finished buffer is unlinked
// by DevCompleteHeadLocked and announced through SoundPost. The queue, buffer flags and counters
// are guarded by the device's mu, while the table of open devices has no lock and belongs to the
// main thread. A device closes only with an empty queue, so a caller resets it first.
enum { SOUND_OPEN_MAX = 64 };

SoundDevBase* openDevs[SOUND_OPEN_MAX];  // main thread only
uintptr_t nextHandle = 0x5D00001;

// Output devices that keep time on the clock hear of a change before it is made.
void DevSync(SoundDevBase* d) {
  if (!d->input && d->backend->sync) d->backend->sync(d);
}

// Asked anew for each count, caps query and open. An open device keeps the backend it was opened
// with in d->backend.
const SoundBackend* BackendFor(bool input) {
  return SoundSimActive(input) ? &SoundSimBackend : &SoundAlsaBackend;
}

// The record behind a handle of the given direction, or null for a closed or foreign handle.
SoundDevBase* DevFind(SoundDev* h, bool input) {
  // The handle is compared as a number and never dereferenced, so a closed or made-up value is
  // simply not found.
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v == 0) return nullptr;
  for (SoundDevBase* d : openDevs)
    if (d && d->handle == v) return d->input == input ? d : nullptr;
  return nullptr;
}

// Open and close messages come from the main thread, which cannot wait for a full queue.
void PostOpenClose(uint32_t sysMsg, uintptr_t handle) {
  Msg m{};
  m.type = MSG_DEVICE;
  m.sysMsg = sysMsg;
  m.param1 = handle;
  MsgPost(m);
}

// A free slot for an open device, or -1. Main thread.
int DevFreeSlot() {
  for (int i = 0; i < SOUND_OPEN_MAX; i++)
    if (!openDevs[i]) return i;
  return -1;
}

// Whether the backends take fmt.
bool DevFormatOk(const SoundFormat& fmt) {
  return fmt.tag == 1 && fmt.channels >= 1 && fmt.channels <= 2 && fmt.sampleRate != 0 &&
         (fmt.bitsPerSample == 8 || fmt.bitsPerSample == 16);
}

// Gives a device the backend opened its handle and its slot, and posts the open message.
int DevRegister(SoundDevBase* d, int slot, const SoundBackend* be, bool input, int id,
                const SoundFormat& fmt, SoundDev** out) {
  d->backend = be;
  d->input = input;
  d->id = id;
  d->fmt = fmt;
  d->frameBytes = fmt.channels * fmt.bitsPerSample / 8;
  d->handle = nextHandle;
  nextHandle += 2;  // odd values: never a pointer, never handed out twice
  openDevs[slot] = d;
  *out = reinterpret_cast<SoundDev*>(d->handle);
  PostOpenClose(input ? SOUND_MSG_IN_OPEN : SOUND_MSG_OUT_OPEN, d->handle);
  return 0;
}

int DevOpen(SoundDev** out, bool input, int id, const SoundFormat& fmt) {
  if (!out) return SOUND_ERR_ERROR;
  int slot = DevFreeSlot();
  if (slot < 0) return SOUND_ERR_NOMEM;
  const SoundBackend* be = BackendFor(input);
  int n = be->count(input);
  if (id != SOUND_MAPPER && (id < 0 || id >= n)) return SOUND_ERR_BADDEVICE;
  if (!DevFormatOk(fmt)) return SOUND_ERR_BADFORMAT;
  SoundDevBase* d = nullptr;
  int rc = be->open(&d, input, id, fmt);
  if (rc != 0) return rc;
  return DevRegister(d, slot, be, input, id, fmt, out);
}

int DevClose(SoundDev* h, bool input) {
  SoundDevBase* d = DevFind(h, input);
  if (!d) return SOUND_ERR_INVALHANDLE;
  {
    // The lock must be released before close, since d is not to be touched after that; this is
    // also why the handle is copied first.
    std::lock_guard<std::mutex> g(d->mu);
    if (d->queued > 0) return SOUND_ERR_STILLPLAYING;
  }
  DevSync(d);
  for (SoundDevBase*& slot : openDevs)
    if (slot == d) slot = nullptr;
  uintptr_t handle = d->handle;
  d->backend->close(d);
  PostOpenClose(input ? SOUND_MSG_IN_CLOSE : SOUND_MSG_OUT_CLOSE, handle);
  return 0;
}

int DevGetId(SoundDev* h, bool input, int* id) {
  SoundDevBase* d = DevFind(h, input);
  if (!d || !id) return SOUND_ERR_INVALHANDLE;
  *id = d->id;
  return 0;
}

int DevPrepare(SoundDev* h, bool input, SoundBuffer* b) {
  SoundDevBase* d = DevFind(h, input);
  if (!d) return SOUND_ERR_INVALHANDLE;
  if (!b || !b->data) return SOUND_ERR_ERROR;
  // A device thread may be changing the flags of a queued buffer, and an unlocked
  // read-modify-write could undo its change.
  std::lock_guard<std::mutex> g(d->mu);
  b->flags |= SOUNDBUF_PREPARED;
  return 0;
}

int DevUnprepare(SoundDev* h, bool input, SoundBuffer* b) {
  SoundDevBase* d = DevFind(h, input);
  if (!d) return SOUND_ERR_INVALHANDLE;
  if (!b) return SOUND_ERR_ERROR;
  std::lock_guard<std::mutex> g(d->mu);
  if (b->flags & SOUNDBUF_INQUEUE) return SOUND_ERR_STILLPLAYING;
  b->flags &= ~SOUNDBUF_PREPARED;
  return 0;
}

int DevQueue(SoundDev* h, bool input, SoundBuffer* b) {
  SoundDevBase* d = DevFind(h, input);
  if (!d) return SOUND_ERR_INVALHANDLE;
  if (!b) return SOUND_ERR_ERROR;
  DevSync(d);
  {
    std::lock_guard<std::mutex> g(d->mu);
    if (!(b->flags & SOUNDBUF_PREPARED)) return SOUND_ERR_UNPREPARED;
    if (b->flags & SOUNDBUF_INQUEUE) return SOUND_ERR_STILLPLAYING;
    if (input) b->bytesRecorded = b->silentAt = b->silentBytes = 0;
    b->flags = (b->flags & ~SOUNDBUF_DONE) | SOUNDBUF_INQUEUE;
    b->next = nullptr;
    if (d->tail)
      d->tail->next = b;
    else
      d->head = b;
    d->tail = b;
    d->queued++;
  }
  d->backend->kick(d);
  return 0;
}

// Pops the head buffer and posts it as done. With d->mu held.
void DevCompleteHeadLocked(SoundDevBase* d) {
  // The queue is fully updated before the post, because SoundPost may release mu while it waits.
  // takenBytes goes back to 0 since it counts bytes used of the head buffer, and the head is now
  // another one.
  SoundBuffer* b = d->head;
  d->head = b->next;
  if (!d->head) d->tail = nullptr;
  b->next = nullptr;
  b->flags = (b->flags & ~SOUNDBUF_INQUEUE) | SOUNDBUF_DONE;
  d->queued--;
  d->takenBytes = 0;
  SoundPost(d, d->input ? SOUND_MSG_IN_DATA : SOUND_MSG_OUT_DONE, b);
}

int DevReset(SoundDev* h, bool input) {
  SoundDevBase* d = DevFind(h, input);
  if (!d) return SOUND_ERR_INVALHANDLE;
  // Input is stopped first so that it records nothing more into the buffers handed back. Output is
  // not stopped here and stays paused or playing.
  if (input) d->backend->stop(d);
  DevSync(d);
  {
    std::lock_guard<std::mutex> g(d->mu);
    while (d->head) DevCompleteHeadLocked(d);
    // Silence still owed belongs to the recording just dropped and must not open the next one.
    d->debtFrames = 0;
    d->resets++;
  }
  d->backend->kick(d);
  return 0;
}

}  // namespace

/*=== shared by the backends ===*/

SoundDevBase* SoundDevLookup(SoundDev* h, bool input) { return DevFind(h, input); }

namespace {
thread_local bool soundDeviceThread;
}

// Marks the calling thread alone, so a device thread has to call it itself, before its first post.
void SoundMarkDeviceThread() { soundDeviceThread = true; }

// Call with d->mu held. On a marked device thread mu may be released and taken again, so the
// caller must reread d->head afterwards and keep no buffer pointer across the call.
void SoundPost(SoundDevBase* d, uint32_t sysMsg, SoundBuffer* b) {
  Msg m{};
  m.type = MSG_DEVICE;
  m.sysMsg = sysMsg;
  m.param1 = d->handle;
  m.param2 = reinterpret_cast<uintptr_t>(b);
  bool told = false;
  while (MsgPost(m) != 0) {
    // A lost completion would take the buffer out of the ring for good.
    if (!told) Printf("Sound <%s>: message queue full\n", d->name);
    told = true;
    // Waiting is for marked device threads. The main thread is the one that empties the queue, so
    // waiting there would never end.
    if (!soundDeviceThread) return;
    // Released during the sleep so that the main thread can use the device and get on with reading
    // its messages.
    d->mu.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    d->mu.lock();
  }
}

uint32_t SoundInputDeliverLocked(SoundDevBase* d, const uint8_t* data, uint32_t n) {
  uint32_t taken = 0;
  const uint8_t silence = d->fmt.bitsPerSample == 8 ? 0x80 : 0;
  while (d->head) {
    SoundBuffer* b = d->head;
    uint32_t room = b->length > b->bytesRecorded ? (b->length - b->bytesRecorded) / d->frameBytes : 0;
    uint32_t k = 0;
    uint8_t* at = b->data + b->bytesRecorded;
    if (room == 0) {
      DevCompleteHeadLocked(d);
      continue;
    }
    bool owed = d->debtFrames > 0 || (taken < n && !data);
    if (d->debtFrames > 0) {
      k = d->debtFrames < room ? static_cast<uint32_t>(d->debtFrames) : room;
      memset(at, silence, size_t(k) * d->frameBytes);
      d->debtFrames -= k;
    } else if (taken < n) {
      k = n - taken < room ? n - taken : room;
      if (data)
        memcpy(at, data + size_t(taken) * d->frameBytes, size_t(k) * d->frameBytes);
      else
        memset(at, silence, size_t(k) * d->frameBytes);
      taken += k;
    } else {
      break;
    }
    if (owed) {
      if (b->silentBytes == 0) b->silentAt = b->bytesRecorded;
      b->silentBytes = b->bytesRecorded + k * d->frameBytes - b->silentAt;
    }
    b->bytesRecorded += k * d->frameBytes;
    if (b->length - b->bytesRecorded < d->frameBytes) DevCompleteHeadLocked(d);
  }
  return taken;
}

// Pass newLoss false to extend a loss already reported: the debt grows without another count or
// console line.
void SoundInputLoseLocked(SoundDevBase* d, uint64_t frames, bool newLoss) {
  if (newLoss) {
    d->xruns++;
    Printf("Sound input <%s>: overrun %u, lost audio replaced by silence\n", d->name, d->xruns);
  }
  d->debtFrames += frames;
}

// Copies whole frames across as many buffers as needed and returns the bytes written, fewer than
// maxBytes when the queue runs dry. With 4-byte frames and maxBytes 1000, a 602-byte buffer gives
// 600 and is completed, its last 2 bytes unplayed, and the next gives 400.
uint32_t SoundOutputTakeLocked(SoundDevBase* d, uint8_t* out, uint32_t maxBytes) {
  uint32_t got = 0;
  const uint32_t fb = d->frameBytes;
  while (d->head && maxBytes - got >= fb) {
    SoundBuffer* b = d->head;
    uint32_t remain = b->length > d->takenBytes ? b->length - d->takenBytes : 0;
    uint32_t k = remain / fb * fb;
    uint32_t space = (maxBytes - got) / fb * fb;
    if (k > space) k = space;
    if (k > 0) SoundApplyVolume(out + got, b->data + d->takenBytes, k, d->fmt, d->volume);
    got += k;
    d->takenBytes += k;
    // Also completes a zero-length buffer at once, without writing anything.
    if (b->length - d->takenBytes < fb) DevCompleteHeadLocked(d);
  }
  return got;
}

void SoundApplyVolume(uint8_t* dst, const uint8_t* src, uint32_t bytes, const SoundFormat& fmt,
                      uint32_t volume) {
  // Gains in 1/65536: 0xFFFF maps to 65536 so that full volume passes samples unchanged.
  int32_t gl = int32_t(volume & 0xFFFF), gr = int32_t(volume >> 16);
  // Adds 1 from 0x8000 upward: 0xFFFF becomes 65536, 0x8000 becomes 32769, while 0x4000 and 0 stay
  // as they are.
  gl += gl >> 15;
  gr += gr >> 15;
  // A mono stream follows the left volume; the right half is ignored.
  if (fmt.channels == 1) gr = gl;
  if (gl == 65536 && gr == 65536) {
    if (dst != src) memmove(dst, src, bytes);
    return;
  }
  if (fmt.bitsPerSample == 8) {
    for (uint32_t i = 0; i < bytes; i++) {
      int32_t g = (fmt.channels == 2 && (i & 1)) ? gr : gl;
      // Scaled around the midpoint: at gain 32769 a sample of 228 is 100 above it, becomes 50
      // above, and is stored as 178.
      dst[i] = uint8_t((int32_t(src[i]) - 128) * g / 65536 + 128);
    }
    return;
  }
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    // In a 4-byte stereo frame bytes 0-1 are left and 2-3 right, so bit 1 of the offset picks the
    // side. This holds only if src starts on a frame boundary.
    int32_t g = (fmt.channels == 2 && (i & 2)) ? gr : gl;
    int16_t s = int16_t(uint16_t(src[i] | (src[i + 1] << 8)));
    // The most extreme product, -32768 * 65536, still just fits in int32_t.
    int32_t v = int32_t(s) * g / 65536;  // toward zero, so both signs scale alike
    dst[i] = uint8_t(v & 0xFF);
    dst[i + 1] = uint8_t((v >> 8) & 0xFF);
  }
}

// Reads at most 31 characters of src, so a longer name is cut; null gives an empty name.
void SoundCopyName(char (&dst)[32], const char* src) {
  size_t n = src ? strnlen(src, sizeof dst - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

/*=== the calls ===*/

int SoundInputCount() { return BackendFor(true)->count(true); }
int SoundOutputCount() { return BackendFor(false)->count(false); }

namespace {
int DevCaps(bool input, int id, SoundCaps* out) {
  if (!out) return SOUND_ERR_ERROR;
  // Answered without asking the backend, so it succeeds even with no device present; the fields
  // other than the name stay 0.
  if (id == SOUND_MAPPER) {
    // The default device of the direction, as the catalogue names it.
    *out = SoundCaps{};
    SoundCopyName(out->name, input ? "WINDOWS_RECORD_WAVE_MAPPER" : "WINDOWS_PLAY_WAVE_MAPPER");
    return 0;
  }
  return BackendFor(input)->caps(input, id, out);
}
}  // namespace

int SoundInputCaps(int id, SoundCaps* out) { return DevCaps(true, id, out); }
int SoundOutputCaps(int id, SoundCaps* out) { return DevCaps(false, id, out); }

int SoundXrunCount(SoundDev* h, bool input) {
  SoundDevBase* d = DevFind(h, input);
  if (!d) return -1;
  std::lock_guard<std::mutex> g(d->mu);
  return int(d->xruns);
}

uint64_t SoundInputOwedFrames(SoundDev* h) {
  SoundDevBase* d = DevFind(h, true);
  if (!d) return 0;
  std::lock_guard<std::mutex> g(d->mu);
  return d->debtFrames + (d->backend->owed ? d->backend->owed(d) : 0);
}

int SoundInputLost(SoundDev* h) {
  SoundDevBase* d = DevFind(h, true);
  if (!d) return SOUND_ERR_INVALHANDLE;
  std::lock_guard<std::mutex> g(d->mu);
  return d->lostError;
}

int SoundInputOpen(SoundDev** out, int id, const SoundFormat& fmt) { return DevOpen(out, true, id, fmt); }

int SoundStreamInputOpen(SoundDev** out, const char* url, const SoundFormat& fmt) {
  if (!out) return SOUND_ERR_ERROR;
  int slot = DevFreeSlot();
  if (slot < 0) return SOUND_ERR_NOMEM;
  if (!url || !*url) return SOUND_ERR_BADDEVICE;
  if (!DevFormatOk(fmt)) return SOUND_ERR_BADFORMAT;
  SoundDevBase* d = nullptr;
  int rc = SoundStreamOpenDev(&d, url, fmt);
  if (rc != 0) return rc;
  return DevRegister(d, slot, &SoundStreamBackend, true, SOUND_STREAM_ID, fmt, out);
}

int SoundInputLostWords(SoundDev* h, bool back, char* out, int size) {
  SoundDevBase* d = DevFind(h, true);
  if (!d || !out || size <= 0 || !d->backend->lostWords) return -1;
  return d->backend->lostWords(d, back, out, size);
}

int SoundInputTitle(SoundDev* h, char* out, int size, uint32_t* serial) {
  SoundDevBase* d = DevFind(h, true);
  if (!d || !out || size <= 0 || !serial || !d->backend->title) return -1;
  return d->backend->title(d, out, size, serial);
}
int SoundInputGetId(SoundDev* d, int* id) { return DevGetId(d, true, id); }
int SoundInputClose(SoundDev* d) { return DevClose(d, true); }
int SoundInputPrepare(SoundDev* d, SoundBuffer* b) { return DevPrepare(d, true, b); }
int SoundInputUnprepare(SoundDev* d, SoundBuffer* b) { return DevUnprepare(d, true, b); }
int SoundInputAdd(SoundDev* d, SoundBuffer* b) { return DevQueue(d, true, b); }
int SoundInputReset(SoundDev* d) { return DevReset(d, true); }

int SoundInputStart(SoundDev* h) {
  SoundDevBase* d = DevFind(h, true);
  if (!d) return SOUND_ERR_INVALHANDLE;
  return d->backend->start(d);
}

int SoundInputStop(SoundDev* h) {
  SoundDevBase* d = DevFind(h, true);
  if (!d) return SOUND_ERR_INVALHANDLE;
  if (d->backend->capture) d->backend->capture(d);
  int rc = d->backend->stop(d);
  std::lock_guard<std::mutex> g(d->mu);
  if (d->head && d->head->bytesRecorded > 0) DevCompleteHeadLocked(d);
  d->debtFrames = 0;
  return rc;
}

int SoundOutputOpen(SoundDev** out, int id, const SoundFormat& fmt) { return DevOpen(out, false, id, fmt); }
int SoundOutputGetId(SoundDev* d, int* id) { return DevGetId(d, false, id); }
int SoundOutputClose(SoundDev* d) { return DevClose(d, false); }
int SoundOutputPrepare(SoundDev* d, SoundBuffer* b) { return DevPrepare(d, false, b); }
int SoundOutputUnprepare(SoundDev* d, SoundBuffer* b) { return DevUnprepare(d, false, b); }
int SoundOutputWrite(SoundDev* d, SoundBuffer* b) { return DevQueue(d, false, b); }
int SoundOutputReset(SoundDev* d) { return DevReset(d, false); }

int SoundOutputPause(SoundDev* h) {
  SoundDevBase* d = DevFind(h, false);
  if (!d) return SOUND_ERR_INVALHANDLE;
  return d->backend->stop(d);
}

int SoundOutputRestart(SoundDev* h) {
  SoundDevBase* d = DevFind(h, false);
  if (!d) return SOUND_ERR_INVALHANDLE;
  return d->backend->start(d);
}

int SoundOutputSetVolume(SoundDev* h, uint32_t volume) {
  SoundDevBase* d = DevFind(h, false);
  if (!d) return SOUND_ERR_INVALHANDLE;
  // Synced before the change so that a clock-driven output can settle the time already passed at
  // the old volume. The new one applies to bytes not yet taken, including those in buffers already
  // queued.
  DevSync(d);
  std::lock_guard<std::mutex> g(d->mu);
  d->volume = volume;
  return 0;
}
