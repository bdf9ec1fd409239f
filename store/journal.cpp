// The event journal. Lines, each ending in a line feed and carrying a check of its own:
//   "J SEQ DAY MS CHECK EVNT ..."     one event: its number, its exact time, its log line
//   "S SEQ BYTES HASH CHECK"          a save mark: a log of BYTES bytes and HASH is about to
//                                     replace the old one and holds every event up to SEQ
// The fold at start takes the newest mark that names the log on disk (none: the log holds no
// event of the journal) and adds the events after it. After a save the worker rewrites the
// journal with the later events only, so it stays small while the log can be saved.
#include "store/journal.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/eventlog.h"
#include "store/textfile.h"

namespace {

const char JOURNAL_SUFFIX[] = ".journal";

/*=== lines ===*/

uint32_t LineCheck(const char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  return h;
}

// head + " CHECK" + tail (tail empty or starting with a blank) + "\n".
std::string LineWithCheck(const std::string& head, const std::string& tail) {
  std::string both = head + tail;
  char check[16];
  snprintf(check, sizeof check, " %08X", LineCheck(both.data(), both.size()));
  return head + check + tail + "\n";
}

// body: the event's log line with a blank before it and no line feed.
std::string EventLine(uint64_t seq, TimeStamp time, const std::string& body) {
  char head[80];
  snprintf(head, sizeof head, "J %llu %d %d", static_cast<unsigned long long>(seq),
           static_cast<int>(time.day), static_cast<int>(time.ms));
  return LineWithCheck(head, body);
}

std::string MarkLine(uint64_t seq, size_t n, uint64_t hash) {
  char head[96];
  snprintf(head, sizeof head, "S %llu %llu %016llX", static_cast<unsigned long long>(seq),
           static_cast<unsigned long long>(n), static_cast<unsigned long long>(hash));
  return LineWithCheck(head, "");
}

struct JournalEntry {
  bool mark;
  uint64_t seq;
  int32_t day, ms;     // an event's time
  uint64_t bytes;      // a mark's log
  uint64_t hash;
  std::string event;   // an event's log line after "EVNT"
};

// One line without its line feed; false when it is torn, damaged or of no known kind.
bool LineParse(const std::string& line, JournalEntry* e) {
  // The check is the fifth field: before the log line of an event, at the end of a mark.
  if (line.size() < 2 || (line[0] != 'J' && line[0] != 'S') || line[1] != ' ') return false;
  e->mark = line[0] == 'S';
  size_t at = 0;
  for (int blanks = 5; blanks > 0; blanks--) {
    at = line.find(' ', at + 1);
    if (at == std::string::npos) {
      if (!e->mark || blanks != 1) return false;
      at = line.size();
    }
  }
  size_t checkAt = line.rfind(' ', at - 1);
  if (checkAt == std::string::npos || at - checkAt != 9) return false;
  std::string both = line.substr(0, checkAt) + line.substr(at);
  unsigned check = 0;
  if (sscanf(line.c_str() + checkAt + 1, "%8X", &check) != 1 ||
      check != LineCheck(both.data(), both.size()))
    return false;
  unsigned long long seq = 0, bytes = 0, hash = 0;
  int day = 0, ms = 0;
  if (e->mark) {
    if (sscanf(line.c_str(), "S %llu %llu %llX", &seq, &bytes, &hash) != 3) return false;
    e->bytes = bytes, e->hash = hash;
  } else {
    if (sscanf(line.c_str(), "J %llu %d %d", &seq, &day, &ms) != 3) return false;
    if (line.compare(at, 6, " EVNT ") != 0) return false;
    e->day = day, e->ms = ms;
    e->event = line.substr(at + 5);
  }
  e->seq = seq;
  return true;
}

// The whole file at path; false when it cannot be read (nothing there, a folder).
bool FileTextRead(const char* path, std::string* out) {
  out->clear();
  FileHandle* f = FileOpen(path, FILE_READ);
  if (!f) return false;
  char buf[1 << 16];
  int64_t n;
  while ((n = FileRead(f, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  FileClose(f);
  return n == 0;
}

struct JournalRead {
  std::vector<JournalEntry> entries;  // in file order
  uint64_t maxSeq = 0;
  int64_t wholeBytes = 0;  // up to the end of the last whole line
};

void JournalReadFile(const char* path, JournalRead* j) {
  std::string text;
  if (!FileTextRead(path, &text)) return;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    JournalEntry e{};
    if (LineParse(text.substr(from, nl - from), &e)) {
      if (e.seq > j->maxSeq) j->maxSeq = e.seq;
      j->entries.push_back(std::move(e));
    }
  }
  j->wholeBytes = static_cast<int64_t>(from);
}

// What the log at logPath holds of the journal: every event up to the newest mark that names
// its bytes; 0 when none does.
uint64_t LogHolds(const char* logPath, const JournalRead& j) {
  bool anyMark = false;
  for (const JournalEntry& e : j.entries) anyMark |= e.mark;
  std::string log;
  if (!anyMark || FileKindOf(logPath) != FILE_KIND_REGULAR || !FileTextRead(logPath, &log))
    return 0;
  uint64_t hash = JournalHash(log.data(), log.size());
  uint64_t holds = 0;
  for (const JournalEntry& e : j.entries)
    if (e.mark && e.bytes == log.size() && e.hash == hash) holds = e.seq;
  return holds;
}

int FoldEntries(EventList* list, EventRecord** marker, const char* logPath, const JournalRead& j) {
  uint64_t holds = LogHolds(logPath, j);
  int added = 0;
  // Newest first, as the list runs: from the end of the file.
  for (auto it = j.entries.rbegin(); it != j.entries.rend(); ++it) {
    if (it->mark || it->seq <= holds) continue;
    EventRecord* r = EventLogLineParse(it->event.c_str(), 2);
    if (!r) break;
    r->time = TimeMake(it->day, it->ms);  // to the millisecond, as it was logged
    if (LevelHistory* h = EventLevels(r)) {
      // Its history was never saved: nothing measured, rather than silence.
      LevelHistorySetNoData(h);
      if (!*marker) *marker = r;
    }
    EventListAddTail(list, r);
    added++;
  }
  return added;
}

/*=== the worker ===*/

enum JobKind { JOB_OPEN, JOB_APPEND, JOB_MARK, JOB_SAVED };

struct Job {
  int kind;
  int logger;
  uint64_t seq;      // this run's number of the event (APPEND, MARK, SAVED)
  std::string text;  // APPEND: " EVNT ..." (no line feed); OPEN: the journal's path; SAVED: the
                     // log's path
  TimeStamp time;    // APPEND: the event's
  uint64_t base;     // OPEN: the journal's own numbers are base + this run's
  int64_t whole;     // OPEN: bytes of whole lines (a torn tail beyond them is cut)
  size_t bytes;      // MARK
  uint64_t hash;     // MARK
};

struct JournalFile {
  std::string path;
  FileHandle* file = nullptr;
  bool opened = false;  // OPEN handled
  bool failing = false; // a write failed and was said
  bool dirty = false;   // written since the last flush
  uint64_t base = 0;
  uint64_t written = 0;  // this run's newest event written (not yet flushed when dirty)
  std::deque<std::pair<uint64_t, std::string>> lines;  // this run's events in the file
  std::vector<Job> held;  // events handed over before OPEN
};

// Made once and never freed: the thread may still wait on it at exit.
struct Worker {
  std::mutex lock;
  std::condition_variable wake, progress;
  std::deque<Job> queue;
  uint64_t queued = 0, done = 0;  // jobs, under lock
  JournalFile files[LOGGER_COUNT];  // the worker's alone
  std::atomic<uint64_t> kept[LOGGER_COUNT];
};

Worker* TheWorker = nullptr;

void FileFailed(JournalFile* f, const char* what) {
  if (!f->failing)
    Printf("Event journal <%s>: cannot %s; events are not kept on disk until the next save\n",
           f->path.c_str(), what);
  f->failing = true;
}

void FileWriteLine(JournalFile* f, const std::string& line) {
  if (!f->file) return;
  int64_t at = FilePos(f->file);
  if (FileWrite(f->file, line.data(), static_cast<int64_t>(line.size())) !=
      static_cast<int64_t>(line.size())) {
    // A part of the line left there would spoil the next one written after it.
    if (at >= 0 && FileTruncate(f->file, at) == 0) FileSeek(f->file, at, FILE_SEEK_START);
    FileFailed(f, "write");
    return;
  }
  f->dirty = true;
}

// Flushes what was written and tells the main thread which events are kept. An event that
// could not be written counts as kept too: the alarms must not wait for a disk that is gone.
void FileFlush(Worker* w, int logger) {
  JournalFile* f = &w->files[logger];
  if (f->dirty && FileSyncData(f->file) != 0) FileFailed(f, "flush");
  f->dirty = false;
  if (f->opened) w->kept[logger].store(f->written, std::memory_order_release);
}

void FileOpenAt(JournalFile* f, const std::string& path, int64_t whole) {
  f->path = path;
  if (!FileExists(path.c_str())) TextFileReplace(path.c_str(), "", 0, true);  // its name on disk
  f->file = FileOpen(path.c_str(), FILE_READWRITE);
  if (!f->file) return FileFailed(f, "open it");
  int64_t size = FileSize(f->file);
  if (whole >= 0 && size > whole) FileTruncate(f->file, whole);  // a torn line from a crash
  FileSeek(f->file, 0, FILE_SEEK_END);
  f->failing = false;
}

void EventWrite(JournalFile* f, const Job& job) {
  // The journal's own number continues after those of earlier runs.
  std::string line = EventLine(f->base + job.seq, job.time, job.text);
  FileWriteLine(f, line);
  f->written = job.seq;
  f->lines.emplace_back(job.seq, std::move(line));
}

void JobRun(Worker* w, Job& job) {
  JournalFile* f = &w->files[job.logger];
  switch (job.kind) {
    case JOB_OPEN:
      FileOpenAt(f, job.text, job.whole);
      f->opened = true;
      f->base = job.base;
      for (Job& h : f->held) EventWrite(f, h);
      f->held.clear();
      FileFlush(w, job.logger);
      return;
    case JOB_APPEND:
      if (!f->opened) f->held.push_back(std::move(job));
      else EventWrite(f, job);
      return;
    case JOB_MARK:
      if (!f->opened || !f->file) return;
      FileFlush(w, job.logger);
      FileWriteLine(f, MarkLine(f->base + job.seq, job.bytes, job.hash));
      FileFlush(w, job.logger);
      return;
    case JOB_SAVED: {
      if (!f->opened) return;  // this run never took the journal up: it is not ours to change
      FileFlush(w, job.logger);
      while (!f->lines.empty() && f->lines.front().first <= job.seq) f->lines.pop_front();
      std::string rest;
      for (const auto& l : f->lines) rest += l.second;
      std::string path = job.text + JOURNAL_SUFFIX;
      if (TextFileReplace(path.c_str(), rest.data(), rest.size(), f->failing) != 0) {
        FileFailed(f, "be rewritten");
        return;  // the old one and its marks still tell the fold what the log holds
      }
      FileClose(f->file);
      f->file = nullptr;
      // The log was saved under a new name: the journal follows it.
      if (path != f->path && !f->path.empty()) FileDelete(nullptr, f->path.c_str());
      FileOpenAt(f, path, -1);
      return;
    }
  }
}

void WorkerRun(Worker* w) {
  std::unique_lock<std::mutex> g(w->lock);
  for (;;) {
    w->wake.wait(g, [w] { return !w->queue.empty(); });
    std::deque<Job> jobs;
    jobs.swap(w->queue);
    g.unlock();
    bool touched[LOGGER_COUNT] = {};
    for (Job& job : jobs) {
      touched[job.logger] = true;
      JobRun(w, job);
    }
    // One flush for every event of the batch: a burst costs one disk wait.
    for (int i = 0; i < LOGGER_COUNT; i++)
      if (touched[i]) FileFlush(w, i);
    g.lock();
    w->done += jobs.size();
    w->progress.notify_all();
  }
}

Worker* WorkerGet() {
  if (!TheWorker) {
    TheWorker = new Worker;
    for (auto& k : TheWorker->kept) k.store(0);
    std::thread(WorkerRun, TheWorker).detach();
  }
  return TheWorker;
}

// Hands a job over; its ticket, for JobWait.
uint64_t JobQueue(Job&& job) {
  Worker* w = WorkerGet();
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> g(w->lock);
    w->queue.push_back(std::move(job));
    ticket = ++w->queued;
  }
  w->wake.notify_one();
  return ticket;
}

void JobWait(uint64_t ticket) {
  Worker* w = WorkerGet();
  std::unique_lock<std::mutex> g(w->lock);
  w->progress.wait(g, [w, ticket] { return w->done >= ticket; });
}

uint64_t JobsQueued() {
  Worker* w = WorkerGet();
  std::lock_guard<std::mutex> g(w->lock);
  return w->queued;
}

/*=== the main thread's side ===*/

// An event logged and not yet told as kept: a copy, since the list may lose the record first.
struct Waiting {
  uint64_t seq;
  EventHourMarker copy;
};

std::atomic<bool> Started{false};  // read by the save worker too
uint64_t LastSeq[LOGGER_COUNT];
std::deque<Waiting> WaitingOf[LOGGER_COUNT];

bool JournalKeep(int logger, const EventRecord* r) {
  if (!LoggerRecords(logger) || !TextNameUsable(Loggers[logger].logFileName)) return false;
  WaitingOf[logger].emplace_back();
  Waiting& w = WaitingOf[logger].back();
  w.seq = ++LastSeq[logger];
  EventRecordCopy(&w.copy, r);
  w.copy.next = w.copy.prev = nullptr;
  w.copy.owner = nullptr;
  if (const LevelHistory* h = EventLevels(const_cast<EventRecord*>(r))) w.copy.levels = *h;
  Job job{};
  job.kind = JOB_APPEND;
  job.logger = logger;
  job.seq = w.seq;
  job.time = r->time;
  job.text = " ";
  EventLogLineFormat(&job.text, r);
  job.text.pop_back();  // its line feed: the check comes before
  JobQueue(std::move(job));
  return true;
}

void Release(int logger, uint64_t upTo) {
  std::deque<Waiting>& q = WaitingOf[logger];
  while (!q.empty() && q.front().seq <= upTo) {
    // Told from a copy taken off the queue first: a view may log an event in turn.
    Waiting w = std::move(q.front());
    q.pop_front();
    ViewNotify(VIEW_EVENT_KEPT, logger, &w.copy);
  }
}

}  // namespace

uint64_t JournalHash(const char* data, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

void JournalStart() {
  WorkerGet();
  Started = true;
  EventKeeperSet(JournalKeep);
}

int JournalFoldFile(EventList* list, EventRecord** marker, const char* logPath,
                    const char* journalPath) {
  JournalRead j;
  JournalReadFile(journalPath, &j);
  return FoldEntries(list, marker, logPath, j);
}

int JournalFold(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT || !TextNameUsable(Loggers[logger].logFileName))
    return -1;
  const char* logPath = Loggers[logger].logFileName;
  std::string path = std::string(logPath) + JOURNAL_SUFFIX;
  JournalRead j;
  JournalReadFile(path.c_str(), &j);
  int added = FoldEntries(&Loggers[logger].events, &Loggers[logger].hourMarker, logPath, j);
  if (added > 0)
    Printf("Event journal <%s>: %d events the log did not hold are back\n", path.c_str(), added);
  Job job{};
  job.kind = JOB_OPEN;
  job.logger = logger;
  job.text = path;
  // This run's numbers follow every number the file holds, so its marks never name old events.
  job.base = j.maxSeq;
  job.whole = j.wholeBytes;
  JobQueue(std::move(job));
  return added;
}

void JournalTick() {
  if (!Started) return;
  if (ClockIsVirtual()) JobWait(JobsQueued());
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (!WaitingOf[i].empty()) Release(i, TheWorker->kept[i].load(std::memory_order_acquire));
}

void JournalFlush() {
  if (!Started) return;
  JobWait(JobsQueued());
  for (int i = 0; i < LOGGER_COUNT; i++) Release(i, UINT64_MAX);
}

bool JournalWaits(int logger, uint64_t serial) {
  if (logger < 0 || logger >= LOGGER_COUNT) return false;
  for (const Waiting& w : WaitingOf[logger])
    if (w.copy.serial == serial) return true;
  return false;
}

bool JournalAnyWaiting(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT && !WaitingOf[logger].empty();
}

uint64_t JournalLastSeq(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT ? LastSeq[logger] : 0;
}

void JournalStop() {
  if (!Started) return;
  JournalFlush();
  EventKeeperSet(nullptr);
  Worker* w = TheWorker;
  {
    std::lock_guard<std::mutex> g(w->lock);
    for (int i = 0; i < LOGGER_COUNT; i++) {
      FileClose(w->files[i].file);
      w->files[i] = JournalFile{};
      w->kept[i].store(0);
    }
  }
  for (uint64_t& seq : LastSeq) seq = 0;
  Started = false;
}

void JournalSaveMark(int logger, uint64_t seq, size_t n, uint64_t hash) {
  if (!Started || logger < 0 || logger >= LOGGER_COUNT) return;
  Job job{};
  job.kind = JOB_MARK;
  job.logger = logger;
  job.seq = seq;
  job.bytes = n;
  job.hash = hash;
  JobWait(JobQueue(std::move(job)));
}

void JournalSaved(int logger, uint64_t seq, const char* logPath) {
  if (!Started || logger < 0 || logger >= LOGGER_COUNT || !logPath) return;
  Job job{};
  job.kind = JOB_SAVED;
  job.logger = logger;
  job.seq = seq;
  job.text = logPath;
  JobQueue(std::move(job));
}
