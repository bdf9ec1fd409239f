// The web access as the archive view: the same page and API over the stations of an archive
// instead of the loggers of this machine. What the archive holds comes through the hooks the
// start-up sets (the archive's catalogue and cache); these are the answers that differ.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "model/timestamp.h"

struct WebReply;

// Where the view's answers come from. Each hook any web thread may call.
struct WebArchiveView {
  int (*stationCount)();
  bool (*stationName)(int station, char* out, size_t size);
  int (*stationFind)(const char* name);  // -1: none of that name
  void (*days)(int station, std::vector<std::string>* days);  // "YYYYMMDD", oldest first
  // A file of the station's day folder in the local cache: 0 with its path in out.
  int (*fileFetch)(int station, const char* day, const char* name, char* out, size_t size);
  // The newest day folder that holds name: 0 with "YYYYMMDD" in day.
  int (*newestWith)(int station, const char* name, char* day, size_t size);
  // The event log saved on day ("YYYYMMDD") in its day folder: 0 with its path in out.
  int (*dayLog)(int station, const char* day, char* out, size_t size);
};

// Makes the web access the archive view (before the server starts; the hooks stay valid for
// the process's life). Cannot fail.
void WebArchiveViewSet(const WebArchiveView* view);
// The view's hooks, or null when the web access serves this machine's loggers. Any thread.
const WebArchiveView* WebArchiveViewGet();

// The view's /api/status of station: the clock now, nothing recording, its newest event.
void WebArchiveStatus(int station, WebReply* reply);
// The view's /health (200 while the archive lists stations) and /metrics.
void WebArchiveHealth(WebReply* reply, bool metrics);
// Appends the station's days the archive holds but the event copy lacks to days (each
// "YYYYMMDD"), for /api/days. Cannot fail.
void WebArchiveDays(int station, std::vector<std::string>* days);
// The local folders of the day folders the loudness files of from..to are in, once fetched
// into the cache (at most 4, "" for none). Cannot fail.
void WebArchiveLoudFolders(int station, TimeStamp from, TimeStamp to, std::string folders[4]);
// Runs read as WebEventCopyRead does, on the station's copy when it has events of day, else
// on the event log the station saved that day (days older than its newest log keeps). Cannot
// fail.
struct WebEventView;
void WebArchiveDayRead(int station, TimeStamp day, void (*read)(const WebEventView& view, void* user), void* user);
// The station's holds file in the cache, the newest the archive has: 0 with its path; 1 none.
int WebArchiveHoldsFile(int station, char* out, size_t size);
// The day's manifest (or its signature) of station in the cache: 0 with its path; 1 none.
int WebArchiveManifestFile(int station, TimeStamp day, bool signature, char* out, size_t size);
