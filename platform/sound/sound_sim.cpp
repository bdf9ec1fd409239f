// Simulated sound devices: inputs that play 16-bit PCM WAV files and an output that writes what
// it is given to a WAV file, both paced by the program clock through scheduled events, so a
// run under the virtual clock is fast and always the same.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound_backend.h"

namespace {

constexpr size_t SIM_INPUTS_MAX = 32;
constexpr uint32_t SIM_PERIOD_FRAMES = 1024;  // frames handed over per event
constexpr uint32_t SIM_READ_FRAMES = 4096;    // source frames read from the WAV at a time
constexpr uint32_t SIM_HOLD_FRAMES = 16 * SIM_PERIOD_FRAMES;  // what a card holds: about 0.5 s
// Under the real clock an input's event is put off to the next multiple of this, so inputs
// started a few ms apart share wake-ups of the main thread instead of one each. A period lasts
// 32 ms: handing it over up to 3 ms late, never early, is well inside a real device's jitter.
constexpr int64_t SIM_WAKE_GRID_MS = 4;
constexpr uint32_t SIM_TIMELINE_RATE = 32000;    // until the program names its record rate
constexpr int64_t SIM_TIMELINE_IDLE_MS = 1000;   // the file follows the clock while nothing plays

struct SimConfig {
  std::vector<std::string> inputs;
  std::string output;
  bool loop = true;
  int64_t stallFromMs = 0, stallToMs = 0;  // the inputs deliver nothing in [from, to)
};
SimConfig simConfig;

/*=== WAV files ===*/

struct WavInfo {
  uint16_t channels;
  uint32_t rate;
  long dataStart;
  uint32_t dataBytes;
};

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Reads the chunks of a 16-bit PCM WAV. 0 and *out filled, 1 otherwise.
int WavRead(FILE* f, WavInfo* out) {
  uint8_t h[12];
  if (fseek(f, 0, SEEK_END) != 0) return 1;
  long size = ftell(f);
  rewind(f);
  if (fread(h, 1, 12, f) != 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) return 1;
  bool haveFmt = false;
  WavInfo w{};
  for (;;) {
    uint8_t c[8];
    if (fread(c, 1, 8, f) != 8) return 1;
    uint32_t len = Le32(c + 4);
    long body = ftell(f);
    if (memcmp(c, "fmt ", 4) == 0) {
      uint8_t fmt[40] = {};
      if (len < 16 || fread(fmt, 1, len < 40 ? len : 40, f) < 16) return 1;
      uint16_t tag = Le16(fmt);
      if (tag == 0xFFFE && len >= 40) tag = Le16(fmt + 24);  // extensible: the sub-format
      w.channels = Le16(fmt + 2);
      w.rate = Le32(fmt + 4);
      if (tag != 1 || Le16(fmt + 14) != 16 || w.channels < 1 || w.channels > 8 || w.rate == 0) return 1;
      haveFmt = true;
    } else if (memcmp(c, "data", 4) == 0) {
      if (!haveFmt) return 1;
      w.dataStart = body;
      long rest = size - body;
      w.dataBytes = (len == 0 || len > uint64_t(rest)) ? uint32_t(rest) : len;
      w.dataBytes -= w.dataBytes % (2u * w.channels);
      *out = w;
      return 0;
    }
    if (fseek(f, body + long(len) + (len & 1), SEEK_SET) != 0) return 1;
  }
}

void WavHeader(uint8_t (&h)[44], const SoundFormat& fmt, uint32_t dataBytes) {
  memcpy(h, "RIFF", 4);
  PutLe32(h + 4, 36 + dataBytes);
  memcpy(h + 8, "WAVEfmt ", 8);
  PutLe32(h + 16, 16);
  PutLe16(h + 20, 1);
  PutLe16(h + 22, fmt.channels);
  PutLe32(h + 24, fmt.sampleRate);
  PutLe32(h + 28, fmt.sampleRate * fmt.channels * fmt.bitsPerSample / 8);
  PutLe16(h + 32, uint16_t(fmt.channels * fmt.bitsPerSample / 8));
  PutLe16(h + 34, fmt.bitsPerSample);
  memcpy(h + 36, "data", 4);
  PutLe32(h + 40, dataBytes);
}

/*=== simulated input ===*/

struct SimIn : SoundDevBase {
  FILE* f = nullptr;
  WavInfo wav{};
  bool loop = true;
  bool ended = false;
  uint32_t readPos = 0;  // bytes of the data chunk read so far
  long filePos = -1;     // where the next fread reads from, -1 unknown: saves a seek per read
  std::vector<int16_t> src;  // source frames read ahead, as left and right
  std::vector<uint8_t> raw;  // bytes read from the file
  size_t srcAt = 0, srcCount = 0;
  bool direct = false;  // the file's rate and channels are the device's: frames are copied
  int16_t cur[2] = {}, nxt[2] = {};
  uint64_t frac = 0, step = 0;  // resampling position between cur and nxt, 32.32
  int64_t startMs = 0;
  uint64_t framesDone = 0;
  uint64_t event = 0;
  bool losing = false;
  bool hung = false;         // delivering nothing (the stall of the test hook)
  uint64_t hungFrames = 0;   // frames of the hang so far
  bool payback = false;      // the silence owed for a hang or an unplug is being given
  std::vector<uint8_t> held; // frames that came meanwhile, in the device format
  int index = 0;             // in the list of inputs
  std::vector<uint8_t> out;  // one period in the device format
};

SimIn* simOpenInputs[SIM_INPUTS_MAX];  // the open input of each list entry, or null

// Next source frame as left and right (mono doubled); silence once the file is over.
void SimInNextFrame(SimIn* s, int16_t* lr) {
  if (s->srcAt >= s->srcCount) {
    s->srcAt = s->srcCount = 0;
    const uint32_t fb = 2u * s->wav.channels;
    for (int tries = 0; tries < 2 && s->srcCount == 0 && !s->ended; tries++) {
      if (s->readPos >= s->wav.dataBytes) {
        if (!s->loop || s->wav.dataBytes == 0) {
          s->ended = true;
          break;
        }
        s->readPos = 0;
      }
      uint32_t want = s->wav.dataBytes - s->readPos;
      if (want > SIM_READ_FRAMES * fb) want = SIM_READ_FRAMES * fb;
      // Stereo on a little-endian machine is already in the layout of src: read straight in.
      const bool same = s->wav.channels == 2 && std::endian::native == std::endian::little;
      uint8_t* dst;
      if (same) {
        s->src.resize(want / 2);
        dst = reinterpret_cast<uint8_t*>(s->src.data());
      } else {
        s->raw.resize(want);
        dst = s->raw.data();
      }
      long at = s->wav.dataStart + long(s->readPos);
      if (s->filePos != at) fseek(s->f, at, SEEK_SET);
      size_t bytes = fread(dst, 1, want, s->f);
      s->filePos = bytes == want ? at + long(bytes) : -1;
      size_t got = bytes / fb;
      if (got == 0) {
        s->ended = !s->loop;
        s->readPos = s->wav.dataBytes;
        continue;
      }
      s->readPos += uint32_t(got * fb);
      if (!same) {
        s->src.resize(got * 2);
        for (size_t i = 0; i < got; i++) {
          const uint8_t* p = s->raw.data() + i * fb;
          s->src[2 * i] = int16_t(Le16(p));
          s->src[2 * i + 1] = s->wav.channels >= 2 ? int16_t(Le16(p + 2)) : s->src[2 * i];
        }
      }
      s->srcCount = got;
    }
    if (s->srcCount == 0) {
      lr[0] = lr[1] = 0;
      return;
    }
  }
  lr[0] = s->src[2 * s->srcAt];
  lr[1] = s->src[2 * s->srcAt + 1];
  s->srcAt++;
}

// The point f/65536 of the way from a to b. A full-scale step times f does not fit 32 bits, so
// it is worked in 64 and held to the 16-bit range.
int16_t SimInBetween(int16_t a, int16_t b, int64_t f) {
  int64_t v = a + (((int64_t(b) - a) * f) >> 16);
  return int16_t(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

// Makes n device frames into s->out, resampling linearly when the rates differ.
void SimInMake(SimIn* s, uint32_t n) {
  s->out.resize(size_t(n) * s->frameBytes);
  int16_t* o = reinterpret_cast<int16_t*>(s->out.data());
  if (s->direct) {
    for (uint32_t i = 0; i < n;) {
      if (s->srcAt >= s->srcCount) {
        int16_t lr[2];
        SimInNextFrame(s, lr);  // refills, or gives silence once the file is over
        o[2 * i] = lr[0];
        o[2 * i + 1] = lr[1];
        i++;
        continue;
      }
      size_t k = s->srcCount - s->srcAt;
      if (k > n - i) k = n - i;
      memcpy(o + 2 * i, s->src.data() + 2 * s->srcAt, k * 4);
      s->srcAt += k;
      i += uint32_t(k);
    }
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    int64_t f = int64_t(s->frac >> 16);  // 0..65535
    int16_t l = SimInBetween(s->cur[0], s->nxt[0], f);
    int16_t r = SimInBetween(s->cur[1], s->nxt[1], f);
    if (s->fmt.channels == 2) {
      o[2 * i] = l;
      o[2 * i + 1] = r;
    } else {
      o[i] = int16_t((l + r) / 2);
    }
    s->frac += s->step;
    while (s->frac >= (uint64_t(1) << 32)) {
      s->frac -= uint64_t(1) << 32;
      s->cur[0] = s->nxt[0];
      s->cur[1] = s->nxt[1];
      SimInNextFrame(s, s->nxt);
    }
  }
}

void SimInSchedule(SimIn* s);

// The input's frame at moment ms (ClockMonoMs), counted from its start.
uint64_t SimInFrameAt(const SimIn* s, int64_t ms) {
  return ms <= s->startMs ? 0 : uint64_t(ms - s->startMs) * s->fmt.sampleRate / 1000;
}

// Hands over every frame the clock says is due; frames with no buffer to go to are lost. While
// the input hangs (or is unplugged) its programme goes on unheard: the frames are made and let
// go, and their time is owed as silence, given before the first frame after it, as a card that
// stops delivering leaves it (the ALSA backend does the same). While that silence is paid back
// the frames that come meanwhile wait, up to what a card holds (SIM_HOLD_FRAMES).
void SimInCatchUp(SimIn* s) {
  const uint64_t due = SimInFrameAt(s, ClockMonoMs());
  const uint64_t hangFrom = SimInFrameAt(s, simConfig.stallFromMs), hangTo = SimInFrameAt(s, simConfig.stallToMs);
  while (s->framesDone < due) {
    const bool hung = s->framesDone >= hangFrom && s->framesDone < hangTo;
    if (s->hung && !hung) {
      Printf("Sound input <%s>: %llu ms it did not deliver recorded as silence\n", s->name,
             static_cast<unsigned long long>((s->hungFrames * 1000) / s->fmt.sampleRate));
      s->hungFrames = 0;
    }
    s->hung = hung;
    uint64_t until = hung ? hangTo : (s->framesDone < hangFrom ? hangFrom : due);
    until = until < due ? until : due;
    uint32_t n = until - s->framesDone > SIM_PERIOD_FRAMES ? SIM_PERIOD_FRAMES : uint32_t(until - s->framesDone);
    const uint8_t* frames;
    if (s->direct && s->srcCount - s->srcAt >= n) {
      // The frames are already in the device format: hand them over from where they were read.
      frames = reinterpret_cast<const uint8_t*>(s->src.data() + 2 * s->srcAt);
      s->srcAt += n;
    } else {
      SimInMake(s, n);
      frames = s->out.data();
    }
    std::lock_guard<std::mutex> g(s->mu);
    s->framesDone += n;
    if (s->lostError || hung) {  // the time passes, owed as silence once it delivers again
      SoundInputLoseLocked(s, n, false);
      if (hung) s->hungFrames += n;
      s->payback = true;
      continue;
    }
    if (!s->held.empty()) {
      uint32_t k = SoundInputDeliverLocked(s, s->held.data(), uint32_t(s->held.size() / s->frameBytes));
      s->held.erase(s->held.begin(), s->held.begin() + ptrdiff_t(size_t(k) * s->frameBytes));
    }
    uint32_t taken = s->held.empty() ? SoundInputDeliverLocked(s, frames, n) : 0;
    uint32_t rest = n - taken;
    if (rest > 0 && s->payback && s->held.size() / s->frameBytes + rest <= SIM_HOLD_FRAMES) {
      const uint8_t* from = frames + size_t(taken) * s->frameBytes;
      s->held.insert(s->held.end(), from, from + size_t(rest) * s->frameBytes);
      rest = 0;
    }
    if (rest > 0) {
      SoundInputLoseLocked(s, rest, !s->losing);
      s->losing = true;
    } else if (s->debtFrames == 0) {
      s->losing = false;
    }
    if (s->debtFrames == 0 && s->held.empty()) s->payback = false;
  }
}

void SimInEvent(void* user, int64_t) {
  SimIn* s = static_cast<SimIn*>(user);
  s->event = 0;
  SimInCatchUp(s);
  SimInSchedule(s);
}

void SimInSchedule(SimIn* s) {
  uint64_t nextFrames = s->framesDone + SIM_PERIOD_FRAMES;
  int64_t due = s->startMs + int64_t((nextFrames * 1000 + s->fmt.sampleRate - 1) / s->fmt.sampleRate);
  // Paying silence back goes at the pace the stream gives buffers back, as a card's thread does.
  if (s->payback && !s->hung && s->lostError == 0) due = std::min(due, ClockMonoMs() + 1);
  if (!ClockIsVirtual() && due > 0) due = (due + SIM_WAKE_GRID_MS - 1) / SIM_WAKE_GRID_MS * SIM_WAKE_GRID_MS;
  s->event = MsgEventSchedule(due, SimInEvent, s);
}

/*=== simulated output: the timeline ===*/

// What a listener heard, as a WAV: one 16-bit stereo frame at the timeline's rate for every
// frame of time since the run began, holding what the output played, silence while it was
// closed, paused or had nothing queued. The output device has no clock of its own: it plays
// exactly what the timeline takes from it, so pauses, volume changes and seeks act on the
// frame of the moment they happen.
struct SimOut;
struct SimTimeline {
  FILE* f = nullptr;
  uint32_t rate = SIM_TIMELINE_RATE;
  int64_t startMs = 0;
  uint64_t frames = 0;     // frames written so far
  uint64_t idleEvent = 0;  // keeps the file up to the clock while nothing plays
  SimOut* out = nullptr;   // the open output device, or null
  std::vector<int16_t> chunk;
};
SimTimeline timeline;

struct SimOut : SoundDevBase {
  uint64_t event = 0;
  bool direct = false;          // 16-bit stereo at the timeline's rate: taken as it stands
  std::vector<uint8_t> raw;     // device bytes taken for conversion
  std::vector<int16_t> conv;    // device frames as left and right, not yet heard
  size_t convAt = 0;
  uint64_t frac = 0, step = 0;  // position between conv[convAt] and the next frame, 32.32
  uint32_t seenResets = 0;
};

void TimelineHeader() {
  SoundFormat fmt{};
  fmt.channels = 2;
  fmt.sampleRate = timeline.rate;
  fmt.bitsPerSample = 16;
  uint8_t h[44];
  uint64_t bytes = timeline.frames * 4;
  WavHeader(h, fmt, bytes > 0xFFFFFFD0u ? 0xFFFFFFD0u : uint32_t(bytes));
  fseek(timeline.f, 0, SEEK_SET);
  fwrite(h, 1, sizeof h, timeline.f);
  fseek(timeline.f, 0, SEEK_END);
  fflush(timeline.f);
}

// Takes up to n device frames from the queue as left and right onto s->conv. With the lock.
void SimOutPullLocked(SimOut* s, uint32_t n) {
  if (s->convAt > 0) {
    s->conv.erase(s->conv.begin(), s->conv.begin() + ptrdiff_t(2 * s->convAt));
    s->convAt = 0;
  }
  s->raw.resize(size_t(n) * s->frameBytes);
  uint32_t got = SoundOutputTakeLocked(s, s->raw.data(), n * s->frameBytes) / s->frameBytes;
  const bool eight = s->fmt.bitsPerSample == 8, mono = s->fmt.channels == 1;
  for (uint32_t i = 0; i < got; i++) {
    int16_t lr[2];
    for (int c = 0; c < 2; c++) {
      size_t at = size_t(i) * s->fmt.channels + (mono ? 0 : size_t(c));
      lr[c] = eight ? int16_t((int(s->raw[at]) - 128) * 256) : int16_t(Le16(s->raw.data() + 2 * at));
    }
    s->conv.push_back(lr[0]);
    s->conv.push_back(lr[1]);
  }
}

// Adds n timeline frames of what s plays to dst (silence where it has nothing).
void SimOutRender(SimOut* s, int16_t* dst, uint32_t n) {
  std::lock_guard<std::mutex> g(s->mu);
  if (!s->running) return;
  if (s->resets != s->seenResets) {  // what was taken before a reset is not heard
    s->seenResets = s->resets;
    s->conv.clear();
    s->convAt = 0;
    s->frac = 0;
  }
  if (s->direct) {
    SoundOutputTakeLocked(s, reinterpret_cast<uint8_t*>(dst), n * 4);
    return;
  }
  for (uint32_t i = 0; i < n; i++) {
    if (s->conv.size() / 2 - s->convAt < 2) {
      uint64_t need = ((s->frac + uint64_t(n - i) * s->step) >> 32) + 2;
      SimOutPullLocked(s, uint32_t(need > SIM_PERIOD_FRAMES ? SIM_PERIOD_FRAMES : need));
    }
    size_t avail = s->conv.size() / 2 - s->convAt;
    if (avail == 0) return;  // starved: silence from here
    const int16_t* a = s->conv.data() + 2 * s->convAt;
    const int16_t* b = avail > 1 ? a + 2 : a;
    int64_t f = int64_t(s->frac >> 16);
    dst[2 * i] = SimInBetween(a[0], b[0], f);
    dst[2 * i + 1] = SimInBetween(a[1], b[1], f);
    s->frac += s->step;
    while (s->frac >= (uint64_t(1) << 32) && s->convAt < s->conv.size() / 2) {
      s->frac -= uint64_t(1) << 32;
      s->convAt++;
    }
  }
}

// Writes the timeline up to the clock's now. Cannot fail (a full disk shortens the file).
void TimelineTo(int64_t nowMs) {
  if (!timeline.f || nowMs <= timeline.startMs) return;
  uint64_t target = uint64_t(nowMs - timeline.startMs) * timeline.rate / 1000;
  if (target <= timeline.frames) return;
  while (timeline.frames < target) {
    uint32_t n = target - timeline.frames > SIM_PERIOD_FRAMES ? SIM_PERIOD_FRAMES : uint32_t(target - timeline.frames);
    timeline.chunk.assign(size_t(n) * 2, 0);
    if (timeline.out) SimOutRender(timeline.out, timeline.chunk.data(), n);
    fwrite(timeline.chunk.data(), 4, n, timeline.f);
    timeline.frames += n;
  }
  TimelineHeader();
}

void TimelineIdle(void*, int64_t) {
  timeline.idleEvent = 0;
  TimelineTo(ClockMonoMs());
  if (timeline.f) timeline.idleEvent = MsgEventSchedule(ClockMonoMs() + SIM_TIMELINE_IDLE_MS, TimelineIdle, nullptr);
}

void SimOutSchedule(SimOut* s);

void SimOutEvent(void* user, int64_t) {
  SimOut* s = static_cast<SimOut*>(user);
  s->event = 0;
  TimelineTo(ClockMonoMs());
  std::lock_guard<std::mutex> g(s->mu);
  if (s->running && s->head) SimOutSchedule(s);
}

// Due when the timeline has taken the next period from the device. With s->mu held or on the
// main thread with nothing else touching the event.
void SimOutSchedule(SimOut* s) {
  if (s->event || !timeline.f) return;
  uint64_t next = (timeline.frames / SIM_PERIOD_FRAMES + 1) * SIM_PERIOD_FRAMES;
  int64_t due = timeline.startMs + int64_t((next * 1000 + timeline.rate - 1) / timeline.rate);
  if (due <= ClockMonoMs()) due = ClockMonoMs() + 1;
  s->event = MsgEventSchedule(due, SimOutEvent, s);
}

/*=== backend ===*/

int SimCount(bool input) {
  if (input) return int(simConfig.inputs.size());
  return simConfig.output.empty() ? 0 : 1;
}

int SimCaps(bool input, int id, SoundCaps* out) {
  if (!out || id < SOUND_MAPPER || id >= SimCount(input) || SimCount(input) == 0) return SOUND_ERR_BADDEVICE;
  *out = SoundCaps{};
  char name[32];
  if (input)
    snprintf(name, sizeof name, "Simulated Input %d", id < 0 ? 1 : id + 1);
  else
    snprintf(name, sizeof name, "Simulated Output");
  SoundCopyName(out->name, name);
  out->channels = 2;
  out->formats = 0xFFF;
  if (!input) out->support = SOUNDCAPS_VOLUME | SOUNDCAPS_LRVOLUME;
  return 0;
}

int SimOpen(SoundDevBase** out, bool input, int id, const SoundFormat& fmt) {
  int index = id < 0 ? 0 : id;
  if (index >= SimCount(input)) return SOUND_ERR_BADDEVICE;
  SoundCaps caps;
  SimCaps(input, index, &caps);
  if (input) {
    if (fmt.bitsPerSample != 16) return SOUND_ERR_BADFORMAT;
    FILE* f = fopen(simConfig.inputs[index].c_str(), "rb");
    // Unbuffered: the input reads 16 KB at a time, which stdio would split into two reads.
    if (f) setvbuf(f, nullptr, _IONBF, 0);
    WavInfo w{};
    if (!f || WavRead(f, &w) != 0) {
      if (f) fclose(f);
      Printf("Simulated input <%s> cannot be read\n", simConfig.inputs[index].c_str());
      return SOUND_ERR_ERROR;
    }
    SimIn* s = new SimIn;
    s->index = index;
    if (size_t(index) < SIM_INPUTS_MAX) simOpenInputs[index] = s;
    s->f = f;
    s->wav = w;
    s->loop = simConfig.loop;
    s->step = (uint64_t(w.rate) << 32) / fmt.sampleRate;
    s->fmt = fmt;
    s->frameBytes = fmt.channels * 2;
    s->direct = w.rate == fmt.sampleRate && w.channels == 2 && fmt.channels == 2;
    if (!s->direct) {
      SimInNextFrame(s, s->cur);
      SimInNextFrame(s, s->nxt);
    }
    *out = s;
  } else {
    if (!timeline.f) return SOUND_ERR_ERROR;
    TimelineTo(ClockMonoMs());
    SimOut* s = new SimOut;
    s->fmt = fmt;
    s->frameBytes = fmt.channels * fmt.bitsPerSample / 8;
    s->direct = fmt.sampleRate == timeline.rate && fmt.channels == 2 && fmt.bitsPerSample == 16;
    s->step = (uint64_t(fmt.sampleRate) << 32) / timeline.rate;
    s->running = true;
    timeline.out = s;
    *out = s;
  }
  SoundCopyName((*out)->name, caps.name);
  return 0;
}

void SimClose(SoundDevBase* d) {
  if (d->input) {
    SimIn* s = static_cast<SimIn*>(d);
    if (s->event) MsgEventCancel(s->event);
    if (size_t(s->index) < SIM_INPUTS_MAX && simOpenInputs[s->index] == s) simOpenInputs[s->index] = nullptr;
    fclose(s->f);
    delete s;
  } else {
    SimOut* s = static_cast<SimOut*>(d);
    TimelineTo(ClockMonoMs());
    if (s->event) MsgEventCancel(s->event);
    if (timeline.out == s) timeline.out = nullptr;
    delete s;
  }
}

void SimKick(SoundDevBase* d) {
  if (d->input) return;  // the clock paces input; buffers wait for the next event
  SimOut* s = static_cast<SimOut*>(d);
  std::lock_guard<std::mutex> g(s->mu);
  if (!s->running) return;
  if (!s->head) {
    if (s->event) MsgEventCancel(s->event);
    s->event = 0;
    return;
  }
  SimOutSchedule(s);
}

void SimSync(SoundDevBase* d) {
  if (!d->input) TimelineTo(ClockMonoMs());
}

int SimStart(SoundDevBase* d) {
  if (d->input) {
    SimIn* s = static_cast<SimIn*>(d);
    std::lock_guard<std::mutex> g(s->mu);
    if (s->running) return 0;
    s->running = true;
    s->startMs = ClockMonoMs();
    s->framesDone = 0;
    s->losing = false;
    s->hung = s->payback = false;
    s->hungFrames = 0;
    s->held.clear();
    SimInSchedule(s);
    return 0;
  }
  SimOut* s = static_cast<SimOut*>(d);
  TimelineTo(ClockMonoMs());  // silence up to the moment it starts
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->running = true;
  }
  SimKick(d);
  return 0;
}

int SimStop(SoundDevBase* d) {
  if (!d->input) TimelineTo(ClockMonoMs());  // what played up to the moment it stops
  std::lock_guard<std::mutex> g(d->mu);
  d->running = false;
  uint64_t* ev = d->input ? &static_cast<SimIn*>(d)->event : &static_cast<SimOut*>(d)->event;
  if (*ev) MsgEventCancel(*ev);
  *ev = 0;
  return 0;
}

// What the input captured up to the moment it stops.
void SimCapture(SoundDevBase* d) {
  bool running;
  {
    std::lock_guard<std::mutex> g(d->mu);
    running = d->running;
  }
  if (running) SimInCatchUp(static_cast<SimIn*>(d));
}

}  // namespace

const SoundBackend SoundSimBackend = {"sim", SimCount, SimCaps, SimOpen, SimClose, SimKick, SimStart, SimStop, SimSync, SimCapture, nullptr, nullptr, nullptr};

bool SoundSimActive(bool input) { return SimCount(input) > 0; }

int SoundSimConfigure(const char* inputs, const char* outputPath, bool loop) {
  SimConfig c;
  c.loop = loop;
  if (inputs && *inputs) {
    std::string list(inputs);
    size_t at = 0;
    while (at <= list.size()) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      std::string path = list.substr(at, comma - at);
      at = comma + 1;
      if (path.empty()) return 1;
      FILE* f = fopen(path.c_str(), "rb");
      WavInfo w{};
      bool ok = f && WavRead(f, &w) == 0;
      if (f) fclose(f);
      if (!ok) {
        Printf("Simulated input <%s> is not a 16-bit PCM WAV file\n", path.c_str());
        return 1;
      }
      if (c.inputs.size() >= SIM_INPUTS_MAX) return 1;
      c.inputs.push_back(path);
    }
  }
  if (outputPath && *outputPath) c.output = outputPath;
  SoundSimFinish();
  if (!c.output.empty()) {
    timeline.f = fopen(c.output.c_str(), "wb+");
    if (!timeline.f) {
      Printf("Simulated output <%s> cannot be created\n", c.output.c_str());
      return 1;
    }
    timeline.rate = SIM_TIMELINE_RATE;
    timeline.startMs = ClockMonoMs();
    timeline.frames = 0;
    TimelineHeader();
    timeline.idleEvent = MsgEventSchedule(timeline.startMs + SIM_TIMELINE_IDLE_MS, TimelineIdle, nullptr);
  }
  simConfig = c;
  return 0;
}

int SoundSimSetOutputRate(uint32_t rate) {
  if (!timeline.f || timeline.frames > 0 || timeline.out || rate < 1000 || rate > 192000) return 1;
  timeline.rate = rate;
  TimelineHeader();
  return 0;
}

void SoundSimFinish() {
  if (!timeline.f) return;
  TimelineTo(ClockMonoMs());
  if (timeline.idleEvent) MsgEventCancel(timeline.idleEvent);
  TimelineHeader();
  fclose(timeline.f);
  SimOut* out = timeline.out;
  timeline = SimTimeline{};
  timeline.out = out;  // an output still open plays into nothing from now on
}

void SoundSimSetStall(int64_t fromMs, int64_t toMs) {
  simConfig.stallFromMs = fromMs;
  simConfig.stallToMs = toMs;
}

int SoundSimInputUnplug(int index, bool gone) {
  if (index < 0 || size_t(index) >= SIM_INPUTS_MAX || !simOpenInputs[index]) return 1;
  SimIn* s = simOpenInputs[index];
  std::lock_guard<std::mutex> g(s->mu);
  s->lostError = gone ? -ENODEV : 0;
  return 0;
}

void SoundSimReset() {
  SoundSimFinish();
  timeline.out = nullptr;
  simConfig = SimConfig{};
}
