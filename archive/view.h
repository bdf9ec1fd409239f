// The archive view's reading of an archive: its stations, their days and files, listed through
// rclone, and the files the web answers need (event logs, hour files, loudness files, manifests,
// holds) brought into a local cache. It never writes to the archive: rclone runs with only its
// reading verbs allowed (archive/rclone.h), and every name from the listing is checked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum {
  ARCHIVEVIEW_NAME_SIZE = 65,             // a station's or a file's name, terminator included
  ARCHIVEVIEW_RCLONE_MS = 120000,         // one rclone run at most
  ARCHIVEVIEW_LISTING_MS = 30000,         // a day folder's listing is asked again after this
  ARCHIVEVIEW_STATIONS_MAX = 4096,        // stations the table takes
  ARCHIVEVIEW_NEWEST_DAYS = 31,           // day folders looked through for the newest copy of a file
};

// Whether name may be a station's or a file's name in the archive: 1-64 letters, digits, '.',
// '_' and '-', not of dots and underscores alone. Names that fail are never used. Cannot fail.
bool ArchiveViewNameIs(const char* name);
// Opens the view of the archive at remote ("remote:path", not beginning with '-') with its
// cache in cacheFolder (made when missing), makes rclone read-only for the process and starts
// the ranged reading of hours. 0; 1
// remote is malformed; 2 the cache folder cannot be made.
int ArchiveViewOpen(const char* remote, const char* cacheFolder);
// Lists the stations (new ones are added after the known ones: a station keeps its number),
// each one's day folders and its newest event log; an event log that changed is fetched into
// the cache and handed to onLog(station, its local path, user). The number of stations, or -1
// when the archive could not be listed (the table is kept). Not on a web thread.
int ArchiveViewRefresh(void (*onLog)(int station, const char* path, void* user), void* user);
// The stations known; a station's name (false when there is none of that number); the number
// of the station named name, or -1. Any thread.
int ArchiveViewStationCount();
bool ArchiveViewStationName(int station, char* out, size_t size);
int ArchiveViewStationFind(const char* name);
// The station's day folders as the last refresh listed them ("YYYYMMDD", oldest first). Any
// thread. Cannot fail.
void ArchiveViewDays(int station, std::vector<std::string>* days);
// A small file of the station's day folder (a manifest, its signature, a loudness file, the
// holds) copied into the cache as the archive has it now: 0 with its local path in out; 1 the
// archive lacks it (or the name or day is not one the archive may hold). Any thread.
int ArchiveViewFileFetch(int station, const char* day, const char* name, char* out, size_t size);
// The newest day folder of the station that holds name (by the last refresh's days), checked
// from the newest back, ARCHIVEVIEW_NEWEST_DAYS at most: 0 with the day ("YYYYMMDD") in day; 1 none. Any thread.
int ArchiveViewNewestWith(int station, const char* name, char* day, size_t size);
// The event log the station saved on day ("YYYYMMDD") as that day's folder holds it, in the
// cache: 0 with its path in out; 1 none. The days before the newest log's reach. Any thread.
int ArchiveViewDayLog(int station, const char* day, char* out, size_t size);
// The store's fallback in the view: the path of the station's hour file name ("YYYYMMDD_HH.PCM"),
// read from the archive in ranges (rclone cat --offset --count) as its reader reaches them
// (archive/archiveread.h): 0 with the path in out, else 1. Web threads.
int ArchiveViewHourFetch(int station, const char* name, char* out, size_t size);
