// The export commands of kestrivon-tool: export-log and export-audio run the window's own
// writers (store/export.h) on a configuration, an event log and the storage folders.
#include "tools/tool_export.h"
#include "tools/tool_proof.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archiveread.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "platform/file.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/journal.h"
#include "store/export.h"
#include "store/hourfind.h"
#include "store/textfile.h"

namespace {

int ToolTimesParseOne(const char* text, TimeStamp* t, int* pass) {
  char why[200] = "";
  int rc = TimeParseShown(text, t, why, sizeof why, pass);
  if (why[0]) fprintf(stderr, "kestrivon-tool: %s\n", why);
  return rc == 0 ? 0 : rc == 1 ? 1 : 2;
}

int Usage(const char* usage) {
  fprintf(stderr, "usage: kestrivon-tool %s\n", usage);
  return 2;
}

// The folder part of path with its '/', or "" for a bare name.
std::string FolderOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? std::string(path, size_t(slash - path + 1)) : std::string();
}

}  // namespace

bool ToolLoggerArg(const char* text, int* out) {
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  if (!*text || *end || n < 0 || n >= LOGGER_COUNT) return false;
  *out = int(n);
  return true;
}

int ToolConfigLoad(const char* path) {
  if (ConfigLoadFrom(path) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot read configuration file %s\n", path);
    return 1;
  }
  std::string base = FolderOf(path);
  for (LoggerState& l : Loggers)
    for (char* folder : l.storagePaths) {
      if (!folder[0] || folder[0] == '/' || base.empty()) continue;
      std::string full = base + folder;
      if (full.size() < LOGGER_PATH_SIZE) snprintf(folder, LOGGER_PATH_SIZE, "%s", full.c_str());
    }
  return 0;
}

namespace {

// Where the hour markers of the logger's event log (named by the configuration, beside it)
// say the block's hours went: hours stored in a folder the configuration no longer names are
// found there. No event log: marks stay empty.
void MarksTake(const char* config, int logger, TimeStamp from, int64_t lengthMs, HourMarks* marks) {
  *marks = HourMarks{};
  const char* name = Loggers[logger].logFileName;
  if (!TextNameUsable(name)) return;
  std::string base = FolderOf(config);
  std::string log = name[0] == '/' ? std::string(name) : base + name;
  if (!FileExists(log.c_str()) || EventLogLoadFile(logger, log.c_str()) != 0) return;
  HourMarksTake(logger, from, HourMarksSpan(from, lengthMs), marks);
  // The paths are the logger's own, relative to its working folder: the configuration's.
  for (char* path : marks->path) {
    if (!path[0] || path[0] == '/' || base.empty()) continue;
    std::string full = base + path;
    if (full.size() < HOURFILE_PATH_CHARS) snprintf(path, HOURFILE_PATH_CHARS, "%s", full.c_str());
  }
}

// The logger whose event log the configuration (at config) names as the file at path, or -1
// when it names none of them so.
int LogOwner(const char* config, const char* path) {
  std::string base = FolderOf(config);
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const char* name = Loggers[i].logFileName;
    if (!TextNameUsable(name)) continue;
    std::string log = name[0] == '/' ? std::string(name) : base + name;
    if (FileSame(log.c_str(), path)) return i;
  }
  return -1;
}

const char* const EXPORT_LOG_USAGE =
    "export-log [--logger N] [--filter LETTERS] [--config FILE] EVENTLOG OUT.tsv";
const char* const EXPORT_AUDIO_USAGE =
    "export-audio [--config FILE] [--logger N] 'YYYY-MM-DD HH:MM:SS[.mmm]' 'YYYY-MM-DD "
    "HH:MM:SS[.mmm]' OUT";

}  // namespace

int ToolExportLog(int argc, char** argv) {
  int logger = -1;  // not given: the logger whose event log the file is
  uint8_t filter = EventFilter;  // the filter the window starts with
  const char* config = nullptr;
  const char* files[2];
  int nfiles = 0;
  for (int i = 0; i < argc; i++) {
    bool hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--logger") == 0 && hasValue) {
      if (!ToolLoggerArg(argv[++i], &logger)) return Usage(EXPORT_LOG_USAGE);
    } else if (strcmp(argv[i], "--filter") == 0 && hasValue) {
      if (ExportFilterParse(argv[++i], &filter) != 0) return Usage(EXPORT_LOG_USAGE);
    } else if (strcmp(argv[i], "--config") == 0 && hasValue) {
      config = argv[++i];
    } else if ((argv[i][0] == '-' && argv[i][1]) || nfiles == 2) {
      return Usage(EXPORT_LOG_USAGE);
    } else {
      files[nfiles++] = argv[i];
    }
  }
  if (nfiles != 2) return Usage(EXPORT_LOG_USAGE);
  std::string beside = FolderOf(files[0]) + CONFIG_FILE_NAME;
  if (!config && FileExists(beside.c_str())) config = beside.c_str();
  if (config) {
    if (ToolConfigLoad(config) != 0) return 1;
  } else {
    fprintf(stderr, "kestrivon-tool: no %s beside the event log: the channel names stay empty\n",
            beside.c_str());
  }
  // Each logger's log goes out with its own channel names: one logger's names on another's
  // events would mislabel the record.
  int owner = config ? LogOwner(config, files[0]) : -1;
  if (logger >= 0 && owner >= 0 && owner != logger) {
    fprintf(stderr, "kestrivon-tool: %s is the event log of logger %d in %s, not of logger %d: "
            "nothing written (--logger %d exports it)\n", files[0], owner, config, logger, owner);
    return 1;
  }
  if (logger < 0) logger = owner >= 0 ? owner : 0;
  // What a crash left in the journal beside the log and the log lacks comes first, as the
  // logger's next start would fold it in; the files themselves are left as they are.
  std::string journal = std::string(files[0]) + ".journal";
  JournalFoldFile(&Loggers[logger].events, &Loggers[logger].hourMarker, files[0], journal.c_str());
  if (EventLogLoadFile(logger, files[0]) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot read event log file %s\n", files[0]);
    return 1;
  }
  if (ExportTargetProtected(files[1])) {
    fprintf(stderr, "kestrivon-tool: %s is one of the logger's own files: nothing written\n", files[1]);
    return 1;
  }
  // The web's log download makes the same text from the same events.
  std::string text;
  ExportLogSavedFormat(LoggerEvents(logger), Loggers[logger].channelNames, filter, &text);
  if (ExportTextWrite(files[1], text) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot write %s\n", files[1]);
    return 1;
  }
  ToolAudit(config ? FolderOf(config) : FolderOf(files[0]), "export-log", logger, nullptr, nullptr, files[1]);
  return 0;
}

int ToolTimesParse(const char* const text[2], TimeStamp* from, int* fromPass, TimeStamp* to, int* toPass) {
  int rc = ToolTimesParseOne(text[0], from, fromPass);
  return rc != 0 ? rc : ToolTimesParseOne(text[1], to, toPass);
}

int ToolExportAudio(int argc, char** argv) {
  int logger = 0;
  const char* config = CONFIG_FILE_NAME;
  const char* rest[3];
  int nrest = 0;
  for (int i = 0; i < argc; i++) {
    bool hasValue = i + 1 < argc;
    if (strcmp(argv[i], "--logger") == 0 && hasValue) {
      if (!ToolLoggerArg(argv[++i], &logger)) return Usage(EXPORT_AUDIO_USAGE);
    } else if (strcmp(argv[i], "--config") == 0 && hasValue) {
      config = argv[++i];
    } else if ((argv[i][0] == '-' && argv[i][1]) || nrest == 3) {
      return Usage(EXPORT_AUDIO_USAGE);
    } else {
      rest[nrest++] = argv[i];
    }
  }
  TimeStamp from, to;
  if (nrest != 3) return Usage(EXPORT_AUDIO_USAGE);
  int fromPass = 1, toPass = 1;
  int parsed = ToolTimesParse(rest, &from, &fromPass, &to, &toPass);
  if (parsed == 1) return Usage(EXPORT_AUDIO_USAGE);
  if (parsed != 0) return 2;
  if (ToolConfigLoad(config) != 0) return 1;
  // Hours purged from the disk are read from the logger's archive, as the logger itself reads
  // them (its working folder is the configuration's).
  std::string base = FolderOf(config);
  std::string workDir = base.size() > 1 ? base.substr(0, base.size() - 1) : base.empty() ? "." : "/";
  ArchiveReadStart(workDir.c_str(), false);
  char out[EXPORT_PATH_SIZE];
  if (snprintf(out, sizeof out, "%s", rest[2]) >= int(sizeof out)) {
    fprintf(stderr, "kestrivon-tool: output name too long: %s\n", rest[2]);
    return 1;
  }
  std::vector<AudioExportGap> gaps;
  HourMarks marks;
  int64_t length = TimeSpanUtcMs(from, fromPass, to, toPass);
  MarksTake(config, logger, from, length, &marks);
  int rc = AudioBlockCopy(logger, from, length, out, sizeof out, &gaps, &marks, fromPass);
  ArchiveReadStop();
  if (rc == AUDIOCOPY_DONE || rc == AUDIOCOPY_PARTIAL) ToolAudit(FolderOf(config), "export-audio", logger, &from, &to, out);
  switch (rc) {
    case AUDIOCOPY_DONE:
      printf("%s\n", out);
      return 0;
    case AUDIOCOPY_PARTIAL:
      // The file keeps time, but the operator must know it is not all recording.
      printf("%s\n", out);
      for (const AudioExportGap& g : gaps) {
        char span[96];
        AudioExportGapText(g, span, sizeof span);
        fprintf(stderr, "kestrivon-tool: missing %s: silence in its place\n", span);
      }
      if (gaps.empty()) fprintf(stderr, "kestrivon-tool: an hour file could not be read in full: silence in its place\n");
      return 3;
    case AUDIOCOPY_EMPTY:
      fprintf(stderr, "kestrivon-tool: the block's end is not later than its start: nothing written\n");
      return 1;
    case AUDIOCOPY_NO_AUDIO:
      fprintf(stderr, "kestrivon-tool: no hour file of logger %d holds %s\n", logger, rest[0]);
      return 1;
    case AUDIOCOPY_OUTPUT:
      fprintf(stderr, "kestrivon-tool: cannot create %s\n", out);
      return 1;
    default:
      fprintf(stderr, "kestrivon-tool: writing %s failed: nothing kept\n", out);
      return 1;
  }
}

