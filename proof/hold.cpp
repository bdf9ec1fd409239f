// A holds file has a line per hold:
//   HOLD <id> <logger|all> <from> <to> <until day|-> <added> {reason}
// with times as YYYY-MM-DDTHH:MM:SS (local), so a line splits on blanks.
#include "proof/hold.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/console.h"
#include "store/textfile.h"

const char HOLD_FILE[] = "kestrivon.holds";

namespace {

std::string Iso(TimeStamp t) {
  std::string s = HoldTimeText(t);
  s[10] = 'T';
  return s;
}

int IsoParse(const char* text, TimeStamp* out) {
  char buf[32];
  if (strlen(text) != 19 || text[10] != 'T') return 1;
  snprintf(buf, sizeof buf, "%s", text);
  buf[10] = ' ';
  return TimeParseShown(buf, out) == 0 ? 0 : 1;
}

int HoldLineRead(const char* line, Hold* h) {
  char who[8], from[24], to[24], until[16], added[24];
  int n = 0;
  *h = Hold{};
  if (sscanf(line, "HOLD %d %7s %23s %23s %15s %23s %n", &h->id, who, from, to, until, added, &n) != 6 || n == 0)
    return 1;
  if (strcmp(who, "all") == 0) h->logger = -1;
  else if (sscanf(who, "%d", &h->logger) != 1 || h->logger < 0 || h->logger >= LOGGER_COUNT) return 1;
  TimeStamp u{};
  if (IsoParse(from, &h->from) || IsoParse(to, &h->to) || IsoParse(added, &h->added)) return 1;
  if (strcmp(until, "-") != 0) {
    char t[32];
    snprintf(t, sizeof t, "%sT00:00:00", until);
    if (IsoParse(t, &u)) return 1;
    h->untilDay = u.day;
  }
  const char* r = line + n;
  if (*r != '{') return 1;
  const char* end = strrchr(r, '}');
  if (!end) return 1;
  snprintf(h->reason, sizeof h->reason, "%.*s", int(end - r - 1), r + 1);
  return h->id > 0 && TimeLess(h->from, h->to) ? 0 : 1;
}

struct Watch {
  bool looked = false;
  struct timespec mtime{};
  off_t size = -1;
  dev_t dev = 0;  // the tool replaces the file whole: a new file within one clock tick and of
  ino_t ino = 0;  // the same size is told apart by its inode
  std::vector<Hold> holds;
};
Watch Known;

void LogHold(const Hold& h, const char* what) {
  char text[EVENT_TEXT_SIZE], span[64];
  snprintf(span, sizeof span, "%s-%s", HoldTimeText(h.from).c_str() + 5, HoldTimeText(h.to).c_str() + 11);
  // An event's text is cut at its size: the span's end goes first.
  std::string line = "Hold " + std::to_string(h.id) + " " + what + ": " + span;
  snprintf(text, sizeof text, "%s", line.c_str());
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (LoggerRecords(i) && (h.logger < 0 || h.logger == i)) EventLogFor(i, CHANNEL_ALL, text, EVENT_RESTART);
}

const Hold* FindId(const std::vector<Hold>& holds, int id) {
  for (const Hold& h : holds)
    if (h.id == id) return &h;
  return nullptr;
}

}  // namespace

std::string HoldTimeText(TimeStamp t) {
  CalendarTime c = TimeToCalendarShown(t);
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.monthDay, c.hour, c.minute, c.second);
  return buf;
}

int HoldsRead(const char* path, std::vector<Hold>* out) {
  out->clear();
  struct stat st;
  if (stat(path, &st) != 0) return errno == ENOENT ? 0 : 1;
  TextReader r{};
  if (TextReaderOpen(&r, path) != 0) return 1;
  int rc = 0;
  while (TextReaderNext(&r) >= 0) {
    if (r.line[0] == 0 || r.line[0] == '#') continue;
    Hold h;
    if (HoldLineRead(r.line, &h) != 0) {
      rc = 2;
      break;
    }
    out->push_back(h);
  }
  TextReaderClose(&r);
  return rc;
}

std::string HoldsFormat(const std::vector<Hold>& holds) {
  std::string out = "# kestrivon holds: spans kept from the purge (kestrivon-tool hold)\n";
  for (const Hold& h : holds) {
    char who[8], until[16] = "-";
    if (h.logger < 0) snprintf(who, sizeof who, "all");
    else snprintf(who, sizeof who, "%d", h.logger);
    if (h.untilDay) snprintf(until, sizeof until, "%.10s", HoldTimeText(TimeMake(h.untilDay, 0)).c_str());
    TextAppendF(&out, "HOLD %d %s %s %s %s %s {%s}\n", h.id, who, Iso(h.from).c_str(), Iso(h.to).c_str(), until,
                Iso(h.added).c_str(), h.reason);
  }
  return out;
}

int HoldsWrite(const char* path, const std::vector<Hold>& holds) {
  std::string text = HoldsFormat(holds);
  return TextFileReplace(path, text.data(), text.size()) == 0 ? 0 : 1;
}

bool HoldActive(const Hold& h, int32_t today) { return h.untilDay == 0 || today <= h.untilDay; }

const Hold* HoldCovering(const std::vector<Hold>& holds, int logger, TimeStamp from, TimeStamp to, int32_t today) {
  for (const Hold& h : holds)
    if (HoldActive(h, today) && (h.logger < 0 || h.logger == logger) && TimeLess(from, h.to) && TimeLess(h.from, to))
      return &h;
  return nullptr;
}

// The file as last read, so the next look can tell whether it changed.
static void HoldsWatchRemember(bool there, const struct stat& st) {
  Known.looked = true;
  Known.size = there ? st.st_size : -1;
  if (!there) return;
  Known.mtime = st.st_mtim;
  Known.dev = st.st_dev;
  Known.ino = st.st_ino;
}

void HoldsWatch(const char* path) {
  struct stat st;
  bool there = stat(path, &st) == 0;
  if (Known.looked && there == (Known.size >= 0) &&
      (!there || (st.st_mtim.tv_sec == Known.mtime.tv_sec && st.st_mtim.tv_nsec == Known.mtime.tv_nsec &&
                  st.st_size == Known.size && st.st_dev == Known.dev && st.st_ino == Known.ino)))
    return;
  std::vector<Hold> now;
  if (HoldsRead(path, &now) != 0) {
    // A damaged file holds what it held: nothing is released by a bad edit.
    if (!Known.looked) Printf("Holds file <%s> cannot be read whole: the holds read before stay\n", path);
    for (const Hold& h : now)
      if (!FindId(Known.holds, h.id)) Known.holds.push_back(h);
    HoldsWatchRemember(there, st);
    return;
  }
  if (Known.looked) {
    for (const Hold& h : now)
      if (!FindId(Known.holds, h.id)) LogHold(h, "added");
    for (const Hold& h : Known.holds)
      if (!FindId(now, h.id)) LogHold(h, "released");
  }
  Known.holds = now;
  HoldsWatchRemember(there, st);
}

const std::vector<Hold>& HoldsKnown() { return Known.holds; }

bool HoldsKeepHour(int logger, TimeStamp hourStart) {
  return HoldCovering(Known.holds, logger, hourStart, TimeAdd(hourStart, TimeMake(0, 3600000)), TimeNow().day) != nullptr;
}

bool HoldsKeepEvent(int logger, TimeStamp t) {
  return HoldCovering(Known.holds, logger, t, TimeAdd(t, TimeMake(0, 1)), TimeNow().day) != nullptr;
}
