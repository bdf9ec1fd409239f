// Writers append under flock(2) on the trail itself: the last line is read, hashed and the new
// one written after it in one locked step, so writers in several processes keep one chain.
#include "proof/audit.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/console.h"
#include "proof/digest.h"
#include "proof/hourproof.h"
#include "store/textfile.h"

const char AUDIT_FILE[] = "kestrivon-audit.log";

namespace {

const char ZERO_PREV[] = "0000000000000000000000000000000000000000000000000000000000000000";

void Json(std::string* out, const std::string& v) {
  *out += '"';
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') *out += '\\', *out += char(c);
    else if (c < 0x20) {
      char e[8];
      snprintf(e, sizeof e, "\\u%04x", c);
      *out += e;
    } else *out += char(c);
  }
  *out += '"';
}

void Field(std::string* out, const char* name, const std::string& v) {
  if (v.empty()) return;
  *out += ", \"";
  *out += name;
  *out += "\": ";
  Json(out, v);
}

std::string TimeText(TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  char b[40];
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month, c.monthDay, c.hour, c.minute, c.second,
           c.millisecond);
  return b;
}


std::string LineOf(const AuditRecord& r, const std::string& prev) {
  std::string o = "{\"time\": ";
  Json(&o, TimeText(TimeNow()));
  Field(&o, "utc", ClockUtcText(ClockNowUtcMs()));
  Field(&o, "kind", r.kind);
  Field(&o, "user", r.user);
  Field(&o, "address", r.address);
  if (r.logger >= 0) o += ", \"logger\": " + std::to_string(r.logger);
  if (r.span) {
    Field(&o, "from", TimeText(r.from));
    Field(&o, "to", TimeText(r.to));
  }
  Field(&o, "output", r.output);
  Field(&o, "line", r.line);
  Field(&o, "old", r.oldValue);
  Field(&o, "new", r.newValue);
  Field(&o, "reason", r.reason);
  Field(&o, "prev", prev);
  o += "}";
  return o;
}

std::string HexOf(const std::string& line) {
  uint8_t d[DIGEST_BYTES];
  DigestBytes(line.data(), line.size(), d);
  char hex[DIGEST_HEX];
  DigestHex(d, hex);
  return hex;
}

// The value of "name": "…" in a line the writer above made (no escapes inside hex or times).
std::string ValueOf(const std::string& line, const char* name) {
  std::string key = std::string("\"") + name + "\": \"";
  size_t at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = line.find('"', at);
  return end == std::string::npos ? "" : line.substr(at, end - at);
}

// The last line of the open file (without its line feed); "" for an empty file.
std::string LastLine(int fd) {
  off_t size = lseek(fd, 0, SEEK_END);
  std::string tail;
  for (off_t chunk = 4096; size > 0; chunk *= 4) {
    off_t from = size > chunk ? size - chunk : 0;
    tail.resize(size_t(size - from));
    if (pread(fd, tail.data(), tail.size(), from) != ssize_t(tail.size())) return "";
    if (!tail.empty() && tail.back() == '\n') tail.pop_back();
    size_t nl = tail.rfind('\n');
    if (nl != std::string::npos) return tail.substr(nl + 1);
    if (from == 0) return tail;
  }
  return "";
}

std::vector<std::string> Lines(const char* path, bool* there) {
  std::vector<std::string> out;
  TextReader r{};
  *there = TextReaderOpen(&r, path) == 0;
  if (!*there) return out;
  while (TextReaderNext(&r) >= 0) out.emplace_back(r.line, size_t(r.length));
  TextReaderClose(&r);
  return out;
}

// Opens the trail and takes its lock; a purge may have put a new file in its place meanwhile,
// so the lock counts only on the file the path names. The descriptor, or -1.
int LockedOpen(const char* path) {
  for (int tries = 0; tries < 10; tries++) {
    int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat a, b;
    if (fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev) return fd;
    close(fd);
  }
  return -1;
}

}  // namespace

std::string AuditUserName() {
  char buf[1024];
  passwd pw{}, *got = nullptr;
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &got) == 0 && got) return got->pw_name;
  return std::to_string(getuid());
}

int AuditAppend(const char* path, const AuditRecord& r) {
  int fd = LockedOpen(path);
  if (fd < 0) {
    Printf("Audit trail <%s> cannot be opened: %s not recorded\n", path, r.kind.c_str());
    return 1;
  }
  std::string last = LastLine(fd);
  std::string line = LineOf(r, last.empty() ? ZERO_PREV : HexOf(last)) + "\n";
  bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size()) && fdatasync(fd) == 0;
  flock(fd, LOCK_UN);
  close(fd);
  if (!ok) Printf("Audit trail <%s> cannot be written: %s not recorded\n", path, r.kind.c_str());
  return ok ? 0 : 1;
}

void AuditQueue(const AuditRecord& r) {
  HourProofJob([r] { AuditAppend(AUDIT_FILE, r); });
}

int AuditPurge(const char* path, TimeStamp cutoff) {
  if (access(path, F_OK) != 0) return errno == ENOENT ? 0 : 1;
  int fd = LockedOpen(path);
  if (fd < 0) return 1;
  bool there = false;
  std::vector<std::string> lines = Lines(path, &there);
  std::string limit = TimeText(cutoff);
  // A head left by an earlier purge goes with the lines it stood for.
  size_t begin = !lines.empty() && ValueOf(lines[0], "kind") == "purged" ? 1 : 0, drop = begin;
  while (drop < lines.size() && ValueOf(lines[drop], "time") < limit) drop++;
  int rc = 0;
  if (drop > begin && drop < lines.size()) {
    std::string head = "{\"time\": \"" + TimeText(TimeNow()) + "\", \"kind\": \"purged\", \"count\": " +
                       std::to_string(drop) + ", \"through\": \"" + ValueOf(lines[drop - 1], "time") +
                       "\", \"last\": \"" + HexOf(lines[drop - 1]) + "\", \"prev\": \"" + ZERO_PREV + "\"}\n";
    std::string text = head;
    for (size_t i = drop; i < lines.size(); i++) text += lines[i] + "\n";
    rc = TextFileReplace(path, text.data(), text.size()) == 0 ? 0 : 1;
  }
  flock(fd, LOCK_UN);
  close(fd);
  return rc;
}

int AuditCheck(const char* path, std::vector<std::string>* problems) {
  bool there = false;
  std::vector<std::string> lines = Lines(path, &there);
  if (!there) return -1;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& l = lines[i];
    std::string prev = ValueOf(l, "prev");
    if (l.empty() || l.front() != '{' || l.back() != '}' || prev.size() != DIGEST_HEX - 1) {
      problems->push_back("audit trail " + std::string(path) + " line " + std::to_string(i + 1) + " is no record");
      continue;
    }
    // The first line begins the chain; after a purge, its record vouches for the line after it.
    std::string want = i == 0 ? ZERO_PREV
                       : ValueOf(lines[i - 1], "kind") == "purged" && i == 1 ? ValueOf(lines[0], "last")
                                                                            : HexOf(lines[i - 1]);
    if (prev != want)
      problems->push_back("broken audit trail " + std::string(path) + " at line " + std::to_string(i + 1));
  }
  return int(lines.size());
}
