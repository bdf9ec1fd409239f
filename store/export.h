// Taking material out: the event log as tab-separated text and the marked audio block as a
// file, copied by a worker thread while recording goes on, with the progress its views show.
// The command-line tool runs the same writers without the window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/timestamp.h"
#include "store/audioexport.h"

enum {
  EXPORT_PATH_SIZE = 256,           // the requesters' path buffers, terminator included
  EXPORT_WRITE_WINDOW = 1 << 19,    // bytes of an output left to the page cache before writeback
  EXPORT_COPY_HOURS = 26,           // hour files a block may span
};

// Results of AudioBlockCopy.
enum {
  AUDIOCOPY_DONE = 0,        // the whole block is written
  AUDIOCOPY_CANCELLED = 1,   // stopped by the operator; what was copied stays, and plays
  AUDIOCOPY_NO_AUDIO = 2,    // no hour file holds any of the block: nothing written
  AUDIOCOPY_OUTPUT = 3,      // the output cannot be created, or is a folder or special file
  AUDIOCOPY_WRITE = 4,       // a write failed (disk full): no file left under the name
  AUDIOCOPY_EMPTY = 5,       // the block's end is not later than its start: nothing written
  AUDIOCOPY_PARTIAL = 6,     // written whole, with silence for spans no hour file holds
};

/*=== the window's exports ===*/

// Asks for a file name and writes the shown logger's events as tab-separated text: the text is
// made at once, the file written on an idle worker. Cannot fail (a failure is reported on the
// console).
void SaveLogData();
// Starts the copy of the block between BlockStart and BlockEnd. 0 when it does nothing.
int SaveAudioBlock();
// The copy thread's state as the tick watches it: bit 0 of running is set while a copy runs;
// bit 2 of finished asks the main thread to close the progress window.
uint32_t AudioCopyRunning();
uint32_t SaveProgressFinished();
// Bit 0 set while the file of a Save Log Data is being written.
uint32_t ExportLogRunning();
// Waits until a running copy and a log being written have ended, their files in place
// (shutdown). Cannot fail.
void AudioCopyWait();
// The progress a save shows, for its views (VIEW_PROGRESS tells when it opens and closes):
// done of total (bytes or days; a total of 0 counts done in thousandths), and which opening.
struct SaveProgressShown {
  bool open;
  uint32_t opened;
  int64_t total;
  int64_t done;
};
SaveProgressShown SaveProgressGet();
// The operator asks the save being shown to stop (it keeps its part). Nothing while none is
// shown. Cannot fail.
void SaveProgressCancel();
// Ends showing progress if it is shown (clears finished; VIEW_PROGRESS). Cannot fail.
void ProgressClose();

/*=== the writers (window and tool) ===*/

// Writes logger's events that share a bit with filter as tab-separated text to path (under a
// temporary name, renamed when complete). 0 written; 1 the file cannot be created, or path is a
// folder or special file (nothing written); 2 a write failed (no file left under the name);
// 3 cancelled (the events up to then); 4 path is one of the logger's own files
// (ExportTargetProtected): nothing written.
int ExportLogWrite(int logger, uint8_t filter, const char* path);
// The log text of ExportLogWrite appended to *text. 0; 1 no such logger; 3 cancelled.
int ExportLogFormat(int logger, uint8_t filter, std::string* text);
// Writes text to path as ExportLogWrite does. 0, 1 or 2 as there.
int ExportTextWrite(const char* path, const std::string& text);
// The same text for any list with the four channel names (left, right, stereo, external),
// appended to *text; step, when not null, runs after each record and stops it with false.
// fileTimes: lengths from the times as the event log file keeps them (whole seconds), so the
// text is that of export-log on the saved file. 0; 3 stopped.
struct EventList;
struct EventRecord;
int ExportLogFormatList(const EventList* list, const char (*channelNames)[32], uint8_t filter,
                        std::string* text, bool (*step)(const EventRecord* e, void* user),
                        void* user, bool fileTimes);
// The same text from rows of any store, newest first: next fills *row and returns 1, 0 at the
// end, or -1 to stop (3 then). row->text stays valid until the next call.
struct ExportLogRow {
  TimeStamp time;
  uint8_t channels;
  uint16_t code;     // the packed code word
  const char* text;
};
int ExportLogFormatRows(int (*next)(void* user, ExportLogRow* row), void* user,
                        const char (*channelNames)[32], uint8_t filter, std::string* text,
                        bool fileTimes);
// The text export-log and the web's log download make, the same bytes: the list's events with
// the lengths of the saved event log's whole seconds, whether they came from the log or from
// its journal. Appended to *text. Cannot fail.
void ExportLogSavedFormat(const EventList* list, const char (*channelNames)[32], uint8_t filter,
                          std::string* text);
// The channel mask of filter letters from S (stereo), L, R, E in either case, as export-log
// and the web access take them. 0 done; 1 empty or another letter (mask unchanged).
int ExportFilterParse(const char* letters, uint8_t* mask);
// True for an hour file's name, the configuration file and any logger's event log file.
bool ExportTargetProtected(const char* path);
// An exported length as "H:MM:SS.t" with at least two hour digits; a negative length shows as
// 00:00:00.0. Cannot fail.
void ExportLengthFormat(int64_t ms, char* out, int size);
// Appends ext (".mp3" or ".wav") to path unless it already ends in it in any letter case (a
// path under 5 characters always gets it). 0, or 1 when the result would not fit (unchanged).
int ExportNameFix(char* path, int size, const char* ext);
// Copies lengthMs of logger's recording from start into path on the calling thread: MP3 hour
// files frame by frame into an ".mp3" file, anything else decoded into a 16-bit PCM ".wav"
// (path gets its ending by ExportNameFix), with silence where no hour file holds the audio (the
// spans go to *gaps when given). Written under a temporary name and renamed when complete; an
// existing path that is a folder or special file is never touched. Reports progress and sees
// the cancel bit of the progress window. Hours not in the logger's folders are looked for
// where marks (when given) says their markers recorded them. AUDIOCOPY_* result.
int AudioBlockCopy(int logger, TimeStamp start, int64_t lengthMs, char* path, int size,
                   std::vector<AudioExportGap>* gaps = nullptr, const HourMarks* marks = nullptr,
                   int pass = 1);
// Milliseconds from a to b in 64 bits (negative when b is earlier). Cannot fail.
int64_t ExportSpanMs(TimeStamp a, TimeStamp b);
// The header of a 16-bit PCM broadcast WAV holding dataBytes of audio that begins at the local
// time start: RIFF, fmt, bext (origination date and time of start, TimeReference the samples
// since its local midnight) and the data chunk's head, EXPORT_WAV_HEADER bytes (sizes past 4 GB
// stop at the largest a header can say). Cannot fail.
void ExportWavHeader(uint8_t h[EXPORT_WAV_HEADER], uint32_t rate, uint16_t channels, int64_t dataBytes,
                     TimeStamp start);
