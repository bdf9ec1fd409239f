// The hour's loudness file beside its hour file ("YYYYMMDD_HH.PCM.loud", the repeated hour's
// second pass "YYYYMMDD_HHb.PCM.loud" beside its "b" file): one record a second
// at its place in the hour, and once the hour is over its summary and histograms; and the
// figures of any span read back from such files. Any thread; no state of its own.
//
// Layout, little endian: a 64-byte header ("KVLOUD1\n", u32 record bytes 48, u32 seconds 3600,
// u32 sample rate, u32 flags (1: the hour is sealed), i16 integrated, i16 range, i16 highest
// true peak (hundredths of LUFS, LU, dBTP; -32768 none), zeros to 64); then 3600 LoudSecond
// records, second s at 64 + 48 s (all zero: not measured); sealed, then u32 block[1000] and
// u32 shortTerm[1000], the hour's histograms.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/loudness.h"
#include "model/logger.h"
#include "model/timestamp.h"

enum : int {
  LOUDFILE_HEADER_BYTES = 64,
  LOUDFILE_HIST_AT = 64 + 3600 * 48,  // after the header and the records
  LOUDFILE_SEALED = 1,
  LOUDFILE_NAME_CHARS = 32,  // "YYYYMMDD_HH.PCM.loud" with its terminator
  LOUDFILE_SPAN_MAX_HOURS = 48,  // the longest span one read covers
};

// Figures of a stretch: integrated (LUFS) and range (LU) from its histograms, the highest true
// peak (dBTP); -HUGE_VAL where nothing was measured.
struct LoudFigures {
  double integrated, range, truePeakMax;
  int seconds;  // measured seconds
};

// One hour as the files hold it.
struct LoudHour {
  LoudSecond sec[LOUD_HOUR_SECONDS];
  uint32_t rate;         // 0: no file was found
  bool sealed;           // a file held the hour's summary
  LoudFigures sealedFigures;  // that summary (when sealed)
  LoudHist sealedHist;        // and its histograms
};

// One second of a span: its time (in pass: 2 in a repeated hour's second run) and record.
struct LoudSpanSecond {
  TimeStamp time;
  LoudSecond sec;
  int pass;
};

// "YYYYMMDD_HH.PCM.loud" of the clock hour holding t into out (size >= LOUDFILE_NAME_CHARS);
// pass 2 names the second pass's, "YYYYMMDD_HHb.PCM.loud".
void LoudFileNameOf(TimeStamp t, char* out, int size, int pass = 1);
// True when the last part of path names a loudness file (any letter case).
bool LoudFileNameIs(const char* path);

// Writes n records from second `first` of the hour into the file at path (made with its
// header when missing; a sealed file becomes unsealed). 0; 1 cannot open or write.
int LoudFileStore(const char* path, uint32_t rate, int first, const LoudSecond* recs, int n);
// Writes the summary and histograms of the file's records into it. 0; 1 cannot read or write.
int LoudFileSeal(const char* path);
// Reads the file at path into *out (records absent from it stay zero). 0; 1 missing or not
// a loudness file (out then empty).
int LoudFileLoad(const char* path, LoudHour* out);
// Reads the hour holding t (in pass) from every folder (a logger's storage folders; empty ones
// skipped): a second any file measured is taken from it. 0 when some file was found, 1 none.
int LoudHourGather(const char* const folders[LOGGER_PATHS], TimeStamp t, LoudHour* out, int pass = 1);

// Figures of n records (hist, when given, receives their counts). Cannot fail.
void LoudFiguresOf(const LoudSecond* recs, int n, LoudFigures* out, LoudHist* hist = nullptr);
// Figures of the histograms h and the highest true peak given. Cannot fail.
void LoudFiguresOfHist(const LoudHist& h, double truePeakMax, int seconds, LoudFigures* out);

// The figures of the seconds from `from` (in fromPass) up to (not including) `to` (in toPass)
// in the folders, and with series the measured seconds in order; the hours are walked as they
// were recorded (both passes of a repeated hour, none for a skipped one). 0; 1 the span is
// empty, reversed, longer than LOUDFILE_SPAN_MAX_HOURS or names a time the zone skips (out
// unchanged).
int LoudSpanRead(const char* const folders[LOGGER_PATHS], TimeStamp from, TimeStamp to,
                 LoudFigures* out, std::vector<LoudSpanSecond>* series, int fromPass = 1, int toPass = 1);
