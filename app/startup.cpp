// Start-up, main loop and shutdown of the logger. The order of start-up is fixed: configuration
// before devices, the event log before recording, so the first tick can detect a restart.
#include "app/startup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alarms/alarms.h"
#include "analysis/loudwork.h"
#include "app/archiveview.h"
#include "app/dispatch.h"
#include "archive/archive.h"
#include "audio/record.h"
#include "model/eventlist.h"
#include "model/logger.h"
#include "app/testhooks.h"
#include "app/tick.h"
#include "audio/devices.h"
#include "audio/stream.h"
#include "extevents/linemonitor.h"
#include "proof/audit.h"
#include "proof/hold.h"
#include "proof/hourproof.h"
#include "proof/sign.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/process.h"
#include "platform/serial/serial.h"
#include "platform/sound/sound.h"
#include "platform/toolkit/operator_sim.h"
#include "platform/toolkit/window.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/export.h"
#include "store/journal.h"
#include "ui/mainwindow.h"
#include "ui/mixer.h"
#include "ui/simstate.h"
#include "web/server.h"

#define STARTUP_LOG_FILE "kestrivon.log"
enum : int64_t { STARTUP_LOG_MAX_BYTES = 4 << 20 };  // and as much again in kestrivon.log.1

struct StartupOptions {
  bool headless;
  const char* dir;
  const char* simClock;
  long simSeconds;  // -1: run until stopped
  const char* simInput;
  const char* simOutput;
  const char* simLines;
  const char* simUi;     // operator script, or null
  const char* snapshot;  // PNG of the main window written at shutdown, or null
  int scale;             // display scale 1-4
  const char* http;      // ADDR:PORT of the web access for this run, or null
  const char* archiveView;  // REMOTE:PATH: the run is the archive view of it, or null
  const char* config;       // the archive view's configuration file, or null
};

enum : long { STARTUP_SIM_SECONDS_MAX = 10L * 366 * 86400 };  // ten years

static const char STARTUP_USAGE[] =
    "usage: kestrivon [--headless] [--dir DIR] [--sim-clock \"YYYY-MM-DD HH:MM:SS[Z|+HH:MM]\"]\n"
    "                 [--sim-seconds N] [--sim-input FILE.wav[,FILE.wav...]]\n"
    "                 [--sim-output FILE.wav] [--sim-lines SCRIPT] [--sim-ui SCRIPT]\n"
    "                 [--snapshot FILE.png] [--scale N] [--http ADDR:PORT|off]\n"
    "       kestrivon --archive-view REMOTE:PATH [--http ADDR:PORT] [--config FILE] [--dir DIR]\n"
    "       kestrivon --version | --help\n";

// The version, and where this copy of the program takes its pictures and manual from.
static void StartupVersion() {
  char res[1024], man[1024];
  printf("kestrivon %s\n", KV_VERSION);
  printf("resources: %s\n", ProcessFindProgramFile("resources", res, sizeof res) == 0 ? res : "not found");
  printf("manual: %s\n",
         ProcessFindProgramFile(MAINWINDOW_HELP_FILE, man, sizeof man) == 0 ? man : "not found");
}

// 0 on success, 1 to stop with exit code 0 (help shown), 2 for a bad command line.
static int StartupParse(int argc, char** argv, StartupOptions* o) {
  *o = StartupOptions{false, nullptr, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr, nullptr};
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    bool hasValue = i + 1 < argc;
    if (strcmp(a, "--help") == 0) {
      fputs(STARTUP_USAGE, stdout);
      return 1;
    } else if (strcmp(a, "--version") == 0) {
      StartupVersion();
      return 1;
    } else if (strcmp(a, "--headless") == 0) {
      o->headless = true;
    } else if (strcmp(a, "--dir") == 0 && hasValue) {
      o->dir = argv[++i];
    } else if (strcmp(a, "--sim-clock") == 0 && hasValue) {
      o->simClock = argv[++i];
    } else if (strcmp(a, "--sim-seconds") == 0 && hasValue) {
      char* end = nullptr;
      errno = 0;
      o->simSeconds = strtol(argv[++i], &end, 10);
      // Beyond the limit the end time in milliseconds would overflow; nobody simulates that long.
      if (end == argv[i] || *end != '\0' || errno == ERANGE || o->simSeconds < 0 ||
          o->simSeconds > STARTUP_SIM_SECONDS_MAX) {
        fprintf(stderr, "kestrivon: bad --sim-seconds value: %s\n", argv[i]);
        return 2;
      }
    } else if (strcmp(a, "--sim-input") == 0 && hasValue) {
      o->simInput = argv[++i];
    } else if (strcmp(a, "--sim-output") == 0 && hasValue) {
      o->simOutput = argv[++i];
    } else if (strcmp(a, "--sim-lines") == 0 && hasValue) {
      o->simLines = argv[++i];
    } else if (strcmp(a, "--sim-ui") == 0 && hasValue) {
      o->simUi = argv[++i];
    } else if (strcmp(a, "--snapshot") == 0 && hasValue) {
      o->snapshot = argv[++i];
    } else if (strcmp(a, "--http") == 0 && hasValue) {
      WebSettings check;
      o->http = argv[++i];
      if (strcmp(o->http, "off") != 0 && WebSettingsFrom(o->http, &check) != 0) {
        fprintf(stderr, "kestrivon: bad --http value (ADDR:PORT, [ADDR]:PORT for IPv6, or off): %s\n", o->http);
        return 2;
      }
    } else if (strcmp(a, "--archive-view") == 0 && hasValue) {
      o->archiveView = argv[++i];
    } else if (strcmp(a, "--config") == 0 && hasValue) {
      o->config = argv[++i];
    } else if (strcmp(a, "--scale") == 0 && hasValue) {
      char* end = nullptr;
      long n = strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 4) {
        fprintf(stderr, "kestrivon: bad --scale value (1-4): %s\n", argv[i]);
        return 2;
      }
      o->scale = static_cast<int>(n);
    } else {
      fprintf(stderr, "kestrivon: unknown or incomplete option: %s\n", a);
      fputs(STARTUP_USAGE, stderr);
      return 2;
    }
  }
  if (o->config && !o->archiveView) {
    fprintf(stderr, "kestrivon: --config is for --archive-view (the logger reads kestrivon.cfg of --dir)\n");
    return 2;
  }
  return 0;
}

/*=== run ===*/

static void StartupQuitAtEnd(void*, int64_t) {
  Msg m{};
  m.type = MSG_QUIT;
  MsgPost(m);
}

// Never returns a negative result in practice: the dispatcher claims every message.
static int StartupMainLoop() {
  for (;;) {
    Msg* m = MsgWait(-1);
    if (m == nullptr) continue;
    int32_t r = MsgRoute(m);
    if (r < 0) return r;
  }
}

static const char* SnapshotPath = nullptr;

static void StartupTempRemoved(const char* path, long pid) {
  Printf("Removed <%s>: left by process %ld, which is gone\n", path, pid);
}

// A killed export or save leaves its temporary beside the target for ever: the working folder
// (where exports are offered first) and each event log's folder are cleared of those whose
// writer is gone.
static void StartupTempSweep() {
  FileTempSweep(".", StartupTempRemoved);
  char done[LOGGER_COUNT][LOGGER_PATH_SIZE] = {};
  for (int i = 0; i < LOGGER_COUNT; i++) {
    const char* log = Loggers[i].logFileName;
    const char* slash = strrchr(log, '/');
    if (!LoggerRecords(i) || !slash) continue;
    snprintf(done[i], sizeof done[i], "%.*s", int(slash - log + 1), log);
    bool seen = false;
    for (int j = 0; j < i; j++) seen |= strcmp(done[j], done[i]) == 0;
    if (!seen) FileTempSweep(done[i], StartupTempRemoved);
  }
}

void Shutdown() {
  WebServerStop();  // no answer reads a file while it is closed
  // Each frame goes into its own hour's file: a stop after the hour before the tick changed it
  // changes it first; then what the inputs captured up to the stop is stored as they close.
  TickNewHourIfDue();
  // The stop is an event of its own, so no length runs on across the time the logger is off.
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (LoggerRecords(i)) EventLogStopped(i);
  for (int i = 0; i < LOGGER_COUNT; i++)
    if (LoggerRecords(i)) RecordClose(i);
  LoudWorkStop();  // the seconds measured so far are in the hours' loudness files
  EventLogSave();  // every recording logger's log
  JournalFlush();  // the last events reach the alarms, on disk in the log and the journal
  AuditRecord stopped;
  stopped.kind = "stop";
  stopped.user = AuditUserName();
  AuditQueue(stopped);
  HourProofStop();  // the hours just closed go into their manifests before the exit
  ArchiveStop();  // what is not copied yet waits in the spool for the next start
  AudioCopyWait();  // an export under way ends with its file in place, not a temporary left
  AlarmsStop();  // after the save: the events are safe before the network is waited for
  FileDeleteFlush();  // expired hour files handed to the deleting thread go before the exit
  if (SnapshotPath != nullptr && MainWindowSnapshot(SnapshotPath) != 0)
    fprintf(stderr, "kestrivon: cannot write the snapshot %s\n", SnapshotPath);
  MainWindowDelete();
  ToolkitCloseDown();
  SoundSimFinish();  // the output timeline up to the end of the run
  // Buffers the closed device gave back are still queued; nothing will handle them now.
  MsgQueueReset();
  fflush(stderr);
  exit(0);
}

int StartupRun(int argc, char** argv) {
  StartupOptions o;
  int rc = StartupParse(argc, argv, &o);
  if (rc == 1) return 0;
  if (rc != 0) return rc;
  if (o.dir != nullptr && (FileMakeDirs(o.dir) != 0 || ProcessSetWorkDir(o.dir) != 0)) {
    fprintf(stderr, "kestrivon: cannot make or enter folder %s\n", o.dir);
    return 2;
  }
  // Two loggers in one working folder would write the same hour files and event log.
  int locked = ProcessLockWorkDir();
  if (locked == 1) {
    char here[512];
    ProcessGetWorkDir(here, sizeof here);
    fprintf(stderr, "kestrivon: another logger is already running in %s; not started\n", here);
    return 1;
  }
  if (locked != 0) fprintf(stderr, "kestrivon: cannot lock the working folder; starting anyway\n");
  if (o.archiveView) {
    if (o.http && strcmp(o.http, "off") == 0) {
      fprintf(stderr, "kestrivon: the archive view is its web access: --http off leaves nothing to do\n");
      return 2;
    }
    return ArchiveViewRun(o.archiveView, o.http, o.config);
  }
  if (o.simClock != nullptr) {
    int64_t startUtc = 0;
    int passes = 1;
    int rc = ClockParseInstant(o.simClock, &startUtc, &passes);
    if (rc == 2) {
      fprintf(stderr, "kestrivon: bad --sim-clock time: %s does not exist in the local zone (the clock skips it)\n",
              o.simClock);
      return 2;
    }
    if (rc != 0) {
      fprintf(stderr, "kestrivon: bad --sim-clock time: %s\n", o.simClock);
      return 2;
    }
    if (passes > 1)
      fprintf(stderr, "kestrivon: --sim-clock %s is in a repeated hour: its first pass is meant\n", o.simClock);
    ClockSetVirtualUtc(startUtc);
  }
  // Until the toolkit knows whether a display is there, the console also goes to stderr.
  ConsoleSetEcho(true);
  ProcessCatchStopSignals();
  char hookErr[320];
  if (TestHooksStart(hookErr, sizeof hookErr) != 0) {
    fprintf(stderr, "kestrivon: %s\n", hookErr);
    return 2;
  }
  if (o.simInput != nullptr || o.simOutput != nullptr) {
    // The simulated inputs start again at their end, so a short file can feed a long run.
    if (SoundSimConfigure(o.simInput, o.simOutput, true) != 0) {
      fprintf(stderr, "kestrivon: cannot use the simulated sound files\n");
      return 2;
    }
  }
  TestHooksInputStall();  // on the simulated inputs just configured
  if (o.simLines != nullptr) {
    // The serial port's lines come from a script instead; a bad script stops the start.
    char err[320];
    if (SerialSimLoad(o.simLines, err, sizeof err) != 0) {
      fprintf(stderr, "kestrivon: %s\n", err);
      return 2;
    }
  }
  if (o.simUi != nullptr) {
    // Operator input comes from a script as well; a bad script stops the start.
    char err[320];
    if (OperatorSimLoad(o.simUi, MAINWINDOW_W, MAINWINDOW_H, err, sizeof err) != 0) {
      fprintf(stderr, "kestrivon: %s\n", err);
      return 2;
    }
    OperatorSimSetStateWriter(SimStateWrite);
  }

  ToolkitOptions toolkit;
  toolkit.headless = o.headless;
  toolkit.scale = o.scale;
  ToolkitInit(toolkit);
  // With windows on a display the console lives in the "Logging Progress" window only.
  ConsoleSetEcho(ToolkitIsHeadless());
  // There the console also goes to kestrivon.log, so what happened overnight can be read.
  if (!ToolkitIsHeadless()) ConsoleSetLogFile(STARTUP_LOG_FILE, STARTUP_LOG_MAX_BYTES);
  SnapshotPath = o.snapshot;
  for (int i = 0; i < LOGGER_COUNT; i++) EventListInit(&Loggers[i].events);
  JournalStart();  // every event from now on is on disk before the alarms and the web see it
  // A configuration written before the first start names folders nobody made yet.
  if (ConfigLoad() != 0) ConfigFirstRun();
  else ConfigFoldersMake();
  StartupTempSweep();
  HourProofStart(SIGN_SECRET_FILE);  // before recording: every hour file that closes is proved
  ArchiveStart();  // after the proof: an hour is copied once its sidecar and manifest are made
  HoldsWatch(HOLD_FILE);  // the first purge keeps what is held
  EventListSetTrimKeep(HoldsKeepEvent);
  AuditRecord started;
  started.kind = "start";
  started.user = AuditUserName();
  AuditQueue(started);
  AlarmsStart();  // before the event log loads: the restart it detects is an alarm too
  SoundSimSetOutputRate(RecordSampleRate);  // the output timeline runs at the record rate
  SoundDeviceScan();
  ProcessRaisePriority();
  MainWindowCreate(Dispatch);
  TickSetTimerId(MsgTimerStart(TICK_TIMER_REQUEST, TICK_PERIOD_MS));
  // Recording starts before the event logs load: what the streams take in meanwhile waits for
  // the first tick's hour files, so a restart loses only the time until the devices are open.
  MixerOpen(0, true);
  LoudWorkStart(uint32_t(RecordSampleRate));  // measures from the first buffer recorded
  RecordStartAll(uint32_t(RecordSampleRate), RecordFormatName);
  // The journal's events the log lacks (a crash, a log that could not be saved) come first:
  // they are newer than all the log holds. The start itself is an event of the first tick.
  for (int i = 0; i < LOGGER_COUNT; i++) {
    if (!LoggerRecords(i)) continue;
    JournalFold(i);
    EventLogLoad(i);
  }
  TickStartPending();
  LineMonitorStart();
  // The web access starts from the events just loaded; port 0 (or off) in the file turns it
  // off, on the command line port 0 asks for any free port. A port another program holds is
  // tried again on the tick.
  WebSettings web;
  if (o.http != nullptr && strcmp(o.http, "off") == 0)
    Printf("web: off (--http off)\n");
  else if (WebSettingsFrom(o.http, &web) == 0 && (o.http != nullptr || web.port != 0))
    WebServerKeep(web, ClockMonoMs());
  else
    Printf("web: off (HTTP line of kestrivon.cfg)\n");
  if (MainWindowGet() != nullptr) ImgSetFont(WindowImg(MainWindowGet()), 1);
  MsgProcTaskSet(Dispatch);
  OperatorSimStart(MainWindowGet());  // the script's times count from here
  if (o.simSeconds >= 0) {
    MsgEventSchedule(ClockMonoMs() + (int64_t)o.simSeconds * 1000, StartupQuitAtEnd, nullptr);
  }
  return StartupMainLoop();
}
