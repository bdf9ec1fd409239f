// The hour split of a recording: each hour file takes exactly its hour's frames, the next file
// begins with the frame after, and an MP3 encoder is flushed into the file whose audio it holds.
#include "audio/hoursplit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/codec.h"
#include "audio/hourfile.h"
#include "audio/mp3.h"
#include "audio/stream.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/sound/sound.h"

enum : uint32_t {
  RECORD_SLACK_MS = 1000,   // what the hour change may lag or lead the recorded frames by
  RECORD_HOUR_SECONDS = 3600,
  // Frames the old hour's file takes past its end: with the codec's delay (under a frame) and
  // the frame a decoder needs after the last, it decodes up to its hour's last sample alone.
  RECORD_JOIN_FRAMES = 3,
};

static bool RecordIsMp3(const HourFile* hf) {
  const AudioFormat* f = AudioFormatFind(hf->formatName);
  return f && f->storage == AUDIOFORMAT_MP3;
}

static uint32_t RecordFrameBytes(const HourFile* hf) { return hf->channels == 1 ? 2u : 4u; }

// Bytes of the carry at its smallest: the hour change's slack.
static uint32_t RecordSlackBytes(const HourFile* hf) {
  return hf->sampleRate * RecordFrameBytes(hf) / 1000 * RECORD_SLACK_MS;
}

uint64_t RecordFrameOfFile(const HourFile* hf) {
  if (!hf || !hf->file) return 0;
  int64_t stored = std::max<int64_t>(hf->writeAt - hf->dataOrigin, 0);
  if (RecordIsMp3(hf)) {
    return hf->bytesPerSecond ? uint64_t(stored) * hf->sampleRate / hf->bytesPerSecond : 0;
  }
  const AudioFormat* f = AudioFormatFind(hf->formatName);
  return uint64_t(stored) * (f ? f->ratio : 1) / RecordFrameBytes(hf);
}

uint32_t RecordOffsetOfFrame(const HourFile* hf, uint64_t frame) {
  uint64_t offset;
  if (RecordIsMp3(hf)) {
    offset = hf->sampleRate ? frame * hf->bytesPerSecond / hf->sampleRate : 0;
  } else {
    offset = frame * RecordFrameBytes(hf);
  }
  return uint32_t(std::min<uint64_t>(offset, UINT32_MAX));
}

// Writes k device bytes into file f (not necessarily the one s records into now).
static void RecordWriteInto(AudioStream* s, HourFile* f, uint8_t* data, uint32_t k) {
  if (k == 0 || !f->file) return;
  HourFile* was = s->hourFile;
  s->hourFile = f;
  StreamWriteChunk(s, data, int(k), f->formatName);
  s->hourFile = was;
}

// The encoder's last frames belong to the file whose audio it holds: flushed into f.
static void RecordEncoderFinish(AudioStream* s, HourFile* f) {
  if (!s->mp3.handle) return;
  HourFile* was = s->hourFile;
  s->hourFile = f;
  Mp3EncoderClose(s);
  s->hourFile = was;
}

static void RecordTailFinish(AudioStream* s, bool goesOn = true);

void RecordSettle(AudioStream* s) {
  if (!s->mp3.handle) return;
  // What follows moves the file's end (a pad): the stream across the change ends here.
  if (s->split.join) return RecordTailFinish(s);
  HourFile* was = s->hourFile;
  if (s->split.tailBytes > 0 && s->split.tail.file) s->hourFile = &s->split.tail;
  Mp3EncoderSettle(s);
  s->hourFile = was;
}

// A fresh encoder for the file s records into, so each file keeps time from its first frame.
static void RecordEncoderStart(AudioStream* s) {
  if (s->mp3.handle || !s->device || !s->hourFile || !RecordIsMp3(s->hourFile)) return;
  // Without an encoder every chunk counts as a write error: the operator sees it.
  if (Mp3EncoderOpen(s) != 0) Printf("MP3 encoder lost at the hour change\n");
}

/*=== one MP3 stream across the change ===*/

// The tail has all it takes: closed, and the frames go to the new file alone from now on.
static void RecordJoinEnd(StreamSplit& sp) {
  HourFileClose(&sp.tail);
  sp.join = false;
  sp.tailBytes = 0;
}

// The old hour's file (the tail) has every input frame of its hour, and s records into the new
// one: the encoder runs on across the change. False when it cannot (no encoder, a file not
// open), and nothing is changed.
static bool RecordJoinBegin(AudioStream* s) {
  StreamSplit& sp = s->split;
  HourFile* t = &sp.tail;
  const HourFile* next = s->hourFile;
  if (!s->mp3.handle || !t->file || !RecordIsMp3(t) || !next || !next->file || t->bytesPerSecond == 0 ||
      next->bytesPerSecond != t->bytesPerSecond || next->sampleRate != t->sampleRate) {
    return false;
  }
  const uint64_t perFrame = t->sampleRate >= 32000 ? 1152 : 576;
  sp.join = true;
  sp.joinStarted = false;
  sp.joinShift = int64_t(RECORD_HOUR_SECONDS) * t->bytesPerSecond;
  sp.joinEnd = t->dataOrigin + sp.joinShift;
  sp.joinStop = sp.joinEnd + Mp3ByteOfSample(t, RECORD_JOIN_FRAMES * perFrame) - HOURFILE_HEADER_MP3;
  sp.tailBytes = 0;
  return true;
}

int RecordJoinStore(AudioStream* s, const uint8_t* bytes, uint32_t n) {
  StreamSplit& sp = s->split;
  HourFile* t = &sp.tail;
  HourFile* next = s->hourFile;
  // One frame at a time, placed by the byte where it stands in the tail's stream.
  const int64_t at = t->writeAt;
  if (at >= sp.joinStop) RecordJoinEnd(sp);
  int64_t w = 0;
  if (sp.join) w = HourFileStore(t, bytes, n);
  if (at >= sp.joinEnd && next && next->file) {
    if (!sp.joinStarted) next->writeAt = at - sp.joinShift;  // its own moment in the new hour
    sp.joinStarted = true;
    w = HourFileStore(next, bytes, n);
  }
  return w > 0 ? int(w) : 0;
}

// Closes the tail with the encoder's last frames; goesOn: the recording goes on, with an encoder
// of its own for the file it records into (a closing stream has no use for one).
static void RecordTailFinish(AudioStream* s, bool goesOn) {
  StreamSplit& sp = s->split;
  if (!sp.tail.file) return;
  if (sp.join) {
    // The last frames go where they stand, the tail and the new file both.
    Mp3EncoderClose(s);
    RecordJoinEnd(sp);
  } else {
    RecordEncoderFinish(s, &sp.tail);
    HourFileClose(&sp.tail);
    sp.tailBytes = 0;
  }
  if (goesOn) RecordEncoderStart(s);
}

void RecordSplitReset(AudioStream* s) {
  StreamSplit& sp = s->split;
  const HourFile* hf = s->hourFile;
  sp.flushed = false;
  sp.frame = RecordFrameOfFile(hf);
  sp.end = hf && hf->file ? uint64_t(RECORD_HOUR_SECONDS) * hf->sampleRate : 0;
  const bool wasEarly = sp.early;
  sp.early = hf && !hf->file;
  if (sp.early && !wasEarly) {
    sp.earlyWaits = true;  // what the stream records from now on waits for a file
    sp.earlyMono = ClockMonoMs();
    sp.earlyDropped = 0;
    sp.carryBytes = sp.carrySilentAt = sp.carrySilentBytes = 0;
    sp.placeKnown = false;  // the hand-over says where, when the frames tell it
  }
  if (!sp.carry && hf) {
    sp.carrySize = RecordSlackBytes(hf);
    sp.carry = static_cast<uint8_t*>(MemAlloc(sp.carrySize));
    if (!sp.carry) sp.carrySize = 0;
  }
}

// Makes the carry hold at least want bytes, up to RECORD_KEEP_MS of audio, keeping what it
// holds. The carry stays as it was when memory is short.
static void RecordCarryGrow(StreamSplit& sp, const HourFile* hf, uint64_t want) {
  uint64_t keep = uint64_t(hf->sampleRate) * RecordFrameBytes(hf) / 1000 * RECORD_KEEP_MS;
  uint64_t size = std::min(std::max<uint64_t>(want, uint64_t(sp.carrySize) * 2), keep);
  if (size <= sp.carrySize) return;
  uint8_t* more = static_cast<uint8_t*>(MemAlloc(size_t(size)));
  if (!more) return;
  if (sp.carryBytes > 0) memcpy(more, sp.carry, sp.carryBytes);
  MemFree(sp.carry);
  sp.carry = more;
  sp.carrySize = uint32_t(size);
}

// The first `cut` bytes of some held audio leave it: its silence (*at, *bytes) moves with what
// stays.
static void RecordSilenceCut(uint32_t* at, uint32_t* bytes, uint64_t cut) {
  const uint64_t end = uint64_t(*at) + *bytes;
  if (*bytes == 0 || end <= cut) {
    *at = *bytes = 0;
    return;
  }
  *at = *at > cut ? uint32_t(*at - cut) : 0;
  *bytes = uint32_t(end - cut - *at);
}

// The k bytes at offset `off` of a buffer (its silence from silentAt, silentBytes) went into the
// carry at offset `at`: their silence stays with them, one stretch from the first to the last.
static void RecordCarrySilenceAdd(StreamSplit& sp, uint32_t at, uint32_t off, uint32_t k, uint32_t silentAt,
                                  uint32_t silentBytes) {
  const uint32_t from = std::max(off, silentAt), to = std::min(off + k, silentAt + silentBytes);
  if (from >= to) return;
  uint32_t a = at + (from - off), b = at + (to - off);
  if (sp.carrySilentBytes > 0) {
    b = std::max(b, sp.carrySilentAt + sp.carrySilentBytes);
    a = std::min(a, sp.carrySilentAt);
  }
  sp.carrySilentAt = a;
  sp.carrySilentBytes = b - a;
}

// Takes the carry's bytes and their silence out of it (for a store that may carry again).
static uint32_t RecordCarryTake(StreamSplit& sp, uint32_t* silentAt, uint32_t* silentBytes) {
  uint32_t n = sp.carryBytes;
  *silentAt = sp.carrySilentAt;
  *silentBytes = sp.carrySilentBytes;
  sp.carryBytes = sp.carrySilentAt = sp.carrySilentBytes = 0;
  return n;
}

// No file yet: what is recorded (n bytes at offset off of a buffer whose silence is silentAt,
// silentBytes) stays in the carry, which grows up to RECORD_KEEP_MS; beyond it the oldest
// frames give way.
static void RecordEarlyKeep(StreamSplit& sp, const HourFile* hf, const uint8_t* data, uint32_t n, uint32_t fb,
                            uint32_t off, uint32_t silentAt, uint32_t silentBytes) {
  if (uint64_t(sp.carryBytes) + n > sp.carrySize) RecordCarryGrow(sp, hf, uint64_t(sp.carryBytes) + n);
  uint32_t room = sp.carrySize - sp.carrySize % fb;
  uint32_t drop = 0;
  if (n >= room) {
    drop = sp.carryBytes + n - room;
    sp.carrySilentAt = sp.carrySilentBytes = 0;  // none of the old carry stays
    memcpy(sp.carry, data + (n - room), room);
    sp.carryBytes = room;
    RecordCarrySilenceAdd(sp, 0, off + (n - room), room, silentAt, silentBytes);
  } else {
    if (sp.carryBytes + n > room) {
      drop = sp.carryBytes + n - room;
      memmove(sp.carry, sp.carry + drop, sp.carryBytes - drop);
      sp.carryBytes -= drop;
      RecordSilenceCut(&sp.carrySilentAt, &sp.carrySilentBytes, drop);
    }
    memcpy(sp.carry + sp.carryBytes, data, n);
    RecordCarrySilenceAdd(sp, sp.carryBytes, off, n, silentAt, silentBytes);
    sp.carryBytes += n;
  }
  sp.earlyDropped += drop / fb;
  sp.place += drop / fb;  // the first frame kept is that much later
}

// The part of the k bytes at offset `off` of a buffer that is the input's silence (silentAt,
// silentBytes of that buffer) listed as a gap of f, whose hour they fill from frame `frame` on.
static void RecordSilenceNote(HourFile* f, uint64_t frame, uint32_t off, uint32_t k, uint32_t silentAt,
                              uint32_t silentBytes) {
  const uint32_t from = std::max(off, silentAt), to = std::min(off + k, silentAt + silentBytes);
  if (!f->file || from >= to) return;
  const uint32_t fb = RecordFrameBytes(f);
  int64_t a = HourFileStoredOffset(RecordOffsetOfFrame(f, frame + (from - off) / fb), f->formatName);
  int64_t b = HourFileStoredOffset(RecordOffsetOfFrame(f, frame + (to - off) / fb), f->formatName);
  HourFileGapAdd(f, a, b - a, HOURFILE_GAP_INPUT);
}

void RecordStore(AudioStream* s, uint8_t* data, uint32_t n, uint32_t silentAt, uint32_t silentBytes) {
  StreamSplit& sp = s->split;
  HourFile* hf = s->hourFile;
  const uint32_t fb = RecordFrameBytes(hf);
  n -= n % fb;
  const uint8_t* first = data;
  if (sp.tailBytes > 0) {
    uint32_t k = uint32_t(std::min<uint64_t>(n, sp.tailBytes));
    const uint64_t at = HourFileHourFrames(&sp.tail) - std::min<uint64_t>(sp.tailBytes / fb, HourFileHourFrames(&sp.tail));
    if (silentBytes) RecordSilenceNote(&sp.tail, at, 0, k, silentAt, silentBytes);
    RecordWriteInto(s, &sp.tail, data, k);
    sp.tailBytes -= k;
    data += k;
    n -= k;
    if (sp.tailBytes == 0 && !RecordJoinBegin(s)) RecordTailFinish(s);
  }
  if (sp.early && !hf->file) {
    if (sp.carry != nullptr && n > 0) RecordEarlyKeep(sp, hf, data, n, fb, uint32_t(data - first), silentAt, silentBytes);
    return;
  }
  if (n > 0 && sp.end > 0 && hf->file) {
    uint64_t room = sp.frame < sp.end ? (sp.end - sp.frame) * fb : 0;
    uint32_t k = uint32_t(std::min<uint64_t>(n, room));
    if (silentBytes) RecordSilenceNote(hf, sp.frame, uint32_t(data - first), k, silentAt, silentBytes);
    RecordWriteInto(s, hf, data, k);
    sp.frame += k / fb;
    data += k;
    n -= k;
    if (n > 0) {
      // MP3 waits for the next file to run on into it; should none come, the encoder is
      // flushed into this one when it closes.
      if (!sp.flushed && !RecordIsMp3(hf)) RecordEncoderFinish(s, hf);
      sp.flushed = !RecordIsMp3(hf);
      if (sp.carryBytes + uint64_t(n) <= sp.carrySize) {
        memcpy(sp.carry + sp.carryBytes, data, n);
        if (silentBytes) RecordCarrySilenceAdd(sp, sp.carryBytes, uint32_t(data - first), n, silentAt, silentBytes);
        sp.carryBytes += n;
        return;
      }
      // The hour change is later than the ring's slack: no audio is dropped, the file runs on.
      Printf("Hour change late: <%s> runs past its hour\n", hf->path);
      RecordEncoderStart(s);
      uint32_t carryAt = 0, carrySilent = 0;
      const uint32_t carried = RecordCarryTake(sp, &carryAt, &carrySilent);
      RecordSilenceNote(hf, sp.frame, 0, carried, carryAt, carrySilent);
      RecordWriteInto(s, hf, sp.carry, carried);
      sp.frame += carried / fb;
      sp.end = 0;
      sp.flushed = false;
    }
  }
  if (silentBytes) RecordSilenceNote(hf, sp.frame, uint32_t(data - first), n, silentAt, silentBytes);
  RecordWriteInto(s, hf, data, n);
  sp.frame += n / fb;
}

void RecordHandOver(AudioStream* s, HourFile* hf, const HourFile* next, bool nextHour) {
  StreamSplit& sp = s->split;
  const bool early = sp.early && !hf->file;
  // A tail of the hour before (two hour changes within a second, or a hang across the one
  // before) is done; the same hour taken up again leaves one still owed frames taking them,
  // with the encoder, which holds its audio.
  if (nextHour || sp.tailBytes == 0) RecordTailFinish(s);
  const bool tailWaits = sp.tailBytes > 0 && sp.tail.file;
  uint64_t slack = uint64_t(hf->sampleRate) * RECORD_SLACK_MS / 1000;
  // The silence the input owes (a hang, an overrun, a device gone) stands for time before now:
  // its frames come first, and those of the old hour fill the old file up to its end.
  const uint64_t owed = s->device ? SoundInputOwedFrames(s->device) : 0;
  bool waits = hf->file && sp.end > 0 && sp.frame < sp.end && sp.end - sp.frame <= slack + owed &&
               sp.carryBytes == 0;
  // Where the first frame the old file does not take belongs: after the old file's last (the
  // hour's end when it is full or takes the rest as the tail), or where the kept audio began.
  bool known = early ? sp.placeKnown : hf->file != nullptr;
  int64_t place = early ? sp.place : int64_t(waits || sp.carryBytes > 0 ? sp.end : sp.frame);
  if (nextHour) place -= int64_t(HourFileHourFrames(hf));
  // A file with every frame of its hour runs on into the next hour's as one MP3 stream.
  const bool join = nextHour && !waits && !early && hf->file && next->file && s->mp3.handle && RecordIsMp3(hf) &&
                    sp.end > 0 && sp.frame >= sp.end;
  if (waits || join) {
    sp.tail = *hf;
    sp.tailBytes = waits ? (sp.end - sp.frame) * RecordFrameBytes(hf) : 0;
  } else {
    if (!sp.flushed && !tailWaits) RecordEncoderFinish(s, hf);  // flushed first, then closed
    HourFileClose(hf);
  }
  *hf = *next;
  s->hourFile = hf;
  uint32_t carryAt = 0, carrySilent = 0;
  const uint32_t carried = RecordCarryTake(sp, &carryAt, &carrySilent);
  RecordSplitReset(s);
  sp.placeKnown = known;
  sp.place = place;
  if (join && !RecordJoinBegin(s)) RecordTailFinish(s);
  if (!waits && !tailWaits) RecordEncoderStart(s);
  if (early || sp.early) {
    // Kept for a file to come (this one, or the next if it did not open), placed at its moment
    // by RecordEarlyStore.
    sp.carryBytes = carried;
    sp.carrySilentAt = carryAt;
    sp.carrySilentBytes = carrySilent;
    return;
  }
  if (carried > 0) RecordStore(s, sp.carry, carried, carryAt, carrySilent);
}

bool RecordPlaceOf(const AudioStream* s, int64_t* frame) {
  if (!s->split.placeKnown) return false;
  *frame = s->split.place;
  return true;
}

int64_t RecordEarlyAgeMs(const AudioStream* s) {
  const StreamSplit& sp = s->split;
  const HourFile* hf = s->hourFile;
  if (!sp.earlyWaits || !hf || hf->sampleRate == 0) return -1;
  int64_t age = ClockMonoMs() - sp.earlyMono - int64_t(sp.earlyDropped * 1000 / hf->sampleRate);
  return std::max<int64_t>(age, 0);
}

void RecordEarlyStore(AudioStream* s, uint64_t skipFrames) {
  StreamSplit& sp = s->split;
  HourFile* hf = s->hourFile;
  uint32_t keptAt = 0, keptSilent = 0;
  const uint32_t kept = RecordCarryTake(sp, &keptAt, &keptSilent);
  sp.earlyWaits = false;
  sp.placeKnown = false;
  if (!hf || !hf->file || sp.early) return;
  const uint32_t fb = RecordFrameBytes(hf);
  uint64_t skip = skipFrames * fb;
  uint32_t n = skip < kept ? kept - uint32_t(skip) : 0;
  // Out of the carry first: the store may carry frames past the hour's end into it again.
  uint8_t* copy = n > 0 ? static_cast<uint8_t*>(MemAlloc(n)) : nullptr;
  if (copy) memcpy(copy, sp.carry + skip, n);
  if (sp.carrySize > RecordSlackBytes(hf)) {
    // What grew to keep a long fault goes back to the hour change's slack.
    MemFree(sp.carry);
    sp.carrySize = RecordSlackBytes(hf);
    sp.carry = static_cast<uint8_t*>(MemAlloc(sp.carrySize));
    if (!sp.carry) sp.carrySize = 0;
  }
  RecordSilenceCut(&keptAt, &keptSilent, skip);  // its silence moves past the frames left out
  if (copy) RecordStore(s, copy, n, keptAt, keptSilent);
  MemFree(copy);
}

void RecordSplitClose(AudioStream* s) {
  StreamSplit& sp = s->split;
  HourFilePadWait();  // a stopped recording leaves no padding half written
  RecordTailFinish(s, false);
  if (sp.carryBytes > 0 && s->hourFile && s->hourFile->file) {
    // Closed at an hour change to another format (a stop changes the hour first): the frames
    // past the hour's end have no file of their format, and stay with this hour's, not lost.
    sp.end = 0;
    RecordEncoderStart(s);
    uint32_t carryAt = 0, carrySilent = 0;
    const uint32_t carried = RecordCarryTake(sp, &carryAt, &carrySilent);
    RecordStore(s, sp.carry, carried, carryAt, carrySilent);
  }
  sp.carryBytes = sp.carrySilentAt = sp.carrySilentBytes = 0;
  MemFree(sp.carry);
  sp.carry = nullptr;
  sp.carrySize = 0;
  sp.early = false;
  sp.earlyWaits = false;
  sp.placeKnown = false;
}
