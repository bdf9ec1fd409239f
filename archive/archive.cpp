// The archive's workers: one thread a logger takes the oldest copy of its spool, has rclone make
// it and checks the remote's SHA-256 against the file's, and waits longer after each failure.
#include "archive/archive.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "archive/archiveread.h"
#include "archive/rclone.h"
#include "archive/spool.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"
#include "proof/digest.h"
#include "proof/hold.h"
#include "proof/hourproof.h"
#include "proof/manifest.h"
#include "store/eventsave.h"
#include "store/hourfind.h"

namespace {

const char ARCHIVE_FAILING_TEXT[] = " --- Archive Not Reached ---";
const char ARCHIVE_RESUMED_TEXT[] = " --- Archive Reached Again ---";

struct Worker {
  int logger = 0;
  std::string remote;   // "remote:path" with the separator its files follow
  std::string station;
  ArchiveSpool spool;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::atomic<bool> cut{false};  // the stop: the rclone under way is killed
  std::thread thread;
  std::atomic<uint32_t> pending{0};
  std::atomic<int64_t> lastSuccessUtc{0};
  std::atomic<uint64_t> errors{0};
  std::atomic<int64_t> failingSinceMs{-1};  // real monotonic ms of the first failure in a row
  bool failTold = false;                    // main thread
  std::string logSha;                       // the event log's last copy spooled (save worker)
  std::string holdsSha;                     // the holds file's likewise
};

Worker* Workers[LOGGER_COUNT];
int View = -1;
int64_t RetryFirstMs = ARCHIVE_RETRY_FIRST_MS, RetryMaxMs = ARCHIVE_RETRY_MAX_MS,
        FailingTellMs = ARCHIVE_FAILING_TELL_MS;
char WorkDir[1024] = ".";

// The failures and waits are on the real clock, whatever clock the logger records by.
int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t WallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string Absolute(const std::string& path) {
  return path.empty() || path[0] == '/' ? path : std::string(WorkDir) + "/" + path;
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string Today() {
  ClockLocal now;
  ClockNowLocal(&now);
  char day[16];
  snprintf(day, sizeof day, "%04d%02d%02d", now.year, now.month, now.monthDay);
  return day;
}

// The day folder of a file whose name begins with YYYYMMDD, else today's.
std::string DayOf(const std::string& name) {
  if (name.size() < 8 || name.find_first_not_of("0123456789") < 8) return Today();
  return name.substr(0, 8);
}

/*=== adding copies (proof worker, save worker) ===*/

// Adds the copy of local under the day's folder, when it exists. Takes the worker's lock.
void Add(Worker* w, const std::string& local, const std::string& day) {
  if (access(local.c_str(), R_OK) != 0) return;
  std::lock_guard<std::mutex> g(w->lock);
  if (ArchiveSpoolAdd(&w->spool, local, w->station + "/" + day + "/" + NameOf(local)) == 2)
    Printf("Archive: <%s> has a name that cannot be spooled: not copied\n", local.c_str());
  w->pending.store(uint32_t(w->spool.waiting.size()));
  w->wake.notify_one();
}

// After the hour's proof: the hour, its sidecar, its day's manifest and signature; on a new
// day's first hour also the day before's manifest and the signature it has by now.
void AddHour(Worker* w, const std::string& hourPath) {
  std::string name = NameOf(hourPath), folder = FolderOf(hourPath), day = DayOf(name);
  char manifestName[MANIFEST_NAME_CHARS];
  bool hasManifest = ManifestNameOfHour(name.c_str(), manifestName, sizeof manifestName) == 0;
  Manifest m;
  std::string manifest = folder + manifestName;
  if (hasManifest && ManifestRead(manifest.c_str(), &m) == 0 && m.lines.size() <= 1 && m.previous[0]) {
    std::string previous = folder + m.previous;
    Add(w, previous, DayOf(m.previous));
    Add(w, previous + ".minisig", DayOf(m.previous));
  }
  Add(w, hourPath, day);
  Add(w, hourPath + ".json", day);
  Add(w, hourPath + ".loud", day);  // its loudness, for the archive view
  if (!hasManifest) return;
  Add(w, manifest, day);
  Add(w, manifest + ".minisig", day);
}

// The logger whose folders hold path, or -1.
int LoggerOfHour(const char* path) {
  std::string folder = FolderOf(path);
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!Workers[i]) continue;
    for (const char* f : Loggers[i].storagePaths) {
      std::string mine = f;
      if (!mine.empty() && mine.back() != '/') mine += '/';
      if (!mine.empty() && mine == folder) return i;
    }
  }
  return -1;
}

void OnNotice(const ViewNotice& n, void*) {
  if (n.kind != VIEW_HOUR_CLOSED || !n.path) return;
  int logger = LoggerOfHour(n.path);
  if (logger < 0) return;
  Worker* w = Workers[logger];
  std::string path = Absolute(n.path);
  // Queued behind the hour's own proof, so its sidecar and manifest line are there.
  HourProofJob([w, path] { AddHour(w, path); });
}

// Spools path into today's folder when its bytes differ from the last copy spooled (*sha).
void AddChanged(Worker* w, const char* path, std::string* sha) {
  uint8_t d[DIGEST_BYTES];
  if (DigestFile(path, d) != 0) return;
  char hex[DIGEST_HEX];
  DigestHex(d, hex);
  if (*sha == hex) return;
  *sha = hex;
  Add(w, Absolute(path), Today());
}

// An event log saved: copied when it changed, and with it the holds file when that did (the
// archive view lists a station's holds from it).
void OnLogSaved(int logger, const char* path) {
  Worker* w = logger >= 0 && logger < LOGGER_COUNT ? Workers[logger] : nullptr;
  if (!w) return;
  AddChanged(w, path, &w->logSha);
  AddChanged(w, HOLD_FILE, &w->holdsSha);
}

/*=== copying (the logger's worker) ===*/

std::string RemoteOf(const Worker* w, const std::string& rel) { return RcloneJoin(w->remote, rel); }

enum { COPY_DONE = 0, COPY_FAILED = 1, COPY_GONE = 2 };

// Copies c and checks it on the remote: its SHA-256 there, or rclone's reading of it where
// the remote keeps none, must be the file's. why: what went wrong.
int CopyOne(const Worker* w, const ArchiveCopy& c, std::string* why) {
  uint8_t sha[DIGEST_BYTES];
  if (access(c.local.c_str(), F_OK) != 0) return COPY_GONE;
  if (DigestFile(c.local.c_str(), sha) != 0) return *why = "cannot be read here", COPY_FAILED;
  char hex[DIGEST_HEX];
  DigestHex(sha, hex);
  std::string dst = RemoteOf(w, c.remote), err;
  int rc = RcloneRun({"copyto", "--checksum", "--retries", "1", c.local, dst}, nullptr, -1, &err,
                     ARCHIVE_COPY_TIMEOUT_MS, &w->cut);
  if (rc != RCLONE_OK) return *why = rc == RCLONE_NOT_STARTED ? "rclone cannot be started" : err, COPY_FAILED;
  std::string there;
  if (RcloneSha256(dst, false, &there, &err, ARCHIVE_COPY_TIMEOUT_MS, &w->cut) != 0 &&
      RcloneSha256(dst, true, &there, &err, ARCHIVE_COPY_TIMEOUT_MS, &w->cut) != 0)
    return *why = "no SHA-256 of the copy: " + err, COPY_FAILED;
  if (there != hex) return *why = "the copy's SHA-256 differs", COPY_FAILED;
  return COPY_DONE;
}

// Whether a later copy of the same file to the same place waits: only the newest is made.
bool Superseded(const ArchiveSpool& s) {
  const ArchiveCopy& c = s.waiting.front();
  for (size_t i = 1; i < s.waiting.size(); i++)
    if (s.waiting[i].local == c.local && s.waiting[i].remote == c.remote) return true;
  return false;
}

void Work(Worker* w) {
  std::unique_lock<std::mutex> g(w->lock);
  int64_t wait = 0;
  for (;;) {
    w->wake.wait(g, [w] { return w->stopping || !w->spool.waiting.empty(); });
    if (w->stopping) return;
    ArchiveCopy c = w->spool.waiting.front();
    bool skip = Superseded(w->spool);
    g.unlock();
    std::string why;
    int rc = skip ? COPY_GONE : CopyOne(w, c, &why);
    if (w->cut.load()) return;  // cut off by the stop: it stays in the spool
    if (rc == COPY_GONE && !skip) Printf("Archive: <%s> is gone from the disk: not copied\n", c.local.c_str());
    g.lock();
    if (rc != COPY_FAILED) {
      ArchiveSpoolDone(&w->spool);
      w->pending.store(uint32_t(w->spool.waiting.size()));
      if (rc == COPY_DONE) {
        w->lastSuccessUtc.store(WallSeconds());
        Printf("Archive: copied <%s>\n", c.remote.c_str());
      }
      w->failingSinceMs.store(-1);
      wait = 0;
      continue;
    }
    w->errors.fetch_add(1);
    if (w->failingSinceMs.load() < 0) {
      w->failingSinceMs.store(RealMs());
      Printf("Archive: <%s> not copied to %s (%s); tried again later\n", c.local.c_str(),
             RemoteOf(w, c.remote).c_str(), why.c_str());
    }
    wait = wait == 0 ? RetryFirstMs : std::min(wait * 2, RetryMaxMs);
    w->wake.wait_for(g, std::chrono::milliseconds(wait), [w] { return w->stopping; });
  }
}

}  // namespace

void ArchiveStationOf(int logger, char* out, size_t size) {
  // The stereo channel's name even where a NAME line gives the station another: the archive's
  // folders keep the name they were made with.
  const char* name = logger >= 0 && logger < LOGGER_COUNT ? Loggers[logger].channelNames[CHANNEL_NAME_STEREO] : "";
  LoggerStationFileName(name, logger, out, size);
}

void ArchiveTimesSet(int64_t retryFirstMs, int64_t retryMaxMs, int64_t failingTellMs) {
  RetryFirstMs = retryFirstMs;
  RetryMaxMs = retryMaxMs;
  FailingTellMs = failingTellMs;
}

int ArchiveStart() {
  ProcessGetWorkDir(WorkDir, sizeof WorkDir);
  ArchiveReadStart(WorkDir, true);  // hours that left the disk play and export from the archive
  int started = 0;
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (Workers[i] || !LoggerRecords(i) || !Loggers[i].archiveRemote[0]) continue;
    Worker* w = new Worker;
    w->logger = i;
    w->remote = Loggers[i].archiveRemote;
    char station[LOGGER_NAME_SIZE + 16];
    ArchiveStationOf(i, station, sizeof station);
    w->station = station;
    std::string spool = std::string(WorkDir) + "/archive-" + std::to_string(i) + ".spool";
    ArchiveSpoolOpen(&w->spool, spool.c_str());
    w->pending.store(uint32_t(w->spool.waiting.size()));
    try {
      w->thread = std::thread(Work, w);
    } catch (...) {
      Printf("No thread for the archive of LOGR %d: nothing is copied\n", i);
      ArchiveSpoolClose(&w->spool);
      delete w;
      continue;
    }
    Workers[i] = w;
    Printf("Archive of LOGR %d: %s (%u copies waiting)\n", i, RemoteOf(w, station).c_str(), w->pending.load());
    started++;
  }
  if (started && View < 0) {
    View = ViewRegister(OnNotice, nullptr);
    EventLogSaveWatch(OnLogSaved);
  }
  return started;
}

void ArchiveStop() {
  if (View >= 0) ViewUnregister(View);
  View = -1;
  EventLogSaveWatch(nullptr);
  ArchiveReadStop();
  HourProofDrain();  // no copy is added after its worker has gone
  for (Worker*& w : Workers) {
    if (!w) continue;
    {
      std::lock_guard<std::mutex> g(w->lock);
      w->stopping = true;
      w->cut.store(true);
      w->wake.notify_one();
    }
    w->thread.join();
    ArchiveSpoolClose(&w->spool);
    delete w;
    w = nullptr;
  }
}

void ArchiveTick() {
  ArchiveReadTick();
  for (int i = 0; i < LOGGER_COUNT; i++) {
    Worker* w = Workers[i];
    if (!w) continue;
    int64_t since = w->failingSinceMs.load();
    bool failing = since >= 0 && RealMs() - since >= FailingTellMs;
    if (failing == w->failTold) continue;
    w->failTold = failing;
    if (failing) Printf("Archive of LOGR %d: no copy made for %lld s\n", i, (long long)(FailingTellMs / 1000));
    else Printf("Archive of LOGR %d: copies made again\n", i);
    EventLogFor(i, CHANNEL_ALL, failing ? ARCHIVE_FAILING_TEXT : ARCHIVE_RESUMED_TEXT, EVENT_HOURFILE_ERROR);
  }
}

void ArchiveFiguresOf(int logger, ArchiveFigures* out) {
  *out = ArchiveFigures{};
  Worker* w = logger >= 0 && logger < LOGGER_COUNT ? Workers[logger] : nullptr;
  if (!w) return;
  out->on = true;
  out->pending = w->pending.load();
  out->lastSuccessUtc = w->lastSuccessUtc.load();
  out->errors = w->errors.load();
}

bool ArchiveDrain(int logger, int64_t limitMs) {
  Worker* w = logger >= 0 && logger < LOGGER_COUNT ? Workers[logger] : nullptr;
  int64_t end = RealMs() + limitMs;
  while (w && w->pending.load() != 0) {
    if (RealMs() >= end) return false;
    usleep(20000);
  }
  return true;
}
