// Network stream inputs, the parts that need no network: the words for why a stream was lost,
// the title of an ICY metadata packet, the FIFO's fill targets and the clock correction. The
// backend itself (sound_stream.cpp) is reached through sound.h like any input device.
#pragma once
#include <cstdint>

enum {
  SOUND_STREAM_WHY_SIZE = 48,     // the reason words, terminator included
  SOUND_STREAM_TITLE_SIZE = 256,  // a title as received, terminator included
};

enum : int32_t {
  SOUND_STREAM_TIMEOUT_MS = 5000,  // no answer or no data this long: the stream is lost
  SOUND_STREAM_BURST_MS = 3000,    // after a connect, what comes this soon is the server's burst
  SOUND_STREAM_PPM_MAX = 200,      // the clock correction never goes further
};

// The words for why a stream was lost, from an FFmpeg error code (AVERROR) or a timeout
// (timedOut; opening tells whether it came while connecting): "connection reset", "no data
// for 5 s", ... into out. Cannot fail.
void SoundStreamWhy(int averror, bool timedOut, bool opening, char* out, int size);
// The StreamTitle of an ICY metadata packet ("StreamTitle='A - B';StreamUrl='';") into out,
// control characters dropped. 0 with out filled (possibly empty); 1 when the packet holds no
// StreamTitle (out unchanged).
int SoundStreamIcyTitle(const char* packet, char* out, int size);
// The wait before the next connection attempt of an outage that has lasted outageMs: a quarter
// of it, at least 1 s (or maxMs when that is shorter) and at most maxMs, so a short outage is
// tried often and a long one no more than every maxMs (10 s). Cannot fail.
int32_t SoundStreamRetryMs(int64_t outageMs, int32_t maxMs);
// The fill the FIFO keeps, in ms, for a demuxer of that name: a live push (Icecast, SRT, RTP)
// needs little, HLS a few segments. Cannot fail.
int32_t SoundStreamTargetMs(const char* demuxerName);
// The correction, in ppm of the output (positive: more samples out), for a FIFO whose smoothed
// fill is fillMs against targetMs: proportional, within SOUND_STREAM_PPM_MAX. Cannot fail.
int32_t SoundStreamCorrectionPpm(double fillMs, int32_t targetMs);
