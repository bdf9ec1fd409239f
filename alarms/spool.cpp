// The spool file: "E seq body" lines for the bodies, "A seq" lines for their acknowledgements,
// appended and flushed one step at a time.
#include "alarms/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/console.h"
#include "store/textfile.h"

static int SpoolWriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Appends text and flushes it to disk. 0 done; 1 failed (the spool goes on in memory).
static int SpoolAppend(Spool* s, const std::string& text) {
  if (s->fd < 0) return 1;
  if (SpoolWriteAll(s->fd, text) != 0 || fdatasync(s->fd) != 0) {
    Printf("Webhook spool %s cannot be written (%s): events wait in memory only\n", s->path,
           strerror(errno));
    close(s->fd);
    s->fd = -1;
    return 1;
  }
  s->lines++;
  return 0;
}

// Reads the whole file; lines not ending in a line feed are left out.
static void SpoolLoad(Spool* s, int fd) {
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) all.append(buf, static_cast<size_t>(n));
  }
  std::deque<SpoolEntry> entries;
  std::set<uint64_t> acked;
  uint64_t top = 0;
  for (size_t at = 0; at < all.size();) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) break;  // torn by a crash: never acknowledged, never sent
    std::string line = all.substr(at, end - at);
    at = end + 1;
    char* rest = nullptr;
    if (line.size() < 3 || line[1] != ' ') continue;
    uint64_t seq = strtoull(line.c_str() + 2, &rest, 10);
    if (seq == 0 || rest == line.c_str() + 2) continue;
    if (seq > top) top = seq;
    if (line[0] == 'A') acked.insert(seq);
    if (line[0] == 'E' && *rest == ' ') entries.push_back({seq, std::string(rest + 1)});
  }
  for (SpoolEntry& e : entries)
    if (!acked.count(e.seq)) s->waiting.push_back(std::move(e));
  s->nextSeq = top + 1;
}

int SpoolOpen(Spool* s, const char* path) {
  s->waiting.clear();
  s->nextSeq = 1;
  s->lines = 0;
  TextCopy(s->path, sizeof s->path, path);
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    Printf("Webhook spool %s cannot be opened (%s): events wait in memory only\n", path,
           strerror(errno));
    return 1;
  }
  SpoolLoad(s, fd);
  close(fd);
  // Written anew at once: a torn line is gone before anything is appended after it.
  return SpoolCompact(s) == 0 ? 0 : 1;
}

int SpoolAddBatch(Spool* s, const std::deque<std::string>& bodies, size_t keepMax, int* dropped,
                  std::string* firstDropped) {
  std::string text;
  *dropped = 0;
  for (const std::string& body : bodies) {
    SpoolEntry e{s->nextSeq++, body};
    TextAppendF(&text, "E %" PRIu64 " %s\n", e.seq, body.c_str());
    s->waiting.push_back(std::move(e));
    s->lines++;
    while (s->waiting.size() > keepMax) {
      if ((*dropped)++ == 0) *firstDropped = s->waiting.front().body;
      TextAppendF(&text, "A %" PRIu64 "\n", s->waiting.front().seq);
      s->waiting.pop_front();
      s->lines++;
    }
  }
  if (text.empty()) return 0;
  s->lines--;  // SpoolAppend counts one line itself
  return SpoolAppend(s, text);
}

int SpoolAdd(Spool* s, const std::string& body) {
  int dropped;
  std::string none;
  return SpoolAddBatch(s, std::deque<std::string>{body}, SIZE_MAX, &dropped, &none);
}

void SpoolAckOldest(Spool* s) {
  if (s->waiting.empty()) return;
  char line[32];
  snprintf(line, sizeof line, "A %" PRIu64 "\n", s->waiting.front().seq);
  s->waiting.pop_front();
  SpoolAppend(s, line);
  if (s->fd >= 0 && (s->waiting.empty() || s->lines > SPOOL_COMPACT_LINES)) SpoolCompact(s);
}

int SpoolCompact(Spool* s) {
  std::string text;
  for (const SpoolEntry& e : s->waiting) TextAppendF(&text, "E %" PRIu64 " %s\n", e.seq, e.body.c_str());
  // The highest number stays on disk, so a restart never hands out one already used.
  if (s->waiting.empty() && s->nextSeq > 1) TextAppendF(&text, "A %" PRIu64 "\n", s->nextSeq - 1);
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
  if (TextFileReplace(s->path, text.data(), text.size()) != 0) {
    s->fd = open(s->path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    return 1;
  }
  s->fd = open(s->path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (s->fd < 0) {
    Printf("Webhook spool %s cannot be opened (%s): events wait in memory only\n", s->path,
           strerror(errno));
    return 1;
  }
  s->lines = static_cast<int>(s->waiting.size()) + (s->waiting.empty() && s->nextSeq > 1 ? 1 : 0);
  return 0;
}

void SpoolClose(Spool* s) {
  if (s->fd >= 0) close(s->fd);
  s->fd = -1;
}
