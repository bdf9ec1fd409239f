// The archive view's catalogue and cache. The table of stations grows as the archive does and
// is read by every web thread under one lock; rclone runs outside it. Files come into the
// cache under a temporary name and are renamed once whole, so a reader never sees half a file.
#include "archive/view.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "archive/archiveread.h"
#include "archive/rclone.h"
#include "platform/console.h"
#include "platform/file.h"
#include "store/hourstore.h"

namespace {

struct Listed {
  int64_t size;
  std::string time;  // the remote's modification time, as rclone prints it
};

struct DayListing {
  int64_t takenMs = -1;
  std::map<std::string, Listed> files;
};

struct Station {
  std::string name;
  std::vector<std::string> days;         // oldest first
  std::string logDay, logName, logStamp;  // the event log last handed over
  std::map<std::string, DayListing> listings;
};

std::mutex Lock;
std::deque<Station> Table;  // under Lock; a station keeps its place
std::string Remote;         // "remote:path"
std::string Cache;          // the cache folder, ending in '/'

// The fetches under way, one at a time per local path.
std::mutex FetchLock;
std::condition_variable FetchDone;
std::set<std::string> Fetching;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string RemoteOf(const std::string& rel) { return RcloneJoin(Remote, rel); }

bool DayIs(const std::string& d) {
  return d.size() == 8 && d.find_first_not_of("0123456789") == std::string::npos;
}

// The lines of rclone's output, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Every station folder of the archive with its day folders (oldest first), in one listing two
// levels deep; names that do not pass are left out. 0 with *out filled.
int StationsList(std::map<std::string, std::vector<std::string>>* out) {
  std::string text, err;
  if (RcloneRun({"lsf", "--dirs-only", "-R", "--max-depth", "2", RemoteOf("")}, &text, -1, &err,
                ARCHIVEVIEW_RCLONE_MS) != RCLONE_OK) {
    Printf("Archive view: %s cannot be listed (%s)\n", Remote.c_str(), err.c_str());
    return 1;
  }
  for (std::string& line : Lines(text)) {
    if (line.empty() || line.back() != '/') continue;
    line.pop_back();
    size_t slash = line.find('/');
    std::string station = line.substr(0, slash);
    if (!ArchiveViewNameIs(station.c_str())) continue;
    std::vector<std::string>& days = (*out)[station];
    if (slash != std::string::npos && DayIs(line.substr(slash + 1))) days.push_back(line.substr(slash + 1));
  }
  for (auto& st : *out) std::sort(st.second.begin(), st.second.end());
  return 0;
}

// The files of a station's day folder with their sizes and times, taken anew when older than
// ARCHIVEVIEW_LISTING_MS. 0 with *out filled.
int DayFiles(int station, const std::string& name, const std::string& day, std::map<std::string, Listed>* out,
             bool fresh = false) {
  {
    std::lock_guard<std::mutex> g(Lock);
    if (station < 0 || size_t(station) >= Table.size()) return 1;
    auto it = Table[size_t(station)].listings.find(day);
    if (!fresh && it != Table[size_t(station)].listings.end() && it->second.takenMs >= 0 &&
        NowMs() - it->second.takenMs < ARCHIVEVIEW_LISTING_MS) {
      *out = it->second.files;
      return 0;
    }
  }
  std::string text, err;
  if (RcloneRun({"lsf", "--files-only", "--format", "pst", "--separator", "\t", RemoteOf(name + "/" + day)}, &text,
                -1, &err, ARCHIVEVIEW_RCLONE_MS) != RCLONE_OK)
    return 1;
  out->clear();
  for (const std::string& line : Lines(text)) {
    size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    std::string file = line.substr(0, a);
    if (!ArchiveViewNameIs(file.c_str())) continue;
    (*out)[file] = Listed{strtoll(line.c_str() + a + 1, nullptr, 10), line.substr(b + 1)};
  }
  std::lock_guard<std::mutex> g(Lock);
  DayListing& l = Table[size_t(station)].listings[day];
  l.takenMs = NowMs();
  l.files = *out;
  return 0;
}

bool EndsWith(const std::string& s, const char* end) {
  size_t n = strlen(end);
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// An event log among a day folder's files: none of the hours' own files, the manifests, the
// signatures or the holds. A ".dat" name is taken before another.
std::string EventLogOf(const std::map<std::string, Listed>& files) {
  std::string other;
  for (const auto& f : files) {
    const std::string& n = f.first;
    if (HourFileNameIs(n.c_str()) || EndsWith(n, ".json") || EndsWith(n, ".loud") || EndsWith(n, ".sha256") ||
        EndsWith(n, ".minisig") || EndsWith(n, ".holds") || EndsWith(n, ".part"))
      continue;
    if (EndsWith(n, ".dat")) return n;
    if (other.empty()) other = n;
  }
  return other;
}

std::string StationName(int station) {
  std::lock_guard<std::mutex> g(Lock);
  return station >= 0 && size_t(station) < Table.size() ? Table[size_t(station)].name : "";
}

// Copies the remote file rel (size bytes, -1: unknown) into the local path through a
// temporary beside it, in ranges of ARCHIVEVIEW_CHUNK_BYTES. 0 there.
int FetchInto(const std::string& rel, int64_t size, const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  if (FileMakeDirs(folder.c_str()) != 0) return 1;
  std::string tmp = path + ".part", err;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  int rc = 0;
  // Small files whole: as many bytes as the listing gave, or the copy does not count.
  int64_t got = 0;
  if (RcloneCat(RemoteOf(rel), 0, size, nullptr, fd, &got, &err, ARCHIVEVIEW_RCLONE_MS) != RCLONE_OK) rc = 1;
  if (close(fd) != 0 || (size >= 0 && got != size)) rc = 1;
  if (rc == 0 && rename(tmp.c_str(), path.c_str()) != 0) rc = 1;
  if (rc != 0) {
    unlink(tmp.c_str());
    Printf("Archive view: %s cannot be read (%s)\n", RemoteOf(rel).c_str(), err.c_str());
  }
  return rc;
}

// One fetch of path at a time: a second asker waits for the first and takes what it got.
// fetch runs only when keep says the cached file will not do.
int FetchOnce(const std::string& path, bool (*keep)(const std::string& path, void* user), void* user,
              int (*fetch)(const std::string& path, void* user)) {
  std::unique_lock<std::mutex> g(FetchLock);
  FetchDone.wait(g, [&] { return !Fetching.count(path); });
  if (keep(path, user)) return 0;
  Fetching.insert(path);
  g.unlock();
  int rc = fetch(path, user);
  g.lock();
  Fetching.erase(path);
  FetchDone.notify_all();
  return rc;
}

struct FileAsk {
  std::string rel;
  Listed listed;
  std::string stampPath;  // beside the cached file: the listing it was fetched at
};

std::string StampOf(const Listed& l) { return std::to_string(l.size) + " " + l.time; }

std::string FileText(const std::string& path) {
  FileHandle* f = FileOpen(path.c_str(), FILE_READ);
  std::string text;
  char buf[256];
  int64_t n = f ? FileRead(f, buf, sizeof buf) : 0;
  if (n > 0) text.assign(buf, size_t(n));
  FileClose(f);
  return text;
}

// A cached small file does while the archive lists it as it was when fetched.
bool SmallKeep(const std::string& path, void* user) {
  auto* a = static_cast<FileAsk*>(user);
  return FileExists(path.c_str()) && FileText(a->stampPath) == StampOf(a->listed);
}

int SmallFetch(const std::string& path, void* user) {
  auto* a = static_cast<FileAsk*>(user);
  if (FetchInto(a->rel, a->listed.size, path) != 0) return 1;
  FileHandle* f = FileOpen(a->stampPath.c_str(), FILE_CREATE);
  std::string stamp = StampOf(a->listed);
  if (f) FileWrite(f, stamp.data(), int64_t(stamp.size()));
  FileClose(f);
  return 0;
}

// The local path of the station's day file name, with what the archive lists of it: 0; 1 the
// archive lacks it or a name does not pass.
int Ask(int station, const char* day, const char* name, FileAsk* a, std::string* path) {
  std::string st = StationName(station);
  if (st.empty() || !day || !name || !DayIs(day) || !ArchiveViewNameIs(name)) return 1;
  std::map<std::string, Listed> files;
  if (DayFiles(station, st, day, &files) != 0) return 1;
  auto it = files.find(name);
  if (it == files.end() && (DayFiles(station, st, day, &files, true) != 0 || (it = files.find(name)) == files.end()))
    return 1;
  a->rel = st + "/" + day + "/" + name;
  a->listed = it->second;
  *path = Cache + a->rel;
  a->stampPath = *path + ".listed";
  return 0;
}

}  // namespace

bool ArchiveViewNameIs(const char* name) {
  size_t n = name ? strlen(name) : 0;
  if (n == 0 || n >= ARCHIVEVIEW_NAME_SIZE) return false;
  bool other = false;
  for (size_t i = 0; i < n; i++) {
    char c = name[i];
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!word && c != '.' && c != '_') return false;
    other |= word;
  }
  return other;  // "." and ".." (and any of dots and underscores alone) climb or say nothing
}

int ArchiveViewOpen(const char* remote, const char* cacheFolder) {
  std::string r = remote ? remote : "";
  bool control = std::any_of(r.begin(), r.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (r.empty() || r[0] == '-' || r.find(':') == std::string::npos || control) return 1;
  if (FileMakeDirs(cacheFolder) != 0) return 2;
  RcloneReadOnlySet();
  ArchiveReadRangedStart();
  std::lock_guard<std::mutex> g(Lock);
  Remote = r;
  Cache = cacheFolder;
  if (Cache.back() != '/') Cache += '/';
  return 0;
}

int ArchiveViewRefresh(void (*onLog)(int station, const char* path, void* user), void* user) {
  std::map<std::string, std::vector<std::string>> listed;
  if (StationsList(&listed) != 0) return -1;
  for (const auto& n : listed) {
    if (ArchiveViewStationFind(n.first.c_str()) >= 0) continue;
    std::lock_guard<std::mutex> g(Lock);
    if (Table.size() >= ARCHIVEVIEW_STATIONS_MAX) break;
    Table.push_back(Station{});
    Table.back().name = n.first;
  }
  int count = ArchiveViewStationCount();
  for (int s = 0; s < count; s++) {
    std::string name = StationName(s);
    auto found = listed.find(name);
    if (found == listed.end()) continue;  // gone from the archive: what it had stays served
    const std::vector<std::string>& days = found->second;
    {
      std::lock_guard<std::mutex> g(Lock);
      Table[size_t(s)].days = days;
    }
    // The event log goes into the day folder of each day it was saved on: the newest is the
    // one the station wrote last.
    for (size_t back = 0; back < days.size() && back < 3; back++) {
      const std::string& day = days[days.size() - 1 - back];
      std::map<std::string, Listed> files;
      if (DayFiles(s, name, day, &files, true) != 0) continue;
      std::string log = EventLogOf(files);
      if (log.empty()) continue;
      std::string stamp = day + " " + log + " " + StampOf(files[log]);
      {
        std::lock_guard<std::mutex> g(Lock);
        if (Table[size_t(s)].logStamp == stamp) break;
      }
      char path[1024];
      if (ArchiveViewFileFetch(s, day.c_str(), log.c_str(), path, sizeof path) != 0) break;
      {
        std::lock_guard<std::mutex> g(Lock);
        Table[size_t(s)].logStamp = stamp;
      }
      Printf("Archive view: %s: event log %s/%s read\n", name.c_str(), day.c_str(), log.c_str());
      if (onLog) onLog(s, path, user);
      break;
    }
  }
  return count;
}

int ArchiveViewStationCount() {
  std::lock_guard<std::mutex> g(Lock);
  return int(Table.size());
}

bool ArchiveViewStationName(int station, char* out, size_t size) {
  std::string n = StationName(station);
  if (n.empty()) return false;
  snprintf(out, size, "%s", n.c_str());
  return true;
}

int ArchiveViewStationFind(const char* name) {
  std::lock_guard<std::mutex> g(Lock);
  for (size_t i = 0; i < Table.size(); i++)
    if (name && Table[i].name == name) return int(i);
  return -1;
}

void ArchiveViewDays(int station, std::vector<std::string>* days) {
  std::lock_guard<std::mutex> g(Lock);
  days->clear();
  if (station >= 0 && size_t(station) < Table.size()) *days = Table[size_t(station)].days;
}

int ArchiveViewFileFetch(int station, const char* day, const char* name, char* out, size_t size) {
  FileAsk a;
  std::string path;
  if (Ask(station, day, name, &a, &path) != 0 || path.size() >= size) return 1;
  if (FetchOnce(path, SmallKeep, &a, SmallFetch) != 0) return 1;
  snprintf(out, size, "%s", path.c_str());
  return 0;
}

int ArchiveViewNewestWith(int station, const char* name, char* day, size_t size) {
  std::vector<std::string> days;
  ArchiveViewDays(station, &days);
  std::string st = StationName(station);
  for (size_t i = days.size(), n = 0; i-- > 0 && n < ARCHIVEVIEW_NEWEST_DAYS; n++) {
    std::map<std::string, Listed> files;
    if (DayFiles(station, st, days[i], &files) == 0 && files.count(name)) {
      snprintf(day, size, "%s", days[i].c_str());
      return 0;
    }
  }
  return 1;
}

int ArchiveViewDayLog(int station, const char* day, char* out, size_t size) {
  std::string st = StationName(station);
  std::map<std::string, Listed> files;
  if (st.empty() || !day || !DayIs(day) || DayFiles(station, st, day, &files) != 0) return 1;
  std::string log = EventLogOf(files);
  return log.empty() ? 1 : ArchiveViewFileFetch(station, day, log.c_str(), out, size);
}

int ArchiveViewHourFetch(int station, const char* name, char* out, size_t size) {
  if (!name || !HourFileNameIs(name) || !ArchiveViewNameIs(name)) return 1;
  std::string day(name, 8);
  FileAsk a;
  std::string path;
  if (Ask(station, day.c_str(), name, &a, &path) != 0 || path.size() >= size) return 1;
  // Read in ranges as the exporter reaches them, never as a file of the cache.
  if (ArchiveReadRangedAt(path.c_str(), RemoteOf(a.rel).c_str(), name) != 0) return 1;
  snprintf(out, size, "%s", path.c_str());
  return 0;
}
