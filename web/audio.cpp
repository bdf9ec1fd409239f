// Audio answers: the exporter runs on an idle thread into a bounded buffer that the
// connection's thread drains, so a slow client slows only its own export, and a client gone
// stops it within one block.
#include "web/audio.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "model/logger.h"
#include "platform/process.h"
#if __has_include("store/audioexport.h")
#include "store/audioexport.h"
#define WEB_AUDIO_EXPORTER 1
#endif
#include "store/export.h"
#include "store/hourfind.h"
#include "web/archiveview.h"
#include "web/eventcopy.h"
#include "web/json.h"
#include "web/routes.h"
#include "web/server.h"
#include "web/status.h"

namespace {

void Refuse(WebReply* reply, int status, const char* why) {
  reply->status = status;
  reply->type = "application/json";
  reply->body = JsonError(why);
}

// The block's length in ms, or 0 with a 400 reply for an empty or too long one.
int64_t BlockLength(TimeStamp from, int fromPass, TimeStamp to, int toPass, WebReply* reply) {
  int64_t length = TimeSpanUtcMs(from, fromPass, to, toPass);
  if (length <= 0) return Refuse(reply, 400, "to must be later than from"), 0;
  int hours = WebAudioHoursMax();
  if (length > int64_t(hours) * TIME_MS_PER_HOUR) {
    char why[80];
    snprintf(why, sizeof why, "a block may last %d hours at most", hours);
    return Refuse(reply, 400, why), 0;
  }
  return length;
}

}  // namespace

#ifdef WEB_AUDIO_EXPORTER
namespace {

std::atomic<int> PipesLive{0};

// Once the last pipe of a burst is freed its pages go back to the system: the allocator would
// otherwise keep every thread's arena at its peak for good.
struct PipeCount {
  PipeCount() { PipesLive.fetch_add(1); }
  ~PipeCount() {
    if (PipesLive.fetch_sub(1) == 1) malloc_trim(0);
  }
};

// The bytes made ahead, mapped apart from the heap: a thread's arena would keep its top for
// good, and sixteen of them after every burst.
struct RingMemory {
  uint8_t* bytes;
  RingMemory() {
    void* m = mmap(nullptr, WEB_AUDIO_BUFFER, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bytes = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
  }
  ~RingMemory() {
    if (bytes) munmap(bytes, WEB_AUDIO_BUFFER);
  }
  RingMemory(const RingMemory&) = delete;
  RingMemory& operator=(const RingMemory&) = delete;
  uint8_t* data() { return bytes; }
  size_t size() const { return WEB_AUDIO_BUFFER; }
};

// What the export thread and the connection share; whichever lets go last frees it.
struct Pipe {
  PipeCount count;  // first, so it goes last
  std::mutex lock;
  std::condition_variable moved;
  RingMemory ring;
  size_t head = 0, used = 0;  // read position and bytes waiting
  int64_t wanted = 0;         // bytes the answer is to carry
  int64_t made = 0;           // bytes handed in so far
  bool ended = false;         // the export returned
  bool gone = false;          // the connection let go
  AudioExport plan{};
  int64_t skip = 0;
  ~Pipe() { AudioExportFree(&plan); }
};

// The ring's bytes move in at most two pieces each way, around its end.
void RingCopyIn(Pipe* p, const uint8_t* bytes, size_t n) {
  size_t size = p->ring.size(), at = (p->head + p->used) % size, first = std::min(n, size - at);
  memcpy(p->ring.data() + at, bytes, first);
  memcpy(p->ring.data(), bytes + first, n - first);
}

void RingCopyOut(Pipe* p, uint8_t* out, size_t n) {
  size_t size = p->ring.size(), first = std::min(n, size - p->head);
  memcpy(out, p->ring.data() + p->head, first);
  memcpy(out + first, p->ring.data(), n - first);
}

int PipeWrite(void* user, const uint8_t* bytes, int64_t n) {
  auto* p = static_cast<Pipe*>(user);
  std::unique_lock<std::mutex> lock(p->lock);
  while (n > 0) {
    if (p->gone || p->made >= p->wanted) return 1;  // nobody listens, or the range is full
    p->moved.wait(lock, [p] { return p->gone || p->used < p->ring.size(); });
    if (p->gone) return 1;
    int64_t room = int64_t(p->ring.size() - p->used);
    int64_t take = std::min({n, room, p->wanted - p->made});
    RingCopyIn(p, bytes, size_t(take));
    p->used += size_t(take);
    p->made += take;
    bytes += take;
    n -= take;
    p->moved.notify_all();
  }
  return 0;
}

void PipeRun(void* arg) {
  auto* held = static_cast<std::shared_ptr<Pipe>*>(arg);
  std::shared_ptr<Pipe> p = *held;
  delete held;
  AudioExportRun(&p->plan, p->skip, AudioExportSink{PipeWrite, p.get()});
  std::lock_guard<std::mutex> lock(p->lock);
  p->ended = true;
  p->moved.notify_all();
}

struct ExportStream : WebStream {
  std::shared_ptr<Pipe> pipe;
  ~ExportStream() override {
    std::lock_guard<std::mutex> lock(pipe->lock);
    pipe->gone = true;
    pipe->moved.notify_all();
  }
  int64_t Read(int64_t, uint8_t* buf, int64_t max) override {
    Pipe* p = pipe.get();
    std::unique_lock<std::mutex> lock(p->lock);
    // The exporter waits on the disk at idle priority; the connection's own time-out is the
    // library's, this only keeps a dead export from holding the thread for ever.
    if (!p->moved.wait_for(lock, std::chrono::seconds(WEB_TIMEOUT_SECONDS * 4),
                           [p] { return p->used > 0 || p->ended; }))
      return -1;
    if (p->used == 0) return size < 0 ? 0 : -1;  // ended short: the answer cannot be whole
    int64_t n = std::min<int64_t>(max, int64_t(p->used));
    RingCopyOut(p, buf, size_t(n));
    p->head = (p->head + size_t(n)) % p->ring.size();
    p->used -= size_t(n);
    p->moved.notify_all();
    return n;
  }
};

// The name the file gets when saved: the station, the block's day, start and end.
std::string FileName(int logger, TimeStamp from, TimeStamp to, const char* ext) {
  CalendarTime a = TimeToCalendarShown(from), b = TimeToCalendarShown(to);
  char station[LOGGER_NAME_SIZE], name[LOGGER_NAME_SIZE + 64];
  WebStationFileName(logger, station, sizeof station);
  snprintf(name, sizeof name, "%s_%04d%02d%02d_%02d%02d%02d-%02d%02d%02d%s", station, a.year, a.month,
           a.monthDay, a.hour, a.minute, a.second, b.hour, b.minute, b.second, ext);
  return name;
}

}  // namespace

void WebAudioAnswer(int logger, TimeStamp from, TimeStamp to, const std::string& range,
                    WebReply* reply, int fromPass, int toPass, bool download) {
  int64_t length = BlockLength(from, fromPass, to, toPass, reply);
  if (length <= 0) return;
  // Hours stored in a folder the logger no longer has: where the markers of the server's own
  // copy of the events say they went.
  struct Take {
    TimeStamp from;
    int hours;
    HourMarks marks;
  };
  auto take = std::make_unique<Take>();
  take->from = from;
  take->hours = HourMarksSpan(from, length);
  // The archive view's markers name paths of the station's own machine: never opened here.
  if (!WebArchiveViewGet())
    WebEventCopyRead(logger, [](const WebEventView& view, void* user) {
      auto* t = static_cast<Take*>(user);
      HourMarksTakeFrom(view.list, t->from, t->hours, &t->marks);
    }, take.get());
  auto pipe = std::make_shared<Pipe>();
  if (!pipe->ring.data()) return Refuse(reply, 503, "no memory for the export");
  if (AudioExportPlan(logger, from, length, &pipe->plan, &take->marks, fromPass) != AUDIOEXPORT_PLANNED)
    return Refuse(reply, 404, "no hour file holds that block");
  const AudioExport& x = pipe->plan;
  int64_t total = x.totalBytes;
  int64_t first = 0, last = total - 1;
  int ranged = total >= 0 && !range.empty() ? WebRangeParse(range, total, &first, &last) : 1;
  if (ranged == 2) {
    Refuse(reply, 416, "the range starts past the end of the block");
    reply->headers.push_back({"Content-Range", "bytes */" + std::to_string(total)});
    return;
  }
  if (ranged != 0) first = 0, last = total - 1;
  pipe->skip = first;
  pipe->wanted = total >= 0 ? last - first + 1 : INT64_MAX;
  reply->status = ranged == 0 ? 206 : 200;
  reply->type = x.contentType;
  reply->audio = true;
  reply->headers.push_back({"Accept-Ranges", total >= 0 ? "bytes" : "none"});
  std::string disposition = download ? "attachment" : "inline";
  reply->headers.push_back({"Content-Disposition", disposition + "; filename=\"" + FileName(logger, from, to, x.ext) + "\""});
  if (ranged == 0)
    reply->headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                   std::to_string(last) + "/" + std::to_string(total)});
  if (x.fromArchive) reply->headers.push_back({"X-Kestrivon-Source", "archive"});
  if (!x.gaps.empty()) {
    std::string spans;
    for (const AudioExportGap& g : x.gaps) {
      char text[96];
      AudioExportGapText(g, text, sizeof text);
      if (!spans.empty()) spans += ", ";
      spans += text;
    }
    reply->headers.push_back({"X-Missing-Spans", spans});
  }
  auto stream = std::make_shared<ExportStream>();
  stream->pipe = pipe;
  stream->size = total >= 0 ? pipe->wanted : -1;
  auto* held = new std::shared_ptr<Pipe>(pipe);
  if (ProcessThreadStartIdle(PipeRun, held) != 0) {
    delete held;
    return Refuse(reply, 503, "no thread for the export");
  }
  reply->stream = stream;
}
#else
void WebAudioAnswer(int, TimeStamp from, TimeStamp to, const std::string&, WebReply* reply,
                    int fromPass, int toPass) {
  if (BlockLength(from, fromPass, to, toPass, reply) <= 0) return;
  reply->status = 404;
  reply->body = JsonError("audio answers need the block exporter");
}
#endif

int WebRangeParse(const std::string& range, int64_t size, int64_t* first, int64_t* last) {
  if (range.compare(0, 6, "bytes=") != 0 || size <= 0) return 1;
  const char* p = range.c_str() + 6;
  auto number = [](const char** q, int64_t* out) {
    int digits = 0;
    int64_t v = 0;
    for (; **q >= '0' && **q <= '9'; (*q)++, digits++) {
      if (v > (INT64_MAX - 9) / 10) return false;
      v = v * 10 + (**q - '0');
    }
    *out = v;
    return digits > 0;
  };
  int64_t a = -1, b = -1;
  bool hasA = number(&p, &a);
  if (*p++ != '-') return 1;
  bool hasB = number(&p, &b);
  if (*p || (!hasA && !hasB)) return 1;  // a list of ranges, or junk: the whole body
  if (!hasA) {  // the last b bytes
    if (b == 0) return 2;
    *first = b >= size ? 0 : size - b;
    *last = size - 1;
    return 0;
  }
  if (hasB && b < a) return 1;
  if (a >= size) return 2;
  *first = a;
  *last = hasB && b < size ? b : size - 1;
  return 0;
}

