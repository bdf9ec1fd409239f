// The hour-file store of each recording logger: at each new clock hour, choose the storage
// folder, open the hour file under the running record stream, delete expired files; and
// report free space.
#pragma once
#include <cstdint>

#include "model/timestamp.h"

enum {
  HOURSTORE_KB_PER_HOUR_ROTATE = 28125,  // 64 kbit/s, the rotation's fixed report figure
  HOURSTORE_PAD_AFTER_MS = 2000,         // a file opened later than this into the hour is padded
  HOURSTORE_CHECK_MS = 5000,             // how often an hour without a file retries, and the
                                         // open file is checked against its path
};

// Builds "YYYYMMDD_HH.PCM" for the clock hour holding t into out (size >= 17); pass 2 (the
// second pass of a local hour the zone repeats when its clock goes back) gives
// "YYYYMMDD_HHb.PCM", which sorts after the first pass's name and before the next hour's.
// Cannot fail.
void HourFileNameOf(TimeStamp t, char* out, int size, int pass = 1);
// True when the last part of path is an hour file's name, "YYYYMMDD_HH.PCM" or
// "YYYYMMDD_HHb.PCM", or the other name "...-N.PCM" of an hour beside a read-only file (any
// letter case).
bool HourFileNameIs(const char* path);
// The local start of the hour an hour file's name stands for, and its pass (1, or 2 for the
// "b" file of a repeated hour); either output may be null. 0, or 1 for no hour file's name (or,
// with start asked for, one whose date or hour is out of range).
int HourFileNameParse(const char* path, TimeStamp* start, int* pass);

// Whether a storage-folder entry takes part: its text begins with a printable character
// (bytes above 127 do not). An empty entry takes part nowhere: it would name the working
// folder. Cannot fail.
bool StorageFolderTakesPart(const char* folder);

// Rotates a recording logger to the hour file of t in pass (2: the "b" file of a repeated
// hour's second pass): folder choice, close or restart of the record stream, open, padding,
// then the purge of its folders. Failures become error events in its list. Does nothing for a
// logger that does not record.
void HourRotateLogger(int logger, TimeStamp t, int pass = 1);
// HourRotateLogger for every recording logger (the recording format checked first), then the
// event trim. Failures become error events.
void HourRotate(TimeStamp t, int pass = 1);

// Deletes expired hour files in a recording logger's storage folders. Cannot fail (a folder
// that cannot be listed is skipped, a file that cannot be deleted stays).
void StoragePurgeLogger(int logger);
// StoragePurgeLogger for every recording logger. Cannot fail.
void StoragePurge();

// What the purge is showing, sent with VIEW_PURGE: a folder begun, a file checked or deleted,
// the line blanked after a folder, the end of a purge. name and folder are valid during the
// notice only (null where the step has none).
enum { PURGE_SHOW_START, PURGE_SHOW_CHECK, PURGE_SHOW_DELETE, PURGE_SHOW_BLANK, PURGE_SHOW_END };
struct PurgeShown {
  int step;  // PURGE_SHOW_*
  const char* name;
  const char* folder;
};
// The purge's last step. Never null.
const PurgeShown* PurgeShownGet();

// Deletes the *.PCM files of folder whose names sort at or before the hour-file name of cutoff
// (on the file layer's deleting thread: FileDeleteFlush waits for it), except the hours a hold
// keeps for logger (none with logger -1; a console line says what was kept), and the manifests of
// days before the cutoff's that no hour file is left of; the loudness files (*.PCM.loud) go and
// stay with their hours. Returns the number of hour and loudness files handed over for deletion.
int PurgeFolder(TimeStamp cutoff, const char* folder, int logger = -1);

// Writes the free-space report of a logger's folders (index limited to 0-7) to the console.
void DiskStatusPrint(int logger);

// Every few seconds (HOURSTORE_CHECK_MS) for the logger: checks that its open hour file is
// still the file at its path (if not, an error event, and the hour is opened again), and
// while its hour has no file, asks the folders again; the first that can take it gets the file,
// padded to the moment, with an event that recording resumed. Run by the tick; cannot fail.
void HourStoreCheck(int logger);

// The hour marker's text for the hour file at path into out (EVENT_TEXT_SIZE bytes): the file
// name whole, a long folder shortened in its middle. Cannot fail.
void HourMarkerTextOf(const char* path, char* out);
// The marker's text of a recording logger's hour holding t, after its rotation: its file's, or
// when the hour has no file, "YYYYMMDD_HH.PCM NOT STORED", which names no file (the marker
// follows the file should the hour get one). Cannot fail.
void HourMarkerTextFor(int logger, TimeStamp t, char* out);

// Why nothing of the recording logger's hour is being stored now (no folder can take its file,
// the file cannot be made, its writes fail), as one line for the views; "" while storing.
// Never null. Cannot fail.
const char* HourStoreNotStoredWhy(int logger);

// Logs the hour-file write error event and console line once per hour file when the record
// stream has failed to write into a recording logger's current file. Run by the tick; cannot
// fail.
void HourStoreWriteCheck();

// Free kilobytes of folder's volume (unsigned 32-bit, as the reports count them) and free
// bytes in full. 0 on success, 1 when the volume query fails (outputs unchanged). freeBytes
// may be null.
int HourStoreFreeKBytes(const char* folder, uint32_t* freeKBytes, uint64_t* freeBytes);
// The moment the hour file of logger's newest hour marker was last written (on the real clock;
// {0,0} when it cannot be told: no marker or file, a shortened name, the virtual clock): where a
// recording that ended without its stop ended. Cannot fail.
TimeStamp HourStoreLastWritten(int logger);
// Hours of recording that freeKBytes on folder's volume hold with every logger counted whose
// current hour file is on that volume (at least one logger's hour); -1 while the size of an
// hour is unknown. Main thread. Cannot fail.
int32_t HourStoreHoursLeft(const char* folder, uint32_t freeKBytes);
