// The archive view: the catalogue of the archive (archive/view.h) feeds the web access's station
// copies and answers (web/archiveview.h). The main thread only waits for the stop; a thread of
// its own lists the archive again now and then and hands each changed event log over.
#include "app/archiveview.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "archive/archiveread.h"
#include "archive/view.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/msgqueue.h"
#include "platform/process.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/hourfind.h"
#include "web/archiveview.h"
#include "web/eventcopy.h"
#include "web/server.h"

namespace {

const char ARCHIVEVIEW_CACHE[] = "archive view";
const int64_t REFRESH_MS = 60000;  // the archive is listed again this often

std::mutex StopLock;
std::condition_variable StopWake;
bool Stopping = false;

// A station's archived event log, read into a list of its own and handed to the web's copy.
void OnLog(int station, const char* path, void*) {
  auto list = std::make_unique<EventList>();
  EventListInit(list.get());
  EventRecord* marker = nullptr;
  if (EventLogLoadList(list.get(), &marker, path) != 0) return;
  char names[4][32] = {};  // what a logger without channel lines names them: the station alone
  ArchiveViewStationName(station, names[CHANNEL_NAME_STEREO], sizeof names[CHANNEL_NAME_STEREO]);
  WebEventCopyStationSet(station, list.get(), names);
}

void Refresher(int64_t periodMs) {
  std::unique_lock<std::mutex> g(StopLock);
  while (!StopWake.wait_for(g, std::chrono::milliseconds(periodMs), [] { return Stopping; })) {
    g.unlock();
    ArchiveViewRefresh(OnLog, nullptr);
    g.lock();
  }
}

const WebArchiveView VIEW_HOOKS = {
    ArchiveViewStationCount, ArchiveViewStationName, ArchiveViewStationFind,
    ArchiveViewDays,         ArchiveViewFileFetch,   ArchiveViewNewestWith,
    ArchiveViewDayLog,
};

}  // namespace

int ArchiveViewRun(const char* remote, const char* http, const char* config) {
  ConfigSettingsInit();
  if (config && ConfigLoadFrom(config) != 0) {
    fprintf(stderr, "kestrivon: cannot read the configuration %s\n", config);
    return 2;
  }
  // Only the web settings of the file count: no folder or log of this machine is ever read.
  for (LoggerState& l : Loggers) {
    for (auto& p : l.storagePaths) p[0] = '\0';
    l.logFileName[0] = l.archiveRemote[0] = '\0';
  }
  if (ArchiveViewOpen(remote, ARCHIVEVIEW_CACHE) != 0) {
    fprintf(stderr, "kestrivon: bad --archive-view value (REMOTE:PATH of rclone), or no cache folder: %s\n",
            remote);
    return 2;
  }
  ConsoleSetEcho(true);
  ProcessCatchStopSignals();
  WebArchiveViewSet(&VIEW_HOOKS);
  HourFindFallbackSet(ArchiveViewHourFetch, ARCHIVEVIEW_CACHE);
  int stations = ArchiveViewRefresh(OnLog, nullptr);
  if (stations < 0) Printf("Archive view: %s cannot be listed now; tried again in a minute\n", remote);
  else Printf("Archive view: %s, %d stations\n", remote, stations);
  WebSettings web;
  if (WebSettingsFrom(http, &web) != 0) return 2;
  if (web.port == 0 && !http) web.port = 8750;
  if (WebServerKeep(web, ClockMonoMs()) == 1) return 2;
  int64_t period = REFRESH_MS;
  if (const char* p = getenv("KESTRIVON_TEST_ARCHIVE_VIEW_REFRESH_MS")) period = atoll(p) > 0 ? atoll(p) : period;
  std::thread refresher;
  try {
    refresher = std::thread(Refresher, period);
  } catch (...) {
    Printf("Archive view: no thread to list the archive again; what it held at the start is served\n");
  }
  for (;;) {
    Msg* m = MsgWait(1000);
    WebServerTick(ClockMonoMs());
    if (!m) continue;
    bool quit = m->type == MSG_QUIT;
    MsgDelete(m);
    if (quit) break;
  }
  WebServerStop();
  ArchiveReadStop();  // the ranged copies of hours go with the last reader
  {
    std::lock_guard<std::mutex> g(StopLock);
    Stopping = true;
  }
  StopWake.notify_all();
  if (refresher.joinable()) refresher.join();
  WebEventCopyStationsFree();
  Printf("Archive view stopped\n");
  fflush(stderr);
  return 0;
}
