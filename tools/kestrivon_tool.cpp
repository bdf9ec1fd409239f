// kestrivon-tool: the command-line companion of the logger. Inspects and repairs the
// logger's files by loading them as the logger does and writing back what the logger would
// save. One row of ToolCommands per command.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/logger.h"
#include "platform/console.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "tools/tool_export.h"
#include "tools/tool_hourfile.h"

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
  if (ConfigLoadFrom(argv[0]) != 0) {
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
    {"eventlog", 1, ToolEventLog, "eventlog FILE",
     "load FILE as logger 0's event log and print what a save would write"},
    {"info", 1, ToolHourFileInfo, "info HOURFILE", "print what the header of an hour file says"},
    {"encode", -1, ToolHourFileEncode, "encode --format NAME [--rate HZ] IN.wav OUT",
     "record a 16-bit PCM WAV into an hour file as the recorder would"},
    {"decode", -1, ToolHourFileDecode, "decode HOURFILE OUT.wav [--from MS] [--to MS]",
     "play an hour file (or a part) into a 16-bit PCM WAV as playback would"},
    {"export-log", -1, ToolExportLog,
     "export-log [--logger N] [--filter LETTERS] [--config FILE] EVENTLOG OUT.tsv",
     "write what Save Log Data writes for the event log (filter letters from S, L, R, E)"},
    {"export-audio", -1, ToolExportAudio,
     "export-audio [--config FILE] [--logger N] FROM TO OUT",
     "write what Save Audio Block writes for FROM to TO ('YYYY-MM-DD HH:MM:SS[.mmm]')"},
};

void ToolHelp(FILE* to) {
  fprintf(to, "usage: kestrivon-tool COMMAND [ARGS]\n\ncommands:\n");
  for (const ToolCommand& c : ToolCommands) fprintf(to, "  %-24s %s\n", c.usage, c.help);
  fprintf(to, "  %-24s %s\n", "--help", "list the commands");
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
