// Event log saves off the main thread. The file is the concatenation of the text of every
// record in list order, so the text is kept in pieces: one per hour (the records from after
// one hour marker down to the next, that marker included) within a day group. A piece is known
// by the serials of its first and last record and its record count; records join a list only
// at its ends, so a piece whose three are unchanged holds the same records. The main thread
// finds the pieces through the day index, copies the records of the pieces it does not know
// (and of the piece whose level history is still filling) and hands the list of pieces to the
// worker, which formats the copies, writes the whole text and replaces the file. Once written,
// a piece's text is let go: the worker keeps the file it wrote open and reads the piece back
// from there, so the closed hours cost the logger no memory beyond their place in that file.
#include "store/eventsave.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/eventlog.h"
#include "store/journal.h"
#include "store/textfile.h"

namespace {

// Which records a piece of text stands for.
struct PieceKey {
  uint64_t firstSerial, lastSerial;
  int32_t records;
  bool operator<(const PieceKey& o) const {
    return std::tie(firstSerial, lastSerial, records) <
           std::tie(o.firstSerial, o.lastSerial, o.records);
  }
};

// The text of one piece, or where it stands in the file the worker last wrote. The worker alone
// writes and reads text and place; the main thread only holds and passes the reference.
struct Piece {
  PieceKey key;
  std::string text;      // until the piece is in a written file
  uint64_t written = 0;  // the write that placed it (WrittenFile::serial); 0 = not placed
  int64_t offset = 0, length = 0;
};
using PieceRef = std::shared_ptr<Piece>;

// Copies of the records of a piece still to be formatted, newest first.
struct PieceWork {
  PieceRef piece;
  std::vector<EventRecord> records;
  std::vector<LevelHistory> levels;  // one per hour marker among records, in their order
};

struct SaveJob {
  int logger;
  uint64_t journalSeq;  // the journal's newest event when the list was taken
  char path[LOGGER_PATH_SIZE];
  std::vector<PieceRef> pieces;  // the whole file after its first line, in order
  std::vector<PieceWork> work;   // pieces this job formats before writing
};

// The worker's queue. Made once and never freed: the thread may still wait on it at exit.
struct SaveWorker {
  std::mutex lock;
  std::condition_variable wake, done;
  std::deque<SaveJob> queue;
  bool busy = false;
  bool held = false;
  int lastResult = -1;
};

SaveWorker* Worker = nullptr;

// Worker only, per logger: the file its last successful write made, held open, so that even
// when the file is replaced from outside the bytes read back are the ones written.
struct WrittenFile {
  FileHandle* file = nullptr;
  uint64_t serial = 0;
  int64_t size = 0, changedNs = 0;  // as written: a file edited in place since is not read
};
WrittenFile Written[LOGGER_COUNT];
uint64_t WritesMade = 0;
// Set by the worker when a save could not read a piece back; the main thread's next save then
// copies every record again.
std::atomic<bool> KeepLost[LOGGER_COUNT];

// Each logger's last save written, for the main thread: SAVE_* and how many ended so far.
enum { SAVE_NONE = -1, SAVE_DONE = 0, SAVE_FAILED = 1 };
std::atomic<int> SaveOutcome[LOGGER_COUNT];
std::atomic<uint32_t> SavesEnded[LOGGER_COUNT];
// Whether the main thread has told a failure of the logger's save; the worker then keeps its
// console quiet until a save succeeds again.
std::atomic<bool> SaveFailTold[LOGGER_COUNT];

// Main thread, per logger: the pieces of the last save, by key, and each day group's pieces
// by the group's own key (a closed day is then taken whole without walking it).
std::map<PieceKey, PieceRef> KnownPiecesOf[LOGGER_COUNT];
std::map<PieceKey, std::vector<PieceRef>> KnownDaysOf[LOGGER_COUNT];

uint64_t SavesStarted = 0;
uint64_t RecordsCopied = 0;

void WorkerFormat(PieceWork* w) {
  std::string& text = w->piece->text;
  text.clear();
  size_t marker = 0;
  for (const EventRecord& r : w->records) {
    const LevelHistory* levels = nullptr;
    if (r.type == EVENT_NEW_HOUR && r.shape == EVENT_SHAPE_HOUR_MARKER)
      levels = &w->levels[marker++];
    EventLogRecordFormat(&text, &r, levels);
  }
}

std::atomic<void (*)(int, const char*)> SavedWatch{nullptr};

// The whole text of job's file, each placed piece read back from the file written last (runs
// of pieces that stand together there in one read). False when one cannot be.
struct FileText {
  std::unique_ptr<char[]> data;  // not zero-filled first: every byte is written once
  size_t size = 0;
};

bool WorkerCompose(const SaveJob& job, FileText* text) {
  const WrittenFile& last = Written[job.logger];
  bool same = last.file && FileSize(last.file) == last.size &&
              FileChangedNs(last.file) == last.changedNs;
  static const char kVersion[] = "VERSION 2.0\n";
  size_t bytes = sizeof kVersion - 1;
  for (const PieceRef& p : job.pieces) {
    if (p->written && (p->written != last.serial || !same)) return false;
    bytes += p->written ? static_cast<size_t>(p->length) : p->text.size();
  }
  text->data.reset(new (std::nothrow) char[bytes]);
  if (!text->data) return false;
  char* out = text->data.get();
  memcpy(out, kVersion, sizeof kVersion - 1);
  size_t at = sizeof kVersion - 1;
  int64_t from = 0, length = 0;  // the run of the old file still to be read
  auto readRun = [&]() {
    if (length == 0) return true;
    bool ok = FileSeek(last.file, from, FILE_SEEK_START) == from &&
              FileRead(last.file, out + at, length) == length;
    at += static_cast<size_t>(length);
    length = 0;
    return ok;
  };
  for (const PieceRef& p : job.pieces) {
    if (!p->written) {
      if (!readRun()) return false;
      memcpy(out + at, p->text.data(), p->text.size());
      at += p->text.size();
      continue;
    }
    if (length > 0 && from + length == p->offset) {
      length += p->length;
    } else {
      if (!readRun()) return false;
      from = p->offset, length = p->length;
    }
  }
  if (!readRun()) return false;
  text->size = at;
  return at == bytes;
}

// After a write of text: the new file held open in place of the old one, and every piece of
// job placed in it with its text let go. When the file cannot be opened again (or is not what
// was written) the old one stays and the pieces keep what they have.
void WorkerPlace(const SaveJob& job, const FileText& text) {
  FileHandle* f = FileOpen(job.path, FILE_READ);
  if (!f || FileSize(f) != static_cast<int64_t>(text.size)) {
    FileClose(f);
    return;
  }
  WrittenFile& w = Written[job.logger];
  FileClose(w.file);
  w = WrittenFile{f, ++WritesMade, static_cast<int64_t>(text.size), FileChangedNs(f)};
  int64_t at = 12;  // after the version line
  for (const PieceRef& p : job.pieces) {
    int64_t length = p->written ? p->length : static_cast<int64_t>(p->text.size());
    p->written = w.serial, p->offset = at, p->length = length;
    std::string().swap(p->text);
    at += length;
  }
}

// 0 written, 1 the write failed, 2 not made: a piece could not be read back (the next save
// copies every record again).
int WorkerWrite(const SaveJob& job) {
  FileText text;
  if (!WorkerCompose(job, &text)) {
    KeepLost[job.logger].store(true);
    return 2;
  }
  // The mark first: whether or not the rename below happens before a crash, the fold at the
  // next start can tell from the bytes on disk which journalled events the log holds.
  const char* data = text.data.get();
  JournalSaveMark(job.logger, job.journalSeq, text.size, JournalHash(data, text.size));
  int rc = TextFileReplace(job.path, data, text.size, SaveFailTold[job.logger].load());
  if (rc == 0) {
    JournalSaved(job.logger, job.journalSeq, job.path);
    WorkerPlace(job, text);
  }
  if (auto watch = SavedWatch.load(); rc == 0 && watch) watch(job.logger, job.path);
  SaveOutcome[job.logger].store(rc == 0 ? SAVE_DONE : SAVE_FAILED);
  SavesEnded[job.logger].fetch_add(1);
  return rc;
}

void WorkerRun(SaveWorker* w) {
  std::unique_lock<std::mutex> g(w->lock);
  for (;;) {
    w->wake.wait(g, [w] { return !w->queue.empty() && !w->held; });
    SaveJob job = std::move(w->queue.front());
    w->queue.pop_front();
    bool superseded = false;
    for (const SaveJob& later : w->queue) superseded |= strcmp(later.path, job.path) == 0;
    w->busy = true;
    g.unlock();
    // Every job's pieces are formatted (a later job may take them as known); only the newest
    // of several queued saves of one file is written.
    for (PieceWork& p : job.work) WorkerFormat(&p);
    int rc = superseded ? 0 : WorkerWrite(job);
    job = SaveJob{};  // pieces no later save keeps are freed here, off the main thread
    g.lock();
    if (!superseded) w->lastResult = rc == 2 ? 1 : rc;
    w->busy = false;
    w->done.notify_all();
  }
}

SaveWorker* WorkerGet() {
  if (!Worker) {
    Worker = new SaveWorker;
    std::thread(WorkerRun, Worker).detach();
  }
  return Worker;
}

/*=== the snapshot, on the main thread ===*/

struct SnapshotBuild {
  SaveJob* job;
  const std::map<PieceKey, PieceRef>* known;  // the logger's pieces of its last save
  std::map<PieceKey, PieceRef> pieces;  // becomes KnownPieces
  const EventRecord* liveMarker;        // its history still fills: its piece is always copied
};

// One piece, from first down to last (count records): taken as known or copied for the worker.
// Returns whether the piece may be kept for later saves.
bool PieceTake(SnapshotBuild* b, const EventRecord* first, const EventRecord* last, int32_t count,
               bool live, std::vector<PieceRef>* dayPieces) {
  PieceKey key{first->serial, last->serial, count};
  auto known = b->known->find(key);
  PieceRef piece;
  if (!live && known != b->known->end()) {
    piece = known->second;
  } else {
    piece = std::make_shared<Piece>();
    piece->key = key;
    PieceWork w;
    w.piece = piece;
    w.records.reserve(static_cast<size_t>(count));
    for (const EventRecord* r = first;; r = EventNext(r)) {
      EventRecordCopy(&w.records.emplace_back(), r);
      if (const LevelHistory* h = EventLevels(const_cast<EventRecord*>(r))) w.levels.push_back(*h);
      if (r == last) break;
    }
    RecordsCopied += static_cast<uint64_t>(count);
    b->job->work.push_back(std::move(w));
  }
  b->job->pieces.push_back(piece);
  if (dayPieces) dayPieces->push_back(piece);
  if (!live) b->pieces[key] = piece;
  return !live;
}

// A day group walked record by record and cut into hour pieces. Returns whether every piece
// may be kept (no live history among them).
bool DayWalk(SnapshotBuild* b, EventRecord* first, EventRecord* last,
             std::vector<PieceRef>* dayPieces) {
  bool keep = true;
  const EventRecord* from = first;
  int32_t count = 0;
  bool live = false;
  for (const EventRecord* r = first;; r = EventNext(r)) {
    count++;
    live |= r == b->liveMarker;
    // A piece ends with its hour's marker: the records of the hour stand above it.
    if (r->type == EVENT_NEW_HOUR || r == last) {
      keep &= PieceTake(b, from, r, count, live, dayPieces);
      from = EventNext(r);
      count = 0;
      live = false;
    }
    if (r == last) break;
  }
  return keep;
}

}  // namespace

/*=== saving ===*/

// When the last save of the logger's own file was tried, and how many events had been logged
// by then. A failed save counts too: the next try comes a minute later, not every tick.
struct SaveTry {
  bool tried;
  int64_t ms;
  uint32_t count;
};
static SaveTry SaveTried[LOGGER_COUNT];

enum { EVENTLOG_SAVE_GAP_MS = 60000 };

static const char EVENTSAVE_ERROR_TEXT[] = " --- Event LOG SAVE ERROR ---";
static const char EVENTSAVE_RESUMED_TEXT[] = " --- Event LOG Saved Again ---";

// Saves of each logger that had ended at the last look.
static uint32_t SavesSeen[LOGGER_COUNT];

// A failing save is told once, as an error event and a console line, and so is the first save
// that works again; meanwhile the journal keeps the events.
static void SaveOutcomeTell(int logger) {
  uint32_t ended = SavesEnded[logger].load();
  if (ended == SavesSeen[logger]) return;
  SavesSeen[logger] = ended;
  bool failed = SaveOutcome[logger].load() == SAVE_FAILED;
  if (failed == SaveFailTold[logger].load()) return;
  SaveFailTold[logger].store(failed);
  const char* name = Loggers[logger].logFileName;
  if (failed) {
    Printf("Event log <%s> cannot be saved: its events are kept in <%s.journal>, a save is tried "
           "each minute\n", name, name);
    EventLogFor(logger, CHANNEL_ALL, EVENTSAVE_ERROR_TEXT, EVENT_HOURFILE_ERROR);
  } else {
    Printf("Event log <%s> saved again\n", name);
    EventLogFor(logger, CHANNEL_ALL, EVENTSAVE_RESUMED_TEXT, EVENT_HOURFILE_ERROR);
  }
}

int EventLogSaveStartFor(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return -1;
  SaveTried[logger] = SaveTry{true, ClockMonoMs(), Loggers[logger].logged};
  if (!TextNameUsable(Loggers[logger].logFileName)) return -1;
  std::map<PieceKey, PieceRef>& KnownPieces = KnownPiecesOf[logger];
  std::map<PieceKey, std::vector<PieceRef>>& KnownDays = KnownDaysOf[logger];
  if (KeepLost[logger].exchange(false)) {
    KnownPieces.clear();
    KnownDays.clear();
  }
  SaveWorker* w = WorkerGet();
  SaveJob job;
  job.logger = logger;
  job.journalSeq = JournalLastSeq(logger);
  TextCopy(job.path, sizeof job.path, Loggers[logger].logFileName);
  const EventList* list = &Loggers[logger].events;
  SnapshotBuild b{&job, &KnownPieces, {}, nullptr};
  EventRecord* marker = Loggers[logger].hourMarker;
  if (EventListHolds(list, marker)) b.liveMarker = marker;
  std::map<PieceKey, std::vector<PieceRef>> days;
  int dayCount = EventListDayCount(list);
  for (int d = 0; d < dayCount; d++) {
    EventRecord* first = EventListDayFirst(list, d);
    EventRecord* last = nullptr;
    int32_t records = EventListDayRecords(list, d, &last);
    if (!first || !last) continue;
    PieceKey dayKey{first->serial, last->serial, records};
    bool mayHoldLive = b.liveMarker && b.liveMarker->time.day == first->time.day;
    auto known = KnownDays.find(dayKey);
    if (!mayHoldLive && known != KnownDays.end()) {
      for (const PieceRef& p : known->second) {
        job.pieces.push_back(p);
        b.pieces[p->key] = p;
      }
      days[dayKey] = known->second;
      continue;
    }
    std::vector<PieceRef> dayPieces;
    if (DayWalk(&b, first, last, &dayPieces)) days[dayKey] = std::move(dayPieces);
  }
  KnownPieces.swap(b.pieces);
  KnownDays.swap(days);
  SavesStarted++;
  {
    std::lock_guard<std::mutex> g(w->lock);
    w->queue.push_back(std::move(job));
  }
  w->wake.notify_one();
  // What the old maps held is dropped here: references only, the texts live on in the worker.
  return 0;
}

int EventLogSaveWait() {
  if (!Worker) return -1;
  std::unique_lock<std::mutex> g(Worker->lock);
  Worker->done.wait(g, [] { return Worker->queue.empty() && !Worker->busy; });
  return Worker->lastResult;
}

void EventLogSaveHold(bool hold) {
  SaveWorker* w = WorkerGet();
  {
    std::lock_guard<std::mutex> g(w->lock);
    w->held = hold;
  }
  w->wake.notify_one();
}

void EventLogSaveWatch(void (*fn)(int logger, const char* path)) { SavedWatch.store(fn); }

void EventLogSaveCounts(uint64_t* saves, uint64_t* recordsCopied) {
  if (saves) *saves = SavesStarted;
  if (recordsCopied) *recordsCopied = RecordsCopied;
}

int EventLogSaveStart() {
  int rc = -1;
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (LoggerRecords(i) && EventLogSaveStartFor(i) == 0) rc = 0;
  return rc;
}

int EventLogSave() {
  int rc = EventLogSaveStart();
  if (rc != 0) return rc;
  rc = EventLogSaveWait();
  bool lost = false;
  for (std::atomic<bool>& l : KeepLost) lost |= l.load();
  // A save that could not read its kept pieces back is made again from copies of every record.
  return lost ? EventLogSave() : rc;
}

int EventLogSaveIfDue() {
  int rc = -1;
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    SaveOutcomeTell(i);
    const SaveTry& t = SaveTried[i];
    // A failed save is tried again each minute whether or not anything new was logged; one
    // that could not read its kept pieces back is made again at once.
    if (t.tried && Loggers[i].logged == t.count && !SaveFailTold[i].load() && !KeepLost[i].load())
      continue;
    if (t.tried && ClockMonoMs() - t.ms < EVENTLOG_SAVE_GAP_MS && !KeepLost[i].load()) continue;
    if (EventLogSaveStartFor(i) == 0) rc = 0;
  }
  return rc;
}
