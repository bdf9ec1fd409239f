// The loudness commands of kestrivon-tool: loudness (a span's integrated loudness, range and
// highest true peak, or its series as CSV) and loudness-report (one CSV row an hour of a day).
#include "tools/tool_loudness.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/loudalarm.h"
#include "analysis/loudfile.h"
#include "model/logger.h"
#include "store/config.h"
#include "store/textfile.h"
#include "tools/tool_export.h"

namespace {

const char* const LOUDNESS_USAGE =
    "loudness [--logger N] [--config FILE] [--csv] 'YYYY-MM-DD HH:MM:SS' 'YYYY-MM-DD HH:MM:SS'";
const char* const REPORT_USAGE = "loudness-report [--logger N] [--config FILE] YYYY-MM-DD";

int Usage(const char* usage) {
  fprintf(stderr, "usage: kestrivon-tool %s\n", usage);
  return 2;
}

// A figure with one decimal (two for the series), empty where none.
std::string Fig(double v, int decimals = 1) {
  if (!std::isfinite(v)) return "";
  char b[32];
  snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string CentiFig(int16_t c) { return Fig(LoudValue(c), 2); }

void Stamp(std::string* out, TimeStamp t, bool seconds) {
  CalendarTime c = TimeToCalendarShown(t);
  if (seconds)
    TextAppendF(out, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.monthDay, c.hour, c.minute, c.second);
  else
    TextAppendF(out, "%04d-%02d-%02d %02d:%02d", c.year, c.month, c.monthDay, c.hour, c.minute);
}

// The options both commands take; the rest into words. 0, or 2 for a bad option.
struct LoudArgs {
  int logger = 0;
  const char* config = CONFIG_FILE_NAME;
  bool csv = false;
  std::vector<const char*> words;
};
int ArgsRead(int argc, char** argv, bool csvAllowed, LoudArgs* a) {
  for (int i = 0; i < argc; i++) {
    bool hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--logger") == 0 && hasValue) {
      if (!ToolLoggerArg(argv[++i], &a->logger)) return 2;
    } else if (strcmp(argv[i], "--config") == 0 && hasValue) {
      a->config = argv[++i];
    } else if (csvAllowed && strcmp(argv[i], "--csv") == 0) {
      a->csv = true;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      return 2;
    } else {
      a->words.push_back(argv[i]);
    }
  }
  return 0;
}

void FoldersOf(int logger, const char* out[LOGGER_PATHS]) {
  for (int i = 0; i < LOGGER_PATHS; i++) out[i] = Loggers[logger].storagePaths[i];
}

int Out(const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot write to standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace

int ToolLoudness(int argc, char** argv) {
  LoudArgs a;
  if (ArgsRead(argc, argv, true, &a) != 0 || a.words.size() != 2) return Usage(LOUDNESS_USAGE);
  TimeStamp from, to;
  int fromPass = 1, toPass = 1;
  const char* const text[2] = {a.words[0], a.words[1]};
  int parsed = ToolTimesParse(text, &from, &fromPass, &to, &toPass);
  if (parsed == 1) return Usage(LOUDNESS_USAGE);
  if (parsed != 0) return 2;
  if (ToolConfigLoad(a.config) != 0) return 1;
  const char* folders[LOGGER_PATHS];
  FoldersOf(a.logger, folders);
  LoudFigures f;
  std::vector<LoudSpanSecond> series;
  if (LoudSpanRead(folders, from, to, &f, a.csv ? &series : nullptr, fromPass, toPass) != 0) {
    fprintf(stderr, "kestrivon-tool: the span must end after it begins and last at most %d hours\n",
            int(LOUDFILE_SPAN_MAX_HOURS));
    return 1;
  }
  if (f.seconds == 0) {
    fprintf(stderr, "kestrivon-tool: logger %d measured nothing from %s to %s\n", a.logger, a.words[0], a.words[1]);
    return 1;
  }
  std::string o;
  if (a.csv) {
    o += "time,momentary,short_term,true_peak\n";
    for (const LoudSpanSecond& s : series) {
      Stamp(&o, s.time, true);
      o += "," + CentiFig(LoudMomentary(s.sec)) + "," + CentiFig(LoudShortTerm(s.sec)) + "," +
           CentiFig(s.sec.truePeak) + "\n";
    }
    return Out(o);
  }
  o += "integrated: " + Fig(f.integrated) + " LUFS\n";
  o += "lra: " + Fig(f.range) + " LU\n";
  o += "true_peak_max: " + Fig(f.truePeakMax) + " dBTP\n";
  TextAppendF(&o, "measured: %d s\n", f.seconds);
  return Out(o);
}

int ToolLoudnessReport(int argc, char** argv) {
  LoudArgs a;
  if (ArgsRead(argc, argv, false, &a) != 0 || a.words.size() != 1) return Usage(REPORT_USAGE);
  std::string dayText = std::string(a.words[0]) + " 00:00:00";
  TimeStamp day;
  char why[160] = "";
  if (TimeParseShown(dayText.c_str(), &day, why, sizeof why) != 0) {
    if (why[0]) fprintf(stderr, "kestrivon-tool: %s\n", why);
    return Usage(REPORT_USAGE);
  }
  if (ToolConfigLoad(a.config) != 0) return 1;
  const char* folders[LOGGER_PATHS];
  FoldersOf(a.logger, folders);
  const LoudAlarmSetting& band = LoudAlarmSettings[a.logger];
  auto hour = std::make_unique<LoudHour>();
  auto dayHist = std::make_unique<LoudHist>();
  auto hist = std::make_unique<LoudHist>();
  double dayPeak = -HUGE_VAL;
  int dayOutside = 0, daySeconds = 0;
  std::string o = "hour,integrated,lra,true_peak_max,minutes_outside\n";
  for (int h = 0; h < 24; h++) {
    TimeStamp at = TimeAdd(day, TimeMake(0, h * TIME_MS_PER_HOUR));
    Stamp(&o, at, false);
    if (LoudHourGather(folders, at, hour.get()) != 0) {
      o += ",,,,\n";
      continue;
    }
    LoudFigures f;
    memset(static_cast<void*>(hist.get()), 0, sizeof *hist);
    LoudFiguresOf(hour->sec, LOUD_HOUR_SECONDS, &f, hist.get());
    // A sealed hour's own histograms are the record; an hour still open has only its seconds.
    if (hour->sealed) memcpy(static_cast<void*>(hist.get()), &hour->sealedHist, sizeof *hist);
    int outside = 0;
    for (const LoudSecond& s : hour->sec) outside += LoudAlarmSide(band, s) != 0;
    LoudHistMerge(dayHist.get(), *hist);
    dayPeak = std::fmax(dayPeak, f.truePeakMax);
    dayOutside += outside;
    daySeconds += f.seconds;
    o += "," + Fig(LoudHistIntegrated(*hist)) + "," + (f.seconds ? Fig(LoudHistRange(*hist)) : "") + "," +
         Fig(f.truePeakMax) + "," + (band.on ? Fig(outside / 60.0) : "") + "\n";
  }
  CalendarTime c = TimeToCalendarShown(day);
  TextAppendF(&o, "%04d-%02d-%02d", c.year, c.month, c.monthDay);
  if (daySeconds == 0) {
    o += ",,,,\n";
  } else {
    o += "," + Fig(LoudHistIntegrated(*dayHist)) + "," + Fig(LoudHistRange(*dayHist)) + "," + Fig(dayPeak) + "," +
         (band.on ? Fig(dayOutside / 60.0) : "") + "\n";
  }
  return Out(o);
}
