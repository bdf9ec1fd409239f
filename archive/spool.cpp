// The archive spool's file: "A <seq> <remote>\t<local>" for a copy, "D <seq>" once it is made.
#include "archive/spool.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/console.h"

namespace {

int WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += size_t(n);
  }
  return fdatasync(fd) == 0 ? 0 : 1;
}

std::string LineOf(const ArchiveCopy& c) {
  return "A " + std::to_string(c.seq) + " " + c.remote + "\t" + c.local + "\n";
}

// Writes the waiting copies alone into a new file and puts it in place of the old one.
int Rewrite(ArchiveSpool* s) {
  std::string text;
  for (const ArchiveCopy& c : s->waiting) text += LineOf(c);
  std::string tmp = s->path + ".new";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  if (WriteAll(fd, text) != 0 || rename(tmp.c_str(), s->path.c_str()) != 0) {
    close(fd);
    unlink(tmp.c_str());
    return 1;
  }
  if (s->fd >= 0) close(s->fd);
  s->fd = fd;
  lseek(fd, 0, SEEK_END);
  s->lines = int(s->waiting.size());
  return 0;
}

void Load(ArchiveSpool* s, const std::string& text) {
  std::map<uint64_t, ArchiveCopy> open;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // torn by a crash: never relied on
    std::string line = text.substr(at, end - at);
    at = end + 1;
    char* rest = nullptr;
    if (line.size() < 3 || line[1] != ' ') continue;
    uint64_t seq = strtoull(line.c_str() + 2, &rest, 10);
    if (seq >= s->nextSeq) s->nextSeq = seq + 1;
    if (line[0] == 'D') {
      open.erase(seq);
    } else if (line[0] == 'A' && *rest == ' ') {
      std::string both = rest + 1;
      size_t tab = both.find('\t');
      if (tab == std::string::npos) continue;
      open[seq] = ArchiveCopy{seq, both.substr(tab + 1), both.substr(0, tab)};
    }
  }
  for (auto& kv : open) s->waiting.push_back(kv.second);
}

}  // namespace

int ArchiveSpoolOpen(ArchiveSpool* s, const char* path) {
  s->path = path;
  std::string text;
  if (FILE* f = fopen(path, "rb")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  Load(s, text);
  if (Rewrite(s) != 0) {
    Printf("Archive spool <%s> cannot be written: the copies wait in memory only\n", path);
    return 1;
  }
  return 0;
}

int ArchiveSpoolAdd(ArchiveSpool* s, const std::string& local, const std::string& remote) {
  if (local.find_first_of("\t\n") != std::string::npos || remote.find_first_of("\t\n") != std::string::npos)
    return 2;
  ArchiveCopy c{s->nextSeq++, local, remote};
  s->waiting.push_back(c);
  s->lines++;
  if (s->fd < 0 || WriteAll(s->fd, LineOf(c)) != 0) {
    Printf("Archive spool <%s> cannot be written: <%s> waits in memory only\n", s->path.c_str(), local.c_str());
    return 1;
  }
  return 0;
}

void ArchiveSpoolDone(ArchiveSpool* s) {
  if (s->waiting.empty()) return;
  uint64_t seq = s->waiting.front().seq;
  s->waiting.pop_front();
  s->lines++;
  if (s->lines >= ARCHIVESPOOL_COMPACT_LINES && Rewrite(s) == 0) return;
  if (s->fd >= 0 && WriteAll(s->fd, "D " + std::to_string(seq) + "\n") != 0)
    Printf("Archive spool <%s> cannot be written: a copy made may be made again\n", s->path.c_str());
}

void ArchiveSpoolClose(ArchiveSpool* s) {
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
}
