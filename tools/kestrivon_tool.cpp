// kestrivon-tool: the command-line companion of the logger. Inspects and repairs the
// logger's files by loading them as the logger does and writing back what the logger would
// save. One row of ToolCommands per command.
#include <cstdio>
#include <cstring>
#include <string>

#include "model/logger.h"
#include "audio/devices.h"
#include "platform/console.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/textfile.h"
#include "tools/tool_export.h"
#include "tools/tool_hourfile.h"
#include "tools/tool_loudness.h"
#include "tools/tool_passwd.h"
#include "tools/tool_proof.h"

namespace {

// Writes text to standard output whole; 0, or 1 when the output failed.
int ToolOut(const std::string& text) {
  if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot write to standard output\n");
    return 1;
  }
  return 0;
}

int ToolConfig(int argc, char** argv) {
  if (strcmp(argv[0], "--defaults") == 0) {
    // Exactly what a first run writes (the devices are added by the logger's scan).
    ConfigFirstRunDefaults();
  } else if (ConfigLoadFrom(argv[0]) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot read configuration file %s\n", argv[0]);
    return 1;
  }
  std::string text;
  ConfigFormat(&text);
  return ToolOut(text);
}

int ToolEventLog(int argc, char** argv) {
  if (EventLogLoadFile(0, argv[0]) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot read event log file %s\n", argv[0]);
    return 1;
  }
  std::string text;
  EventLogFormat(&text);
  return ToolOut(text);
}

// The catalogue as the logger builds it at start-up: the configuration's CARD lines (when a
// file is given), then the scan of the devices present.
int ToolDevices(int argc, char** argv) {
  if (argc > 1) {
    fprintf(stderr, "usage: kestrivon-tool devices [CONFIG]\n");
    return 2;
  }
  if (argc == 1 && ConfigLoadFrom(argv[0]) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot read configuration file %s\n", argv[0]);
    return 1;
  }
  SoundDeviceScan();
  std::string text;
  TextAppendF(&text, "%-2s  %-20s  %-7s  %-5s  %-31s  %s\n", "#", "kind", "state", "short",
              "name", "line in kestrivon.cfg that enables it");
  SoundDeviceRow row;
  for (int i = 0; SoundDeviceDescribe(i, &row) == 0; i++) {
    TextAppendF(&text, "%-2d  %-20s  %-7s  %-5s  %-31.31s  %s\n", i, row.kind, row.state,
                row.shortName[0] ? row.shortName : "-", SoundDevices.entries[i].caps.name,
                row.cardLine);
  }
  return ToolOut(text);
}

struct ToolCommand {
  const char* name;
  int args;  // arguments after the command name; -1: the command checks them itself
  int (*run)(int argc, char** argv);
  const char* usage;
  const char* help;
};

const ToolCommand ToolCommands[] = {
    {"config", 1, ToolConfig, "config FILE",
     "load FILE as the configuration file and print what a save would write"},
    {"config", 1, ToolConfig, "config --defaults",
     "print the configuration a first run writes"},
    {"devices", -1, ToolDevices, "devices [CONFIG]",
     "list the sound devices as the logger sees them (after CONFIG's CARD lines)"},
    {"eventlog", 1, ToolEventLog, "eventlog FILE",
     "load FILE as logger 0's event log and print what a save would write"},
    {"info", 1, ToolHourFileInfo, "info HOURFILE", "print what the header of an hour file says"},
    {"encode", -1, ToolHourFileEncode, "encode --format NAME [--rate HZ] [--at MS] IN.wav OUT",
     "record a 16-bit PCM WAV into an hour file as the recorder would (from MS into the hour)"},
    {"decode", -1, ToolHourFileDecode, "decode HOURFILE OUT.wav [--from MS] [--to MS]",
     "play an hour file (or a part) into a 16-bit PCM WAV as playback would"},
    {"export-log", -1, ToolExportLog,
     "export-log [--logger N] [--filter LETTERS] [--config FILE] EVENTLOG OUT.tsv",
     "write what Save Log Data writes for the event log (filter letters from S, L, R, E)"},
    {"export-audio", -1, ToolExportAudio,
     "export-audio [--config FILE] [--logger N] FROM TO OUT",
     "write what Save Audio Block writes for FROM to TO ('YYYY-MM-DD HH:MM:SS[.mmm]')"},
    {"loudness", -1, ToolLoudness, "loudness [--logger N] [--config FILE] [--csv] FROM TO",
     "print the span's integrated loudness, range and highest true peak (--csv: each second)"},
    {"loudness-report", -1, ToolLoudnessReport, "loudness-report [--logger N] [--config FILE] DAY",
     "write a CSV of the day ('YYYY-MM-DD'): one row an hour, then the whole day"},
    {"passwd", -1, ToolPasswd, "passwd [--config FILE]",
     "hash the web access's password (read from standard input) into an HPWD line"},
    {"keygen", -1, ToolKeygen, "keygen [--config FILE]",
     "make the key that signs each day's manifest (kestrivon.key, kestrivon.pub beside FILE)"},
    {"verify", -1, ToolVerify, "verify [--config FILE] [FROM TO]",
     "check the closed hours against their manifests, the chain and the signatures"},
    {"sidecar", -1, ToolSidecar, "sidecar HOURFILE...",
     "make each hour file's sidecar (HOURFILE.json) again from the file: format, length, SHA-256"},
    {"hold", -1, ToolHold, "hold add|list|release ...",
     "keep a span from the purge (add FROM TO --reason TEXT [--logger N] [--until DATE]), list, release ID"},
};

void ToolHelp(FILE* to) {
  fprintf(to, "usage: kestrivon-tool COMMAND [ARGS]\n\ncommands:\n");
  for (const ToolCommand& c : ToolCommands) fprintf(to, "  %-24s %s\n", c.usage, c.help);
  fprintf(to, "  %-24s %s\n", "--help", "list the commands");
  fprintf(to, "  %-24s %s\n", "--version", "print the version");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    ToolHelp(stderr);
    return 2;
  }
  if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
    ToolHelp(stdout);
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("kestrivon-tool %s\n", KV_VERSION);
    return 0;
  }
  ConsoleSetEcho(true);
  LoggerInitAll();
  for (const ToolCommand& c : ToolCommands) {
    if (strcmp(argv[1], c.name) != 0) continue;
    if (c.args >= 0 && argc - 2 != c.args) {
      fprintf(stderr, "usage: kestrivon-tool %s\n", c.usage);
      return 2;
    }
    return c.run(argc - 2, argv + 2);
  }
  fprintf(stderr, "kestrivon-tool: unknown command %s (try --help)\n", argv[1]);
  return 2;
}
