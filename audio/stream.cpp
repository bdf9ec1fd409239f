// Record and playback streams: the buffer ring between a sound device and an HourFile. Every
// call and every device message runs on the main thread, so the ring needs no locks.
#include "audio/stream.h"

#include <strings.h>

#include <bit>
#include <cstring>

#include "audio/codec.h"
#include "audio/devices.h"
#include "audio/hourfile.h"
#include "audio/hoursplit.h"
#include "audio/mp3.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"

StreamPeak PlaybackPeak;
StreamRecordTapFn StreamRecordTap = nullptr;

namespace {

bool IsPlay(const AudioStream* s) { return !(s->flags & STREAM_RECORD); }

bool BeginsExactly(const char* name, const char* prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }
bool BeginsNoCase(const char* name, const char* prefix) { return strncasecmp(name, prefix, strlen(prefix)) == 0; }

// Device-side sample width of a PCM-family name; 0 for a name no stream can take.
int PcmBits(const char* name) {
  static const struct {
    const char* name;
    int bits;
  } rows[] = {{"PCM 8Bit", 8}, {"PCM 16Bit", 16}, {"PCM LOG", 16}, {"PCM DELTA", 16}, {"PCM DELTA4:1", 16}};
  for (const auto& r : rows)
    if (strcasecmp(name, r.name) == 0) return r.bits;
  return 0;
}

// Raw MP3 and RIFF MPEG hour files reach the output device as 16-bit PCM from the decoder.
bool IsDecoded(const char* name) { return Mp3FormatDecodes(name); }

// The device-side sample width of a playback of the file; 0 when no stream plays it.
int PlayBits(const char* name) { return IsDecoded(name) ? 16 : PcmBits(name); }

// Reads the next chunk of a playback; where the file ends, the dry hook may put the next one
// under the stream and the chunk goes on in it, so no gap is heard between the two.
int PlayRead(AudioStream* s, uint8_t* buf, int length) {
  int n = s->hourFile->file ? StreamReadChunk(s, buf, length, s->hourFile->formatName) : 0;
  if (n < 0) n = 0;
  while (n < length && s->dryHook) {
    // A file cut off inside a frame: the next file's first frame must not begin mid-frame.
    int frame = s->hourFile->channels * PlayBits(s->hourFile->formatName) / 8;
    int whole = frame > 0 ? n - n % frame : n;
    if (s->dryHook(s) != 0) break;
    n = whole;
    int more = s->hourFile->file ? StreamReadChunk(s, buf + n, length - n, s->hourFile->formatName) : 0;
    if (more <= 0) break;
    n += more;
  }
  return n;
}

void CloseDevice(AudioStream* s, SoundDev* d, int* result) {
  int rc = IsPlay(s) ? SoundDeviceCloseOutput(d) : SoundDeviceCloseInput(d);
  if (result) *result = rc;
}

}  // namespace

void StreamMeasurePeaks(const uint8_t* data, uint32_t bytes, StreamPeak* out) {
  // Device samples are little-endian, as the host is. Two sets of eight 16-bit lanes (even
  // lanes left, odd ones right) keep the signed maximum and minimum: lane-wise min and max is
  // what the vector units do, where a magnitude per sample is not (|-32768| leaves int16). The
  // magnitude is taken once, at the end. Written with vector types of the register width:
  // left to itself the compiler keeps the running extremes in memory.
  static_assert(std::endian::native == std::endian::little);
  typedef int16_t Lanes __attribute__((vector_size(16)));
  enum { LANES = 8, STEP = 2 * LANES * 2 };  // bytes per step: two vectors
  Lanes hiA = {}, hiB = {}, loA = {}, loB = {};
  const uint32_t steps = bytes / STEP;
  for (uint32_t k = 0; k < steps; k++) {
    Lanes a, b;
    memcpy(&a, data + size_t(k) * STEP, sizeof a);
    memcpy(&b, data + size_t(k) * STEP + sizeof a, sizeof b);
    hiA = a > hiA ? a : hiA;
    loA = a < loA ? a : loA;
    hiB = b > hiB ? b : hiB;
    loB = b < loB ? b : loB;
  }
  hiA = hiB > hiA ? hiB : hiA;
  loA = loB < loA ? loB : loA;
  int32_t hi[2] = {0, 0}, lo[2] = {0, 0};
  for (int j = 0; j < LANES; j++) {
    hi[j & 1] = hiA[j] > hi[j & 1] ? hiA[j] : hi[j & 1];
    lo[j & 1] = loA[j] < lo[j & 1] ? loA[j] : lo[j & 1];
  }
  const uint32_t frames = bytes / 4;
  for (uint32_t i = steps * (STEP / 4); i < frames; i++) {
    int16_t lr[2];
    memcpy(lr, data + size_t(i) * 4, 4);
    for (int j = 0; j < 2; j++) {
      hi[j] = lr[j] > hi[j] ? lr[j] : hi[j];
      lo[j] = lr[j] < lo[j] ? lr[j] : lo[j];
    }
  }
  out->left = -lo[0] > hi[0] ? -lo[0] : hi[0];
  out->right = -lo[1] > hi[1] ? -lo[1] : hi[1];
}

uint16_t VolumeCurve(int level) {
  int k = level - 6;
  if (k > 0) return 65535;
  if (k < -52) return 0;
  uint32_t v = 65535;
  for (int i = 0; i < -k; i++) v = v * 228 / 256;
  return uint16_t(v);
}

int StreamOpen(AudioStream* s) {
  if (!s) return 1;
  HourFile* hf = s->hourFile;
  if (!hf) return 2;
  if (!(s->flags & (STREAM_PLAY | STREAM_RECORD))) return -1;
  if (s->device) return 0;  // already open: a second device would be lost
  const bool play = IsPlay(s);
  const char* name = hf->formatName;
  int bits;
  bool decoder = false;
  if (play && IsDecoded(name)) {
    // MP3 and MPEG hour files reach the device as 16-bit PCM from the decoder.
    if (Mp3DecoderOpen(s) != 0) return 3;
    decoder = true;
    bits = 16;
  } else if (!play && BeginsExactly(name, "MPEG")) {
    Printf("Unknown Format <%s>\n", name);
    return -1;
  } else if (!play && BeginsNoCase(name, "MP3 ")) {
    bits = 16;
  } else if ((bits = PcmBits(name)) == 0) {
    Printf("Unknown Format <%s>\n", name);
    return -1;
  }
  SoundFormat fmt{};
  fmt.tag = 1;
  fmt.channels = hf->channels;
  fmt.sampleRate = hf->sampleRate;
  fmt.bitsPerSample = uint16_t(bits);
  fmt.blockAlign = uint16_t(hf->channels * bits / 8);
  fmt.avgBytesPerSecond = hf->sampleRate * uint32_t(bits / 8) * hf->channels;

  SoundDev* d = nullptr;
  int rc = play ? SoundDeviceOpenOutput(&d, fmt) : SoundDeviceOpenInput(&d, s->deviceName, fmt);
  if (rc != 0) {
    // A recording logger's missing input is told in words by the input watch, once; a logger
    // that does not record says nothing.
    if (play) Printf("MMOpen error %d\n", rc);
    if (decoder) Mp3DecoderClose(s);
    return 3;
  }
  if (!play && BeginsNoCase(name, "MP3 ") && Mp3EncoderOpen(s) != 0) {
    CloseDevice(s, d, nullptr);
    return -1;
  }
  if (play) {
    SoundOutputPause(d);
    // The stored levels hold from the first sample: a muted channel is never heard, not even
    // for the first buffers of a playback.
    SoundOutputSetVolume(d, (uint32_t(VolumeCurve(s->volumeRight)) << 16) | VolumeCurve(s->volumeLeft));
  } else {
    SoundInputStop(d);
  }

  int prepared = 0;
  for (int i = 0; i < STREAM_BUFFERS; i++) {
    SoundBuffer* b = &s->buffers[i];
    *b = SoundBuffer{};
    b->data = static_cast<uint8_t*>(MemAlloc(STREAM_BUFFER_BYTES));
    if (!b->data) break;
    b->length = STREAM_BUFFER_BYTES;
    int prc = play ? SoundOutputPrepare(d, b) : SoundInputPrepare(d, b);
    if (prc != 0) {
      Printf("INIT BufferFauled %d   \n", prc);
      MemFree(b->data);
      b->data = nullptr;
      break;
    }
    prepared++;
  }
  if (prepared == 0) {
    if (decoder) Mp3DecoderClose(s);
    if (!play && BeginsNoCase(name, "MP3 ")) Mp3EncoderClose(s);
    CloseDevice(s, d, nullptr);
    return 3;
  }
  s->queued = 0;
  s->device = d;
  if (!play) RecordSplitReset(s);
  return 0;
}

int StreamClose(AudioStream* s) {
  if (!s) return 1;
  if (!s->device) return 0;
  const bool play = IsPlay(s);
  if (!play) RecordSplitClose(s);
  SoundDev* d = s->device;
  s->flags &= ~STREAM_CUED;
  // The reset hands every buffer back before it returns; their messages come later and are
  // ignored as stale, so no wait is needed here.
  if (play)
    SoundOutputReset(d);
  else
    SoundInputReset(d);
  for (SoundBuffer& b : s->buffers) {
    if (b.data) {
      if (play)
        SoundOutputUnprepare(d, &b);
      else
        SoundInputUnprepare(d, &b);
      MemFree(b.data);
      b.data = nullptr;
    }
    b.user = 0;
  }
  s->queued = 0;
  s->peak = StreamPeak{};
  int result = 0;
  CloseDevice(s, d, &result);
  // Closed by what was opened: the file under the stream may name another format by now.
  if (!play) Mp3EncoderClose(s);
  if (play) Mp3DecoderClose(s);
  s->device = nullptr;
  return result;
}

int StreamCue(AudioStream* s) {
  if (!s) return 1;
  if (!s->hourFile) {
    Printf("ERR No Sample\n");
    return 2;
  }
  if (!s->device) return -1;
  const bool play = IsPlay(s);
  s->flags &= ~STREAM_CUED;
  for (SoundBuffer& b : s->buffers) {
    if (b.user) continue;
    if (!b.data) break;
    if (play) {
      int n = PlayRead(s, b.data, STREAM_BUFFER_BYTES);
      if (n <= 0) break;
      b.user = reinterpret_cast<uintptr_t>(s);
      b.length = uint32_t(n);
      SoundOutputWrite(s->device, &b);
    } else {
      b.user = reinterpret_cast<uintptr_t>(s);
      int rc = SoundInputAdd(s->device, &b);
      if (rc != 0) Printf("CueBufErr %d   \n", rc);
    }
    s->queued++;
  }
  s->flags |= STREAM_CUED | STREAM_PRIMED;
  return 0;
}

int StreamPlay(AudioStream* s, int32_t ms) {
  if (!s) return 1;
  if (!s->device) {
    int rc = StreamOpen(s);
    if (rc != 0) return rc;
  }
  if (!s->device) return 2;
  if (ms >= 0) StreamSeek(s, uint32_t(ms));
  if (!(s->flags & STREAM_CUED)) StreamCue(s);
  if (!(s->flags & STREAM_PRIMED)) StreamSetVolume(s, s->volumeLeft, s->volumeRight);
  int rc = SoundOutputRestart(s->device);
  if (rc != 0) {
    Printf("MMPlay error %d\n", rc);
    StreamPause(s);
    return 4;
  }
  s->flags |= STREAM_PRIMED | STREAM_RUNNING;
  return 0;
}

int StreamRecord(AudioStream* s) {
  if (!s) return 1;
  if (!s->device) {
    int rc = StreamOpen(s);
    if (rc != 0) return rc;
  }
  if (!s->device) return 2;
  if (!(s->flags & STREAM_CUED)) StreamCue(s);
  int rc = SoundInputStart(s->device);
  if (rc != 0) {
    Printf("MMRecord error %d\n", rc);
    StreamPause(s);
    return 4;
  }
  s->flags |= STREAM_PRIMED | STREAM_RUNNING;
  return 0;
}

int StreamRecordDrain(AudioStream* s) {
  if (!s || !s->device || IsPlay(s)) return 1;
  // The stop brings the device up to now and gives back its partly filled buffer; the buffers it
  // gave back wait in the queue behind this stop, and are stored before the file closes.
  SoundInputStop(s->device);
  const uintptr_t device = reinterpret_cast<uintptr_t>(s->device);
  Msg m;
  while (MsgTakeDevice(device, &m)) StreamOnDeviceMessage(m);
  return 0;
}

int StreamPause(AudioStream* s) {
  if (!s) return 1;
  int rc = 0;
  if (IsPlay(s)) rc = SoundOutputPause(s->device);
  s->flags &= ~STREAM_RUNNING;
  return rc;
}

int StreamSetVolume(AudioStream* s, int left, int right) {
  if (!s) return 1;
  s->volumeLeft = int16_t(left);
  s->volumeRight = int16_t(right);
  if (!s->device) return -1;
  if (IsPlay(s)) SoundOutputSetVolume(s->device, (uint32_t(VolumeCurve(right)) << 16) | VolumeCurve(left));
  return 0;
}

int StreamSeek(AudioStream* s, uint32_t ms) {
  if (!s) return 1;
  HourFile* hf = s->hourFile;
  if (!hf) return -1;
  // A raw MP3 hour is decoded from a little before the moment (the codec's delay and the bit
  // reservoir reach back), and what comes before the moment's own sample is left out.
  const AudioFormat* fmt = AudioFormatFind(hf->formatName);
  const bool timed = s->readHook && fmt && fmt->storage == AUDIOFORMAT_MP3 && hf->sampleRate && hf->bytesPerSecond;
  const uint64_t sample = uint64_t(ms) / 1000 * hf->sampleRate + uint64_t(ms) % 1000 * hf->sampleRate / 1000;
  uint32_t offset = HourFileTimeToOffset(hf, ms);
  if (timed) offset = uint32_t(Mp3ByteOfSample(hf, Mp3DecoderLeadFrom(sample)) - hf->dataOrigin);
  if (s->device) {
    SoundOutputReset(s->device);
    SoundOutputPause(s->device);
  }
  HourFileSeek(hf->file, offset, hf->formatName);
  if (s->readHook) Mp3DecoderDiscard(s);  // no stale audio from the old position
  if (timed) Mp3DecoderHearFrom(s, sample);
  StreamCue(s);
  if ((s->flags & STREAM_RUNNING) && s->device) SoundOutputRestart(s->device);
  s->flags |= STREAM_PRIMED;
  return 0;
}

// Pads the recording's file to uncompressed offset and records on from there.
static int StreamPadRecord(AudioStream* s, uint32_t offset) {
  RecordSettle(s);  // the frames in hand belong before the pad
  HourFilePadTo(s->hourFile, offset);
  RecordSplitReset(s);
  StreamCue(s);
  s->flags |= STREAM_PRIMED;
  return 0;
}

int StreamSeekRecord(AudioStream* s, uint32_t ms) {
  if (!s) return 1;
  if (!s->hourFile) return -1;
  return StreamPadRecord(s, HourFileTimeToOffset(s->hourFile, ms));
}

int StreamSeekRecordFrame(AudioStream* s, uint64_t frame) {
  if (!s) return 1;
  if (!s->hourFile) return -1;
  return StreamPadRecord(s, RecordOffsetOfFrame(s->hourFile, frame));
}

int StreamFileSwap(AudioStream* s, HourFile* next) {
  if (!s || !s->hourFile || !next || !next->file) return 1;
  HourFile* now = s->hourFile;
  int bits = PlayBits(next->formatName);
  if (bits == 0 || bits != PlayBits(now->formatName) || next->channels != now->channels ||
      next->sampleRate != now->sampleRate || IsDecoded(next->formatName) != IsDecoded(now->formatName))
    return 2;
  bool decoded = s->readHook != nullptr;
  // One MP3 stream recorded across the change: the decoder reads on in the next file where the
  // old one ended, and hears no seam.
  if (decoded && Mp3DecoderCarryOn(s, next) == 0) return 0;
  // Its first frame follows: the open has read on into the file.
  HourFileSeek(next->file, 0, next->formatName);
  if (decoded) Mp3DecoderClose(s);
  s->hourFile = next;
  if (decoded && Mp3DecoderOpen(s) != 0) {
    s->hourFile = now;
    Mp3DecoderOpen(s);
    return 2;
  }
  return 0;
}

void StreamOnDeviceMessage(const Msg& m) {
  switch (m.sysMsg) {
    case SOUND_MSG_OUT_CLOSE:
      PlaybackPeak = StreamPeak{};
      return;
    case SOUND_MSG_IN_CLOSE:
      return;  // the stream cleared its peaks as it closed
    case SOUND_MSG_OUT_DONE:
    case SOUND_MSG_IN_DATA:
      break;
    default:
      return;
  }
  SoundBuffer* b = reinterpret_cast<SoundBuffer*>(m.param2);
  if (!b) return;
  AudioStream* s = reinterpret_cast<AudioStream*>(b->user);
  if (!s) return;
  // A buffer from a device closed before (perhaps with the stream opened again since).
  if (reinterpret_cast<uintptr_t>(s->device) != m.param1) return;
  s->queued--;
  if (s->flags == 0) {
    if (s->queued == 0) b->user = 0;
    return;
  }
  const bool out = m.sysMsg == SOUND_MSG_OUT_DONE;
  if (!s->hourFile || !(s->flags & STREAM_CUED) || !(s->flags & (out ? STREAM_PLAY : STREAM_RECORD))) return;
  if (out) {
    StreamMeasurePeaks(b->data, b->length, &PlaybackPeak);
    int n = PlayRead(s, b->data, STREAM_BUFFER_BYTES);
    if (n > 0) {
      b->length = uint32_t(n);
      SoundOutputWrite(s->device, b);
      s->queued++;
    } else {
      b->user = 0;  // the end of the file: the buffer stays idle
    }
    return;
  }
  if (b->bytesRecorded == 0) {
    b->user = 0;
    return;
  }
  StreamMeasurePeaks(b->data, b->bytesRecorded, &s->peak);
  s->bufferMs = ClockMonoMs();
  // A buffer counts as stored only while the writes go through: a full disk keeps the file
  // open while every write fails, and with no file nothing is stored at all. An MP3 buffer
  // often writes nothing (its frames go out with a later batch): the last write decides.
  const HourFile* hf = s->hourFile;
  const uint32_t errors = hf->writeErrors, tailErrors = s->split.tail.writeErrors;
  const int64_t at = hf->writeAt;
  if (StreamRecordTap) StreamRecordTap(s, b->data, b->bytesRecorded);
  RecordStore(s, b->data, b->bytesRecorded, b->silentAt, b->silentBytes);
  if (hf->writeErrors != errors || s->split.tail.writeErrors > tailErrors) s->writeFailing = true;
  else if (hf->writeAt != at) s->writeFailing = false;
  if (hf->file && !s->writeFailing) s->lastStored = TimeNow();
  SoundInputAdd(s->device, b);
  s->queued++;
}
