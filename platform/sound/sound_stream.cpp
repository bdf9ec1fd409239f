// The network stream backend: a URL read with FFmpeg's libraries as one more input device. A
// reader thread connects, reads, decodes and resamples into a bounded FIFO; a clock thread
// delivers from it by the machine's clock, silence where the stream gave nothing, so what is
// stored always keeps its moment. The reader reconnects forever and is never waited for: it
// may sit in a name lookup, so it owns its state with the device and is let go at close.
#include "platform/sound/sound_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/sound/sound_backend.h"

/*=== words, titles and targets ===*/

namespace {

struct StreamWhyRow {
  int averror;
  const char* words;
};

const StreamWhyRow STREAM_WHY[] = {
    {AVERROR(ECONNRESET), "connection reset"},
    {AVERROR(ECONNREFUSED), "connection refused"},
    {AVERROR(EPIPE), "connection broken"},
    {AVERROR(ETIMEDOUT), "connection timed out"},
    {AVERROR(EHOSTUNREACH), "host unreachable"},
    {AVERROR(ENETUNREACH), "network unreachable"},
    {AVERROR(ENOENT), "no such file"},
    {AVERROR(EIO), "connection closed"},  // what a read gets when the server hangs up
    {AVERROR_EOF, "end of stream"},
    {AVERROR_INVALIDDATA, "not an audio stream"},
    {AVERROR_STREAM_NOT_FOUND, "no audio in the stream"},
    {AVERROR_DECODER_NOT_FOUND, "no decoder for its audio"},
    {AVERROR_PROTOCOL_NOT_FOUND, "unknown kind of address"},
    {AVERROR_HTTP_BAD_REQUEST, "bad request (HTTP 400)"},
    {AVERROR_HTTP_UNAUTHORIZED, "refused (HTTP 401)"},
    {AVERROR_HTTP_FORBIDDEN, "refused (HTTP 403)"},
    {AVERROR_HTTP_NOT_FOUND, "not found (HTTP 404)"},
    {AVERROR_HTTP_OTHER_4XX, "refused (HTTP 4xx)"},
    {AVERROR_HTTP_SERVER_ERROR, "server error (HTTP 5xx)"},
};

}  // namespace

void SoundStreamWhy(int averror, bool timedOut, bool opening, char* out, int size) {
  if (size <= 0) return;
  if (timedOut) {
    snprintf(out, size_t(size), opening ? "no answer for %d s" : "no data for %d s",
             SOUND_STREAM_TIMEOUT_MS / 1000);
    return;
  }
  for (const StreamWhyRow& r : STREAM_WHY)
    if (r.averror == averror) {
      snprintf(out, size_t(size), "%s", r.words);
      return;
    }
  char text[AV_ERROR_MAX_STRING_SIZE];
  av_strerror(averror, text, sizeof text);
  if (text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) text[0] = char(text[0] - 'A' + 'a');
  snprintf(out, size_t(size), "%s", text);
}

int SoundStreamIcyTitle(const char* packet, char* out, int size) {
  static const char KEY[] = "StreamTitle='";
  const char* p = packet ? strstr(packet, KEY) : nullptr;
  if (!p || size <= 0) return 1;
  p += sizeof KEY - 1;
  // The title ends at "';" (a quote inside a title is common: "Guns 'N' Roses").
  const char* end = strstr(p, "';");
  if (!end) end = p + strlen(p) - (strlen(p) > 0 && p[strlen(p) - 1] == '\'' ? 1 : 0);
  int n = 0;
  for (; p < end && n < size - 1; p++)
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) out[n++] = *p;
  out[n] = '\0';
  return 0;
}

int32_t SoundStreamRetryMs(int64_t outageMs, int32_t maxMs) {
  int64_t wait = outageMs / 4;
  int64_t least = maxMs < 1000 ? maxMs : 1000;
  if (wait < least) wait = least;
  if (wait > maxMs) wait = maxMs;
  return int32_t(wait);
}

int32_t SoundStreamTargetMs(const char* demuxerName) {
  // HLS arrives a segment at a time, several seconds at once; a push stream runs steadily.
  if (demuxerName && strcmp(demuxerName, "hls") == 0) return 12000;
  return 1000;
}

int32_t SoundStreamCorrectionPpm(double fillMs, int32_t targetMs) {
  // 1 ppm per ms of error: a clock 100 ppm off settles 100 ms above the target, and the
  // strongest correction is a pitch change of 0.02 %, far below what an ear hears.
  double ppm = -(fillMs - double(targetMs)) * 1.0;
  const double most = double(SOUND_STREAM_PPM_MAX);
  if (ppm > most) ppm = most;
  if (ppm < -most) ppm = -most;
  return int32_t(std::lround(ppm));
}

/*=== shared state of the two threads ===*/

namespace {

std::atomic<int> streamBackoffMaxMs{10000};

enum : int32_t {
  STREAM_CLOCK_MS = 10,          // the clock thread's step
  STREAM_GRACE_MS = 100,         // an underrun shorter than this waits for data
  STREAM_COMP_EVERY_MS = 1000,   // how often the correction is set again
  STREAM_EMA_MS = 20000,         // the fill's smoothing time
  STREAM_CLOSE_WAIT_MS = 500,    // the longest a close waits for the reader
  STREAM_PACE_MS = 20,           // a source ahead of the clock is looked at again this often
};

struct StreamTitleAt {
  uint64_t atFrame;  // the FIFO position the title belongs to
  char text[SOUND_STREAM_TITLE_SIZE];
};

struct StreamShared {
  std::mutex mu;  // guards everything below but quit
  std::condition_variable cv;
  std::atomic<bool> quit{false};
  bool readerDone = false;
  std::string url;
  SoundFormat fmt{};
  uint32_t frameBytes = 0;
  char name[32] = {};

  // The FIFO: frames in the device format, oldest at buf[start].
  std::vector<uint8_t> buf;
  size_t start = 0;         // byte offset of the oldest frame
  uint64_t pushed = 0;      // frames ever put in
  uint64_t taken = 0;       // frames ever taken out (delivered or dropped)
  uint64_t olderFrames = 0; // frames at the front from earlier connections
  int64_t owedFrames = 0;   // due by the clock and not yet delivered (clock thread)
  int32_t targetMs = 1000;
  bool primed = false;      // the clock thread takes data (else it waits for the target fill)
  bool paced = false;       // a file or an archive: read at the clock's pace, nothing dropped

  // The connection, as the reader sees it.
  bool connected = false;
  int64_t connectedMs = 0;    // ClockMonoMs of the connect
  int64_t lastDataMs = -1;    // ClockMonoMs of the newest data put in, -1: none yet
  int64_t prevEndMs = -1;     // lastDataMs when this connection began: what came before is stored
  double fillEma = -1;

  // The loss, as the clock thread tells it.
  bool lost = false;
  char why[SOUND_STREAM_WHY_SIZE] = {};
  int64_t gapFrames = 0;      // silence delivered since the last data
  double restoredAfterS = 0;  // the outage that ended last

  // Titles: waiting for their place, and the newest delivered.
  std::deque<StreamTitleAt> titles;
  char title[SOUND_STREAM_TITLE_SIZE] = {};
  uint32_t titleSerial = 0;

  size_t Frames() const { return (buf.size() - start) / frameBytes; }
  int64_t Ms(uint64_t frames) const { return int64_t(frames * 1000 / fmt.sampleRate); }
  uint64_t FramesOf(int64_t ms) const { return ms > 0 ? uint64_t(ms) * fmt.sampleRate / 1000 : 0; }

  // Drops n frames from the front. With mu held.
  void DropFront(size_t n) {
    if (n > Frames()) n = Frames();
    start += n * frameBytes;
    taken += n;
    olderFrames = olderFrames > n ? olderFrames - n : 0;
    if (start > buf.size() / 2) {
      buf.erase(buf.begin(), buf.begin() + ptrdiff_t(start));
      start = 0;
    }
  }
  // Drops n frames of this connection's audio right behind the older ones: the oldest of the
  // new audio, which a server's burst re-sends. With mu held.
  void DropNewest(size_t n, size_t keepFront) {
    size_t have = Frames();
    if (keepFront > have) keepFront = have;
    if (n > have - keepFront) n = have - keepFront;
    auto at = buf.begin() + ptrdiff_t(start + keepFront * frameBytes);
    buf.erase(at, at + ptrdiff_t(n * frameBytes));
    // The positions behind the cut move up; titles keep theirs within the audio kept.
    uint64_t cutAt = taken + keepFront;
    for (StreamTitleAt& t : titles)
      if (t.atFrame > cutAt) t.atFrame = t.atFrame - n > cutAt ? t.atFrame - n : cutAt;
    pushed -= n;
  }
};

// The open device: the queue record the main thread knows, the clock thread, the shared state.
struct StreamDev : SoundDevBase {
  std::shared_ptr<StreamShared> sh;
  std::thread clock;
  bool quit = false;      // guarded by mu, as are the two below
  int64_t anchorMs = 0;   // ClockMonoMs of the start: the clock counts from here
  uint64_t delivered = 0; // frames given to the buffers since the start
};

/*=== reader: connect, read, decode, resample ===*/

struct StreamReader {
  std::shared_ptr<StreamShared> sh;
  AVFormatContext* fc = nullptr;
  AVCodecContext* cc = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int streamIndex = -1;
  std::atomic<int64_t> progressMs{0};  // ClockRealMs of the last sign of life
  bool timedOut = false;
  bool opening = false;
  int32_t ppm = 0;
  int64_t compSetMs = 0;
  std::vector<uint8_t> out;
  char lastTitle[SOUND_STREAM_TITLE_SIZE] = {};
};

int StreamInterrupt(void* opaque) {
  StreamReader* r = static_cast<StreamReader*>(opaque);
  if (r->sh->quit.load()) return 1;
  if (ClockRealMs() - r->progressMs.load() > SOUND_STREAM_TIMEOUT_MS) {
    r->timedOut = true;
    return 1;
  }
  return 0;
}

void StreamReaderClose(StreamReader* r) {
  swr_free(&r->swr);
  avcodec_free_context(&r->cc);
  avformat_close_input(&r->fc);
  r->streamIndex = -1;
}

bool StreamIsSdp(const std::string& url) {
  return url.size() > 4 && strcasecmp(url.c_str() + url.size() - 4, ".sdp") == 0;
}

// Connects and sets up decoding and resampling. 0, or an AVERROR (nothing kept).
int StreamReaderOpen(StreamReader* r) {
  StreamShared& sh = *r->sh;
  r->timedOut = false;
  r->opening = true;
  r->progressMs = ClockRealMs();
  r->fc = avformat_alloc_context();
  if (!r->fc) return AVERROR(ENOMEM);
  r->fc->interrupt_callback.callback = StreamInterrupt;
  r->fc->interrupt_callback.opaque = r;
  AVDictionary* opts = nullptr;
  // Reconnecting is ours to do (with its events); ICY titles are asked for.
  av_dict_set(&opts, "reconnect", "0", 0);
  av_dict_set(&opts, "icy", "1", 0);
  av_dict_set(&opts, "user_agent", "Kestrivon", 0);
  // Half a second of audio tells what it is; the default five would hold up every reconnect
  // to a server that has only just got its source back.
  av_dict_set(&opts, "analyzeduration", "500000", 0);
  if (StreamIsSdp(sh.url)) av_dict_set(&opts, "protocol_whitelist", "file,crypto,data,udp,rtp", 0);
  int rc = avformat_open_input(&r->fc, sh.url.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc < 0) return rc;  // the context is freed on failure
  r->fc->interrupt_callback.callback = StreamInterrupt;
  r->fc->interrupt_callback.opaque = r;
  r->progressMs = ClockRealMs();
  if ((rc = avformat_find_stream_info(r->fc, nullptr)) < 0) return StreamReaderClose(r), rc;
  const AVCodec* codec = nullptr;
  rc = av_find_best_stream(r->fc, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (rc < 0) return StreamReaderClose(r), rc;
  r->streamIndex = rc;
  AVStream* st = r->fc->streams[rc];
  r->cc = avcodec_alloc_context3(codec);
  if (!r->cc) return StreamReaderClose(r), AVERROR(ENOMEM);
  if ((rc = avcodec_parameters_to_context(r->cc, st->codecpar)) < 0 ||
      (rc = avcodec_open2(r->cc, codec, nullptr)) < 0)
    return StreamReaderClose(r), rc;
  AVChannelLayout inLayout{}, outLayout{};
  if (r->cc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || r->cc->ch_layout.nb_channels == 0)
    av_channel_layout_default(&inLayout, r->cc->ch_layout.nb_channels > 0 ? r->cc->ch_layout.nb_channels : 2);
  else
    av_channel_layout_copy(&inLayout, &r->cc->ch_layout);
  av_channel_layout_default(&outLayout, sh.fmt.channels);
  AVSampleFormat outFmt = sh.fmt.bitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
  int inRate = r->cc->sample_rate > 0 ? r->cc->sample_rate : int(sh.fmt.sampleRate);
  rc = swr_alloc_set_opts2(&r->swr, &outLayout, outFmt, int(sh.fmt.sampleRate), &inLayout,
                           r->cc->sample_fmt, inRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0) return StreamReaderClose(r), rc;
  // Always through the resampler, so the clock correction starts without a change of path.
  av_opt_set_int(r->swr, "flags", SWR_FLAG_RESAMPLE, 0);
  if ((rc = swr_init(r->swr)) < 0) return StreamReaderClose(r), rc;
  r->ppm = 0;
  r->compSetMs = 0;
  r->opening = false;
  std::lock_guard<std::mutex> g(sh.mu);
  sh.targetMs = SoundStreamTargetMs(r->fc->iformat ? r->fc->iformat->name : nullptr);
  sh.connected = true;
  sh.connectedMs = ClockMonoMs();
  sh.olderFrames = sh.Frames();
  sh.prevEndMs = sh.lastDataMs;
  // What can seek is no live stream: no burst comes, and all of it is wanted.
  sh.paced = r->fc->pb && (r->fc->pb->seekable & AVIO_SEEKABLE_NORMAL);
  return 0;
}

// Puts a title into the FIFO's timeline when it differs from the last one. With sh.mu held.
void StreamTitleNote(StreamReader* r, const char* title) {
  if (!title[0] || strcmp(title, r->lastTitle) == 0) return;
  snprintf(r->lastTitle, sizeof r->lastTitle, "%s", title);
  StreamShared& sh = *r->sh;
  StreamTitleAt t{};
  t.atFrame = sh.pushed;
  snprintf(t.text, sizeof t.text, "%s", title);
  if (sh.titles.size() < 64) sh.titles.push_back(t);
}

// A title from AVFormat's metadata: the ICY packet, or the container's and the stream's tags.
void StreamTitlesRead(StreamReader* r, char* out, int size) {
  out[0] = '\0';
  uint8_t* icy = nullptr;
  if (r->fc->pb && av_opt_get(r->fc->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &icy) >= 0 && icy) {
    SoundStreamIcyTitle(reinterpret_cast<const char*>(icy), out, size);
    av_free(icy);
    if (out[0]) return;
  }
  AVStream* st = r->fc->streams[r->streamIndex];
  bool changed = (r->fc->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) ||
                 (st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) || !r->lastTitle[0];
  r->fc->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
  st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
  if (!changed) return;
  for (AVDictionary* md : {st->metadata, r->fc->metadata}) {
    const AVDictionaryEntry* t = av_dict_get(md, "StreamTitle", nullptr, 0);
    if (!t) t = av_dict_get(md, "title", nullptr, 0);
    if (!t || !t->value[0]) continue;
    const AVDictionaryEntry* a = av_dict_get(md, "artist", nullptr, 0);
    char text[SOUND_STREAM_TITLE_SIZE];
    if (a && a->value[0])
      snprintf(text, sizeof text, "%s - %s", a->value, t->value);
    else
      snprintf(text, sizeof text, "%s", t->value);
    int n = 0;
    for (const char* p = text; *p && n < size - 1; p++)
      if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) out[n++] = *p;
    out[n] = '\0';
    return;
  }
}

// Frames in the FIFO beyond what the clock owes. With sh.mu held.
size_t StreamAhead(const StreamShared& sh) {
  size_t owed = sh.owedFrames > 0 ? size_t(sh.owedFrames) : 0;
  return sh.Frames() > owed ? sh.Frames() - owed : 0;
}

// Puts n resampled frames into the FIFO, keeping it bounded: within the burst after a connect
// nothing already stored comes again and no more than the target stays, later no more than
// twice the target. With sh.mu held.
void StreamFifoPut(StreamShared& sh, const uint8_t* data, size_t n) {
  sh.buf.insert(sh.buf.end(), data, data + n * sh.frameBytes);
  sh.pushed += n;
  int64_t now = ClockMonoMs();
  size_t target = sh.FramesOf(sh.targetMs);
  if (sh.paced) return;
  if (now - sh.connectedMs < SOUND_STREAM_BURST_MS) {
    // The newest audio is live; what came before the last connection ended was stored then.
    if (sh.prevEndMs >= 0) {
      uint64_t fresh = sh.FramesOf(now - sh.prevEndMs);
      size_t newer = sh.Frames() - size_t(sh.olderFrames);
      if (newer > fresh) sh.DropNewest(newer - size_t(fresh), size_t(sh.olderFrames));
    }
    size_t have = StreamAhead(sh);
    if (have > target) sh.DropFront(have - target);
  } else {
    size_t have = StreamAhead(sh);
    if (have > 2 * target) {
      Printf("Stream <%s>: %lld ms ahead of the clock dropped\n", sh.name,
             static_cast<long long>(sh.Ms(have - target)));
      sh.DropFront(have - target);
    }
  }
}

// A source faster than the clock (a file, a server's archive) is read at the clock's pace once
// its first burst is over; a live one never waits here.
void StreamPace(StreamReader* r) {
  StreamShared& sh = *r->sh;
  std::unique_lock<std::mutex> lk(sh.mu);
  bool waited = false;
  while (!sh.quit.load() && (sh.paced || ClockMonoMs() - sh.connectedMs >= SOUND_STREAM_BURST_MS) &&
         StreamAhead(sh) > sh.FramesOf(sh.targetMs) * (sh.paced ? 2 : 3) / 2) {
    sh.cv.wait_for(lk, std::chrono::milliseconds(STREAM_PACE_MS));
    waited = true;
  }
  if (waited) r->progressMs = ClockRealMs();
}

// Decodes one packet into the FIFO. 0, or an AVERROR that ends the connection.
int StreamDecode(StreamReader* r) {
  StreamShared& sh = *r->sh;
  int rc = avcodec_send_packet(r->cc, r->pkt);
  if (rc < 0 && rc != AVERROR(EAGAIN)) return rc == AVERROR_INVALIDDATA ? 0 : rc;  // a bad frame: skip it
  char title[SOUND_STREAM_TITLE_SIZE];
  StreamTitlesRead(r, title, sizeof title);
  while ((rc = avcodec_receive_frame(r->cc, r->frame)) == 0) {
    int64_t now = ClockMonoMs();
    if (now - r->compSetMs >= STREAM_COMP_EVERY_MS) {
      r->compSetMs = now;
      double fill;
      int32_t target;
      {
        std::lock_guard<std::mutex> g(sh.mu);
        fill = sh.fillEma;
        target = sh.targetMs;
      }
      int32_t ppm = fill < 0 ? 0 : SoundStreamCorrectionPpm(fill, target);
      if (ppm != r->ppm) {
        // Spread over ten seconds of output: a few samples in hundreds of thousands.
        int distance = int(sh.fmt.sampleRate) * 10;
        int delta = int(std::lround(double(ppm) * distance / 1e6));
        if (swr_set_compensation(r->swr, delta, distance) >= 0) r->ppm = ppm;
      }
    }
    int maxOut = swr_get_out_samples(r->swr, r->frame->nb_samples);
    if (maxOut < 0) maxOut = 0;
    r->out.resize(size_t(maxOut + 16) * sh.frameBytes);
    uint8_t* outp = r->out.data();
    int got = swr_convert(r->swr, &outp, maxOut + 16, const_cast<const uint8_t**>(r->frame->extended_data),
                          r->frame->nb_samples);
    av_frame_unref(r->frame);
    if (got < 0) return got;
    std::lock_guard<std::mutex> g(sh.mu);
    StreamTitleNote(r, title);
    title[0] = '\0';
    if (got > 0) {
      StreamFifoPut(sh, r->out.data(), size_t(got));
      sh.lastDataMs = ClockMonoMs();
      r->progressMs = ClockRealMs();  // only audio counts as a sign of life
    }
  }
  return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? 0 : rc;
}

// Marks the stream lost (the first reason of an outage is the one told). Cannot fail.
void StreamLose(StreamReader* r, int rc) {
  StreamShared& sh = *r->sh;
  char why[SOUND_STREAM_WHY_SIZE];
  SoundStreamWhy(rc, r->timedOut, r->opening, why, sizeof why);
  std::lock_guard<std::mutex> g(sh.mu);
  sh.connected = false;
  if (!sh.lost) {
    sh.lost = true;
    snprintf(sh.why, sizeof sh.why, "%s", why);
    Printf("Stream <%s>: lost: %s\n", sh.name, why);
  }
}

void StreamReaderThread(std::shared_ptr<StreamShared> shared) {
  StreamReader r;
  r.sh = shared;
  StreamShared& sh = *shared;
  r.pkt = av_packet_alloc();
  r.frame = av_frame_alloc();
  int waitMs = 0;
  int64_t outageMs = -1;  // ClockRealMs when the outage began, -1 while connected
  while (!sh.quit.load() && r.pkt && r.frame) {
    if (waitMs > 0) {
      std::unique_lock<std::mutex> lk(sh.mu);
      sh.cv.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return sh.quit.load(); });
      if (sh.quit.load()) break;
    }
    int rc = StreamReaderOpen(&r);
    if (rc < 0) {
      StreamLose(&r, rc);
      if (outageMs < 0) outageMs = ClockRealMs();
      waitMs = SoundStreamRetryMs(ClockRealMs() - outageMs, streamBackoffMaxMs.load());
      continue;
    }
    outageMs = -1;
    Printf("Stream <%s>: connected (%s, %s, %d Hz)\n", sh.name, r.fc->iformat ? r.fc->iformat->name : "?",
           r.cc->codec ? r.cc->codec->name : "?", r.cc->sample_rate);
    while (!sh.quit.load()) {
      rc = av_read_frame(r.fc, r.pkt);
      if (rc < 0) break;
      if (r.pkt->stream_index == r.streamIndex) rc = StreamDecode(&r);
      av_packet_unref(r.pkt);
      if (rc >= 0) StreamPace(&r);
      if (rc < 0) break;
    }
    if (!sh.quit.load()) StreamLose(&r, rc);
    StreamReaderClose(&r);
    outageMs = ClockRealMs();
    waitMs = SoundStreamRetryMs(0, streamBackoffMaxMs.load());
  }
  StreamReaderClose(&r);
  av_packet_free(&r.pkt);
  av_frame_free(&r.frame);
  std::lock_guard<std::mutex> g(sh.mu);
  sh.readerDone = true;
  sh.cv.notify_all();
}

/*=== clock: deliver by the machine's clock ===*/

// Delivers what is due at now. With d->mu and sh.mu held.
void StreamDeliverLocked(StreamDev* d, StreamShared& sh, int64_t owedNow) {
  const size_t grace = sh.FramesOf(STREAM_GRACE_MS);
  size_t target = sh.FramesOf(sh.targetMs);
  // The fill is built up first; the rest of a stream that ended goes out as it is.
  if (!sh.primed && sh.Frames() > 0 && (sh.Frames() >= target || !sh.connected)) sh.primed = true;
  while (owedNow > 0 && d->head) {
    size_t have = sh.Frames();
    if (sh.primed && have > 0) {
      uint32_t want = uint32_t(owedNow < int64_t(have) ? owedNow : int64_t(have));
      uint32_t got = SoundInputDeliverLocked(d, sh.buf.data() + sh.start, want);
      if (got == 0) break;
      if (sh.lost && sh.connected) {
        // Audio again after an outage: told once, with the silence it left.
        sh.restoredAfterS = double(sh.gapFrames) / sh.fmt.sampleRate;
        sh.lost = false;
        Printf("Stream <%s>: restored after %.1f s\n", sh.name, sh.restoredAfterS);
      }
      sh.gapFrames = 0;
      sh.DropFront(got);
      owedNow -= got;
      continue;
    }
    if (sh.primed && size_t(owedNow) < grace) break;  // a late packet is no outage yet
    // Nothing to give: the moment passes as silence, and the fill is built up again first.
    sh.primed = false;
    uint32_t got = SoundInputDeliverLocked(d, nullptr, uint32_t(owedNow));
    if (got == 0) break;
    sh.gapFrames += got;
    owedNow -= got;
  }
  sh.owedFrames = owedNow;
  // Titles reach the log when their audio is stored.
  while (!sh.titles.empty() && sh.titles.front().atFrame <= sh.taken) {
    snprintf(sh.title, sizeof sh.title, "%s", sh.titles.front().text);
    sh.titleSerial++;
    sh.titles.pop_front();
  }
  double fill = double(sh.Ms(sh.Frames())) - double(sh.Ms(uint64_t(owedNow > 0 ? owedNow : 0)));
  const double step = double(STREAM_CLOCK_MS) / double(STREAM_EMA_MS);
  if (sh.primed) sh.fillEma = sh.fillEma < 0 ? fill : sh.fillEma + (fill - sh.fillEma) * step;
  d->lostError = sh.lost ? -ENOLINK : 0;
}

// Brings the delivery up to now. With d->mu held.
void StreamStepLocked(StreamDev* d) {
  StreamShared& sh = *d->sh;
  std::lock_guard<std::mutex> g(sh.mu);
  if (!d->running) {
    d->lostError = sh.lost ? -ENOLINK : 0;
    return;
  }
  uint64_t due = uint64_t(ClockMonoMs() - d->anchorMs) * sh.fmt.sampleRate / 1000;
  // What the last step could not deliver (no buffer came back) is owed still.
  int64_t owedNow = int64_t(due - d->delivered);
  StreamDeliverLocked(d, sh, owedNow);
  d->delivered += uint64_t(owedNow - sh.owedFrames);
}

void StreamClockThread(StreamDev* d) {
  SoundMarkDeviceThread();
  std::unique_lock<std::mutex> lk(d->mu);
  while (!d->quit) {
    d->cv.wait_for(lk, std::chrono::milliseconds(STREAM_CLOCK_MS), [d] { return d->quit; });
    if (!d->quit) StreamStepLocked(d);
  }
}

/*=== backend ===*/

int StreamCount(bool) { return 0; }
int StreamCaps(bool, int, SoundCaps*) { return SOUND_ERR_BADDEVICE; }
int StreamOpenById(SoundDevBase**, bool, int, const SoundFormat&) { return SOUND_ERR_BADDEVICE; }

void StreamClose(SoundDevBase* base) {
  StreamDev* d = static_cast<StreamDev*>(base);
  {
    std::lock_guard<std::mutex> g(d->mu);
    d->quit = true;
  }
  d->cv.notify_all();
  d->clock.join();
  StreamShared& sh = *d->sh;
  sh.quit = true;
  sh.cv.notify_all();
  {
    // The reader sees quit within a tenth of a second, unless a name lookup holds it: then it
    // is let go, and frees the shared state itself when it ends.
    std::unique_lock<std::mutex> lk(sh.mu);
    sh.cv.wait_for(lk, std::chrono::milliseconds(STREAM_CLOSE_WAIT_MS), [&] { return sh.readerDone; });
  }
  delete d;
}

void StreamKick(SoundDevBase* d) { d->cv.notify_all(); }

int StreamSetRunning(SoundDevBase* base, bool run) {
  StreamDev* d = static_cast<StreamDev*>(base);
  {
    std::lock_guard<std::mutex> g(d->mu);
    if (run && !d->running) {
      // Started: the clock counts from this moment, as a card's capture does.
      d->anchorMs = ClockMonoMs();
      d->delivered = 0;
    }
    d->running = run;
  }
  d->cv.notify_all();
  return 0;
}

// Before a stop: what is due up to this moment goes to the buffers.
void StreamCapture(SoundDevBase* base) {
  StreamDev* d = static_cast<StreamDev*>(base);
  std::lock_guard<std::mutex> g(d->mu);
  StreamStepLocked(d);
}
int StreamStart(SoundDevBase* d) { return StreamSetRunning(d, true); }
int StreamStop(SoundDevBase* d) { return StreamSetRunning(d, false); }

int StreamLostWords(SoundDevBase* base, bool back, char* out, int size) {
  StreamShared& sh = *static_cast<StreamDev*>(base)->sh;
  std::lock_guard<std::mutex> g(sh.mu);
  if (back)
    snprintf(out, size_t(size), "stream restored after %.1f s", sh.restoredAfterS);
  else
    snprintf(out, size_t(size), "stream lost: %s", sh.why[0] ? sh.why : "no data");
  return 0;
}

int StreamTitle(SoundDevBase* base, char* out, int size, uint32_t* serial) {
  StreamShared& sh = *static_cast<StreamDev*>(base)->sh;
  std::lock_guard<std::mutex> g(sh.mu);
  snprintf(out, size_t(size), "%s", sh.title);
  *serial = sh.titleSerial;
  return 0;
}

}  // namespace

const SoundBackend SoundStreamBackend = {"stream", StreamCount, StreamCaps, StreamOpenById, StreamClose,
                                         StreamKick, StreamStart, StreamStop, nullptr, StreamCapture,
                                         StreamLostWords, StreamTitle, nullptr};

int SoundStreamOpenDev(SoundDevBase** out, const char* url, const SoundFormat& fmt) {
  StreamDev* d = new StreamDev;
  d->sh = std::make_shared<StreamShared>();
  StreamShared& sh = *d->sh;
  sh.url = url;
  sh.fmt = fmt;
  sh.frameBytes = uint32_t(fmt.channels) * fmt.bitsPerSample / 8;
  // The name the console uses: the address without what may carry a password.
  const char* host = strstr(url, "://");
  host = host ? host + 3 : url;
  const char* at = strchr(host, '@');
  const char* slash = strchr(host, '/');
  if (at && (!slash || at < slash)) host = at + 1;
  SoundCopyName(sh.name, host);
  SoundCopyName(d->name, sh.name);
  d->input = true;
  d->fmt = fmt;
  d->frameBytes = sh.frameBytes;
  d->running = false;
  // The console tells what matters in its own lines; FFmpeg's would flood it on a bad stream.
  av_log_set_level(AV_LOG_FATAL);
  std::thread(StreamReaderThread, d->sh).detach();
  d->clock = std::thread(StreamClockThread, d);
  *out = d;
  return 0;
}

void SoundStreamSetBackoffMaxMs(int ms) { streamBackoffMaxMs = ms > 0 ? ms : 10000; }
