// The test seams of the logger: faked free space, timed file-system changes.
#include "app/testhooks.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/msgqueue.h"
#include "platform/sound/sound.h"

// Lets environment variables fake conditions that are hard to produce in a test: free space per
// folder, file-system changes at set times, and inputs that hang. TestHooksStart reads the first
// two; without them it changes nothing. Faked folders go into Spaces, which HookSysInfo consults,
// and script lines go into Steps, run later by StepRun as scheduled events. A step can itself
// alter Spaces through SpaceSet, so free space may change during a run.
enum { HOOK_FOLDERS = 16, HOOK_STEPS = 64, HOOK_TEXT = 256 };

/*=== faked free space ===*/

// SPACE_FULL: no free space, and writes into the folder's files fail as on a full disk.
enum { SPACE_REAL = 0, SPACE_MB = 1, SPACE_FAIL = 2, SPACE_FULL = 3 };

struct FakeSpace {
  char folder[HOOK_TEXT];
  int kind;  // SPACE_*
  uint64_t mb;
};
static FakeSpace Spaces[HOOK_FOLDERS];
static int SpaceCount = 0;
static std::mutex SpaceLock;  // the steps change the table while any thread may write

// Whether the file at path lies in a folder faked full.
static bool HookFull(const char* path) {
  std::string parent(path);
  parent.erase(parent.find_last_of('/') + 1);
  std::lock_guard<std::mutex> g(SpaceLock);
  for (int i = 0; i < SpaceCount; i++)
    if (Spaces[i].kind == SPACE_FULL && FileSame(Spaces[i].folder, parent.c_str())) return true;
  return false;
}

static int HookSysInfo(const char* folder, FileSysInfo* out) {
  std::unique_lock<std::mutex> g(SpaceLock);
  for (int i = 0; i < SpaceCount; i++) {
    const FakeSpace& s = Spaces[i];
    if (strcmp(s.folder, folder) != 0 || s.kind == SPACE_REAL) continue;
    if (s.kind == SPACE_FAIL) return 1;
    out->freeUnits = s.kind == SPACE_FULL ? 0 : s.mb * 256;  // 4096-byte units
    out->sectorsPerUnit = 8;
    out->bytesPerSector = 512;
    return 0;
  }
  g.unlock();
  FileSetSysInfoHook(nullptr);
  int rc = FileQuerySysInfo(folder, out);
  FileSetSysInfoHook(HookSysInfo);
  return rc;
}

// Sets the fake of one folder from "MB", "fail" or "real". 0, or 1 for a bad value.
static int SpaceSet(const char* folder, size_t folderLen, const char* value) {
  int kind;
  uint64_t mb = 0;
  if (strncmp(value, "fail", 4) == 0) {
    kind = SPACE_FAIL;
  } else if (strncmp(value, "full", 4) == 0) {
    kind = SPACE_FULL;
  } else if (strncmp(value, "real", 4) == 0) {
    kind = SPACE_REAL;
  } else {
    char* end = nullptr;
    mb = strtoull(value, &end, 10);
    if (end == value) return 1;
    kind = SPACE_MB;
  }
  if (folderLen >= HOOK_TEXT) return 1;
  std::lock_guard<std::mutex> g(SpaceLock);
  int i = 0;
  while (i < SpaceCount && !(strlen(Spaces[i].folder) == folderLen &&
                             strncmp(Spaces[i].folder, folder, folderLen) == 0)) {
    i++;
  }
  if (i == SpaceCount) {
    if (SpaceCount == HOOK_FOLDERS) return 1;
    SpaceCount++;
    memcpy(Spaces[i].folder, folder, folderLen);
    Spaces[i].folder[folderLen] = '\0';
  }
  Spaces[i].kind = kind;
  Spaces[i].mb = mb;
  FileSetSysInfoHook(HookSysInfo);
  if (kind == SPACE_FULL) FileSetFullHook(HookFull);
  return 0;
}

// Takes FOLDER=VALUE pairs separated by ';': "a=500;b=fail" gives a 500 MB and makes queries for b
// fail. A rest without '=' ends the parse without an error. Entries before a bad one stay set.
static int SpaceParse(const char* text) {
  for (const char* p = text; *p != '\0';) {
    const char* eq = strchr(p, '=');
    if (eq == nullptr) break;
    const char* end = strchr(eq, ';');
    if (end == nullptr) end = eq + strlen(eq);
    if (SpaceSet(p, (size_t)(eq - p), eq + 1) != 0) return 1;
    p = *end == ';' ? end + 1 : end;
  }
  return 0;
}

/*=== timed file-system steps ===*/

struct FsStep {
  char verb[16];
  char a[HOOK_TEXT];
  char b[HOOK_TEXT];
};
static FsStep Steps[HOOK_STEPS];
static int StepCount = 0;
static int64_t StepsStartMs = 0;

static void StepRun(void* user, int64_t) {
  const FsStep* s = static_cast<const FsStep*>(user);
  std::error_code ec;
  int rc = 0;
  if (strcmp(s->verb, "mkdir") == 0) {
    rc = FileMakeDirs(s->a);
  } else if (strcmp(s->verb, "chmod") == 0) {
    rc = chmod(s->b, (mode_t)strtoul(s->a, nullptr, 8));
  } else if (strcmp(s->verb, "rename") == 0) {
    rc = rename(s->a, s->b);
  } else if (strcmp(s->verb, "remove") == 0) {
    std::filesystem::remove_all(s->a, ec);
    rc = ec ? 1 : 0;
  } else if (strcmp(s->verb, "symlink") == 0) {
    rc = symlink(s->a, s->b);
  } else if (strcmp(s->verb, "space") == 0) {
    rc = SpaceSet(s->a, strlen(s->a), s->b);
  } else if (strcmp(s->verb, "clock-step") == 0) {
    int64_t ms = 0;
    bool back = s->a[0] == '-';
    rc = ClockParseSeconds(s->a + (back || s->a[0] == '+'), &ms);
    if (rc == 0) ClockStepVirtual(back ? -ms : ms);
  } else if (strcmp(s->verb, "clock-sync") == 0) {
    rc = strcmp(s->a, "yes") == 0 || strcmp(s->a, "no") == 0 ? 0 : 1;
    if (rc == 0) ClockSetVirtualSync(strcmp(s->a, "yes") == 0);
  } else if (strcmp(s->verb, "signal") == 0) {
    // A stop signal at a moment of the simulated run, as the service manager or a terminal sends it.
    static const struct {
      const char* name;
      int number;
    } Signals[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
    rc = 1;
    for (const auto& g : Signals)
      if (strcmp(g.name, s->a) == 0) rc = raise(g.number);
  }
  Printf("Test step %s %s %s: %s\n", s->verb, s->a, s->b, rc == 0 ? "done" : "failed");
}

// How many arguments each verb takes.
static const struct {
  const char* verb;
  int args;
} StepVerbs[] = {{"mkdir", 1}, {"chmod", 2}, {"rename", 2}, {"remove", 1}, {"symlink", 2}, {"space", 2},
    {"clock-step", 1}, {"clock-sync", 1}, {"signal", 1}};

// Reads one line of time, verb and one or two arguments, split at blanks, so a path cannot contain
// any. Returns 0 for a step taken or a line skipped, else 1 with the reason in why. '#' marks a
// comment only as the first character.
static int StepTake(void*, char* line, char* why, size_t whySize) {
  if (line[0] == '#' || line[strspn(line, " \t")] == '\0') return 0;
  if (StepCount == HOOK_STEPS) return snprintf(why, whySize, "too many steps"), 1;
  char when[32] = "";
  FsStep s{};
  int n = sscanf(line, "%31s %15s %255s %255s", when, s.verb, s.a, s.b);
  int64_t ms = 0;
  if (n < 3 || ClockParseSeconds(when, &ms) != 0) return snprintf(why, whySize, "bad step"), 1;
  for (const auto& v : StepVerbs) {
    if (strcmp(v.verb, s.verb) != 0) continue;
    // n also counts the time and the verb: "5 rename a b" gives 4, leaving 2 arguments.
    if (n - 2 != v.args) return snprintf(why, whySize, "%s takes %d arguments", v.verb, v.args), 1;
    Steps[StepCount] = s;
    // The event keeps a pointer to the step until it runs, so it must point into the static array,
    // not at the local s.
    MsgEventSchedule(StepsStartMs + ms, StepRun, &Steps[StepCount]);
    StepCount++;
    return 0;
  }
  snprintf(why, whySize, "unknown verb");
  return 1;
}

int TestHooksStart(char* err, size_t errSize) {
  if (const char* fake = getenv("KESTRIVON_TEST_FREE_SPACE")) {
    if (SpaceParse(fake) != 0) return snprintf(err, errSize, "bad KESTRIVON_TEST_FREE_SPACE"), 1;
    Printf("Test hook: faked free space\n");
  }
  if (const char* script = getenv("KESTRIVON_TEST_FS_STEPS")) {
    // Set before the script is read, since StepTake adds each step's time to it.
    StepsStartMs = ClockMonoMs();
    if (FileScriptRead(script, "file-system steps", StepTake, nullptr, err, errSize) != 0) return 1;
    Printf("Test hook: %d file-system steps\n", StepCount);
  }
  return 0;
}

/*=== a hung input ===*/

void TestHooksInputStall() {
  const char* stall = getenv("KESTRIVON_TEST_INPUT_STALL");
  if (stall == nullptr) return;
  char* end = nullptr;
  long from = strtol(stall, &end, 10);
  // "5-20" gives 5 and 20; without a dash both ends are the same second. Both count from this
  // call.
  long to = *end == '-' ? strtol(end + 1, nullptr, 10) : from;
  SoundSimSetStall(ClockMonoMs() + from * 1000, ClockMonoMs() + to * 1000);
  Printf("Test hook: simulated inputs hang from %ld s to %ld s\n", from, to);
}
