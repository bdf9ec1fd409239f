// Hours back from the archive: whole copies fetched in the background for the ticking thread,
// and for every other reader a sparse local copy (an unnamed file) whose pages are read from
// the archive as the reader reaches them.
#include "archive/archiveread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/rclone.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/hourfind.h"

const char ARCHIVEREAD_FOLDER[] = "from the archive";

namespace {

enum {
  RANGED_KEPT = 8,  // hours whose sparse copies are kept when no reader has them
  WHOLE_KEPT = 4,   // whole hours kept in a station's folder of copies (the newest fetched)
};

std::string CacheDir;  // "<working folder>/from the archive/", set before the hooks
std::thread::id Ticking;
bool HasTicking = false;
std::atomic<bool> Stopping{false};  // the whole-hour copies under way are cut off

int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool OnTickingThread() { return HasTicking && std::this_thread::get_id() == Ticking; }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Where the hour named name is in logger's archive: "<remote>/<station>/YYYYMMDD/<name>".
std::string RemoteOfHour(int logger, const std::string& station, const std::string& name) {
  return RcloneJoin(Loggers[logger].archiveRemote, station + "/" + name.substr(0, 8) + "/" + name);
}

// What was asked of the archive: the fetches of whole hours (one at a time per path) and the
// hours it lacked a short while ago, by local path.
struct Asked {
  std::mutex lock;
  std::condition_variable done;
  std::set<std::string> running;
  std::map<std::string, int64_t> missedAt;
};
Asked Ask;

// Whether the archive lacked the hour at path a short while ago. Under Ask.lock.
bool MissedLately(const std::string& path) {
  auto missed = Ask.missedAt.find(path);
  return missed != Ask.missedAt.end() && RealMs() - missed->second < ARCHIVEREAD_MISS_AGAIN_MS;
}

void MissedNow(const std::string& path, const std::string& name, const std::string& why) {
  if (why.find("not found") != std::string::npos) Printf("Archive: <%s> is not in the archive\n", name.c_str());
  else Printf("Archive: <%s> cannot be had from the archive (%s)\n", name.c_str(), why.c_str());
  std::lock_guard<std::mutex> g(Ask.lock);
  Ask.missedAt[path] = RealMs();
}

/*=== whole hours (the ticking thread's playback) ===*/

// Makes room for one more whole hour in folder: the copies fetched longest ago beyond
// WHOLE_KEPT - 1 go (a reader that has one open keeps reading it), so playing old hours never
// fills the disk the recording may share. Cannot fail.
void WholeTrim(const std::string& folder) {
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> kept;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.is_regular_file(ec) && e.path().extension() == ".PCM") kept.push_back({e.last_write_time(ec), e.path()});
  std::sort(kept.begin(), kept.end());
  for (size_t i = 0; i + WHOLE_KEPT - 1 < kept.size(); i++) {
    std::filesystem::remove(kept[i].second, ec);
    Printf("Archive: <%s> removed from the copies of the archive\n", kept[i].second.filename().c_str());
  }
}

// Copies the hour into the cache (through a temporary beside it); the claim in Ask.running ends
// with it. 0 there.
int FetchRun(const std::string& from, const std::string& name, const std::string& path) {
  std::string tmp = path + ".part", err;
  std::error_code ec;
  std::filesystem::create_directories(FolderOf(path), ec);
  if (!ec) WholeTrim(FolderOf(path));
  int rc = ec ? RCLONE_FAILED : RcloneRun({"copyto", "--checksum", "--", from, tmp}, nullptr, -1, &err,
                                          ARCHIVEREAD_HOUR_TIMEOUT_MS, &Stopping);
  if (rc == RCLONE_OK && rename(tmp.c_str(), path.c_str()) != 0) rc = RCLONE_FAILED;
  // rclone keeps the recording's time; the trim goes by the fetch's.
  if (rc == RCLONE_OK) std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ec);
  if (rc != RCLONE_OK) unlink(tmp.c_str());
  if (rc != RCLONE_OK) MissedNow(path, name, ec ? ec.message() : err);
  else Printf("Archive: <%s> fetched from the archive\n", name.c_str());
  if (rc == RCLONE_OK) HourFindArrived();
  std::lock_guard<std::mutex> g(Ask.lock);
  Ask.running.erase(path);
  Ask.done.notify_all();
  return rc == RCLONE_OK ? 0 : 1;
}

// Starts the copy of the whole hour in the background unless one runs or the archive lacked it
// lately. Cannot fail.
void FetchStart(const std::string& from, const std::string& name, const std::string& path) {
  {
    std::lock_guard<std::mutex> g(Ask.lock);
    if (Ask.running.count(path) || MissedLately(path)) return;
    Ask.running.insert(path);
  }
  Printf("Archive: fetching <%s> from the archive; it plays once it is here\n", name.c_str());
  try {
    std::thread([from, name, path] { FetchRun(from, name, path); }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(Ask.lock);
    Ask.running.erase(path);
  }
}

/*=== ranges (every other reader) ===*/

// The sparse local copy of one archived hour: its pages read from the archive as readers reach
// them. Readers hold it (users) from their open to their close.
struct Ranged {
  std::string remote, name;
  int64_t size = 0;
  std::mutex lock;     // one read from the archive at a time; have and lastEnd under it
  int wfd = -1;        // the unnamed file, written at the pages read (made at the first open)
  std::vector<bool> have;
  int64_t lastEnd = -1;  // where the last fill ended: a reader going on gets pages ahead
  int users = 0;         // under RangedLock
  int64_t usedMs = 0;    // under RangedLock
};
std::mutex RangedLock;
std::map<std::string, Ranged*> RangedHours;

// Brings in the n bytes at offset: each run of missing pages with one ranged read.
int RangedFill(void* user, int64_t offset, int64_t n) {
  Ranged* r = static_cast<Ranged*>(user);
  std::lock_guard<std::mutex> g(r->lock);
  int64_t pages = int64_t(r->have.size());
  int64_t first = offset / ARCHIVEREAD_PAGE, last = std::min((offset + n - 1) / ARCHIVEREAD_PAGE, pages - 1);
  if (offset == r->lastEnd) last = std::min(std::max(last, first + ARCHIVEREAD_AHEAD - 1), pages - 1);
  r->lastEnd = offset + n;
  for (int64_t p = first; p <= last; p++) {
    if (r->have[size_t(p)]) continue;
    int64_t q = p;
    while (q + 1 <= last && !r->have[size_t(q + 1)]) q++;
    int64_t from = p * ARCHIVEREAD_PAGE, count = std::min((q + 1) * ARCHIVEREAD_PAGE, r->size) - from, got = 0;
    std::string err;
    int rc = lseek(r->wfd, from, SEEK_SET) == from
                 ? RcloneCat(r->remote, from, count, nullptr, r->wfd, &got, &err, ARCHIVEREAD_RANGE_TIMEOUT_MS)
                 : RCLONE_FAILED;
    if (rc != RCLONE_OK || got != count) {
      Printf("Archive: bytes %lld to %lld of <%s> cannot be read from the archive (%s)\n", (long long)from,
             (long long)(from + count), r->name.c_str(), rc == RCLONE_TIMED_OUT ? "no answer in time" : err.c_str());
      return 1;
    }
    Printf("Archive: bytes %lld to %lld of <%s> read from the archive\n", (long long)from, (long long)(from + count),
           r->name.c_str());
    for (int64_t k = p; k <= q; k++) r->have[size_t(k)] = true;
    p = q;
  }
  return 0;
}

void RangedDone(void* user) {
  std::lock_guard<std::mutex> g(RangedLock);
  Ranged* r = static_cast<Ranged*>(user);
  r->users--;
  r->usedMs = RealMs();
}

// Frees the copies beyond keep that no reader holds, the longest unused first. Under RangedLock.
void RangedTrim(size_t keep) {
  while (RangedHours.size() > keep) {
    auto oldest = RangedHours.end();
    for (auto it = RangedHours.begin(); it != RangedHours.end(); ++it)
      if (it->second->users == 0 && (oldest == RangedHours.end() || it->second->usedMs < oldest->second->usedMs))
        oldest = it;
    if (oldest == RangedHours.end()) return;
    if (oldest->second->wfd >= 0) close(oldest->second->wfd);
    delete oldest->second;
    RangedHours.erase(oldest);
  }
}

// The file layer's source for the paths the fallback gave out: a reader of its own on the
// hour's sparse copy (made at the first open). Never on the ticking thread.
int RangedOpen(const char* path, FileSource* out) {
  if (OnTickingThread()) return 1;
  std::lock_guard<std::mutex> g(RangedLock);
  auto it = RangedHours.find(path);
  if (it == RangedHours.end()) return 1;
  Ranged* r = it->second;
  // Made once, under RangedLock (never under the entry's lock, which a fill holds while it
  // waits on the archive): no fill runs before the first open, and it stays until the entry goes.
  if (r->wfd < 0) {
    std::error_code ec;
    std::filesystem::create_directories(FolderOf(path), ec);
    int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A file system without unnamed files: a named one, unlinked at once.
      std::string tmp = FolderOf(path) + ".ranges-XXXXXX";
      fd = mkostemp(tmp.data(), O_CLOEXEC);
      if (fd >= 0) unlink(tmp.c_str());
    }
    if (fd >= 0 && ftruncate(fd, r->size) != 0) close(fd), fd = -1;
    if (fd < 0) return 1;
    r->wfd = fd;
    r->have.assign(size_t((r->size + ARCHIVEREAD_PAGE - 1) / ARCHIVEREAD_PAGE), false);
  }
  // Its own descriptor, with a position of its own, on the same unnamed file.
  int fd = open(("/proc/self/fd/" + std::to_string(r->wfd)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  r->users++;
  r->usedMs = RealMs();
  *out = FileSource{fd, RangedFill, RangedDone, r};
  return 0;
}

// Makes path known as the hour at remote (its size asked of the archive once). 0 known.
int RangedKnow(const std::string& path, const std::string& remote, const std::string& name) {
  {
    std::lock_guard<std::mutex> g(RangedLock);
    if (RangedHours.count(path)) return 0;
  }
  {
    std::lock_guard<std::mutex> g(Ask.lock);
    if (MissedLately(path)) return 1;
  }
  int64_t size = 0;
  std::string err;
  if (RcloneSize(remote, &size, &err, ARCHIVEREAD_RANGE_TIMEOUT_MS) != 0) {
    MissedNow(path, name, err);
    return 1;
  }
  std::lock_guard<std::mutex> g(RangedLock);
  if (!RangedHours.count(path)) {
    Ranged* r = new Ranged;
    r->remote = remote;
    r->name = name;
    r->size = size;
    r->usedMs = RealMs();
    RangedHours[path] = r;
    RangedTrim(RANGED_KEPT);
  }
  return 0;
}

}  // namespace

void ArchiveReadStart(const char* workDir, bool ticking) {
  CacheDir = std::string(workDir && *workDir ? workDir : ".") + "/" + ARCHIVEREAD_FOLDER + "/";
  Ticking = std::this_thread::get_id();
  HasTicking = ticking;
  bool any = false;
  for (const LoggerState& l : Loggers) any |= l.archiveRemote[0] != '\0';
  if (!any) return;
  FileSourceSet(RangedOpen);
  HourFindFallbackSet(ArchiveHourFetch, CacheDir.c_str());
}

void ArchiveReadTick() {
  // The simulation's time stands still while a fetch runs, so it takes no virtual time and a
  // run is the same each time; on the real clock the tick never waits.
  if (!ClockIsVirtual()) return;
  std::unique_lock<std::mutex> g(Ask.lock);
  Ask.done.wait_for(g, std::chrono::milliseconds(ARCHIVEREAD_HOUR_TIMEOUT_MS), [] { return Ask.running.empty(); });
}

void ArchiveReadStop() {
  HourFindFallbackSet(nullptr, nullptr);
  FileSourceSet(nullptr);
  {
    // No copy thread outlives the stop.
    Stopping.store(true);
    std::unique_lock<std::mutex> g(Ask.lock);
    Ask.done.wait(g, [] { return Ask.running.empty(); });
    Stopping.store(false);
  }
  std::lock_guard<std::mutex> g(RangedLock);
  RangedTrim(0);
}

int ArchiveHourFetch(int logger, const char* name, char* out, size_t size) {
  std::string n = name ? name : "";
  if (logger < 0 || logger >= LOGGER_COUNT || !Loggers[logger].archiveRemote[0] || n.size() < 8 ||
      n.find('/') != std::string::npos || n.find_first_not_of("0123456789") < 8)
    return 1;
  char station[LOGGER_NAME_SIZE + 16];
  ArchiveStationOf(logger, station, sizeof station);
  std::string path = CacheDir + station + "/" + n;
  if (path.size() >= size) return 1;
  std::string from = RemoteOfHour(logger, station, n);
  // A whole copy already here (fetched for playback) serves every reader.
  if (access(path.c_str(), R_OK) != 0) {
    if (OnTickingThread()) {
      FetchStart(from, n, path);
      return 1;
    }
    if (RangedKnow(path, from, n) != 0) return 1;
  }
  snprintf(out, size, "%s", path.c_str());
  return 0;
}

int ArchiveReadRangedAt(const char* path, const char* remotePath, const char* name) {
  return RangedKnow(path, remotePath, name ? name : "");
}

void ArchiveReadRangedStart() {
  HasTicking = false;
  FileSourceSet(RangedOpen);
}
