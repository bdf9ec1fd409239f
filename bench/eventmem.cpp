// The memory a day of events costs a running logger, against the event log file's size for
// that day: the list as the start-up load makes it, the save's keep once a save has run, the
// web server's copy, and the whole. Heap in use (mallinfo2) before and after each part, at 35
// and 100 days of the benches' day (an hour marker with its history and 60 other events an
// hour), after a first load of one day that takes the process's one-time costs. Prints one line
// per part and length; the aim is a whole within 1.5 x the file.
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_events.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "store/eventlog.h"
#include "store/eventsave.h"
#include "store/textfile.h"
#include "web/eventcopy.h"

namespace {

double HeapInUse() {
  malloc_trim(0);
  return static_cast<double>(mallinfo2().uordblks);
}

void ListClear() {
  while (EventRecord* r = EventListHead(&Loggers[0].events)) {
    EventRemove(r);
    EventRecordFree(r);
  }
}

// One length: returns 0 when every step worked.
int Measure(int days, const std::string& path) {
  LoggerInitAll();
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, path.c_str());
  bench::EventsLoad(days);
  if (EventLogSave() != 0) return 1;
  ListClear();
  LoggerInitAll();
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, path.c_str());
  double fileDay = static_cast<double>(std::filesystem::file_size(path)) / days;
  // A save of the empty list (elsewhere) lets go of what the first one kept.
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, (path + ".empty").c_str());
  if (EventLogSave() != 0) return 1;
  TextCopy(Loggers[0].logFileName, LOGGER_PATH_SIZE, path.c_str());

  double before = HeapInUse();
  if (EventLogLoad(0) != 0) return 1;
  double list = HeapInUse() - before;
  // Two saves: the second is what a running logger keeps between saves.
  if (EventLogSave() != 0 || EventLogSave() != 0) return 1;
  double save = HeapInUse() - before - list;
  if (WebEventCopyInit() != 0) return 1;
  double web = HeapInUse() - before - list - save;
  double whole = HeapInUse() - before;
  auto line = [&](const char* part, double bytes) {
    printf("%3d days  %-10s %8.3f MB/day  %5.2f x file\n", days, part, bytes / days / 1e6,
           bytes / days / fileDay);
  };
  printf("%3d days  file       %8.3f MB/day\n", days, fileDay / 1e6);
  line("list", list);
  line("save keep", save);
  line("web copy", web);
  line("whole", whole);
  WebEventCopyFree();
  ListClear();
  LoggerInitAll();
  return 0;
}

}  // namespace

int main() {
  ConsoleSetEcho(false);
  ClockSetVirtual(ClockLocal{2026, 5, 1, 0, 0, 30, 0});
  std::string pattern = (std::filesystem::temp_directory_path() / "kvmemXXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  int rc = 0;
  // The first round of saves and loads of a process leaves about 1 MB once, whatever the length
  // (35 days measured first carried it, 1.2 x): a round of one day runs first, so that the
  // figures after it are those of the days alone.
  printf("a first round of one day (the process's one-time costs):\n");
  rc |= Measure(1, pattern + "/kestrivon.dat");
  printf("then:\n");
  for (int days : {35, 100}) rc |= Measure(days, pattern + "/kestrivon.dat");
  std::filesystem::remove_all(pattern);
  if (rc) fprintf(stderr, "eventmem: a load or save failed\n");
  return rc;
}
