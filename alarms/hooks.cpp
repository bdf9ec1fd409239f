// The hook runner: a queue filled by the main thread, a thread that starts, watches, times
// out and reaps the children.
#include "alarms/hooks.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

// Runs an external command for queued events and keeps watch over its child processes. The main
// thread splits the command, prepares the environment and fills the queue; one worker thread takes
// events out, starts children, reaps them and kills those over the limit. The queue and the stop
// request are shared under the lock. The command words, base environment and time limit are set
// before the worker starts and are not changed while it runs, so it reads them without locking.
// Stopping sets a deadline and then waits for the worker to end.
extern char** environ;

namespace {

enum : int64_t { HOOK_POLL_MS = 20 };  // how often running children are looked at

struct HookRun {
  int pid;
  int64_t startedMs;
  // Keeps the kill from being repeated on each poll and tells HookReport why the child ended.
  bool killed;
  AlarmEvent event;
};

struct HookState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<AlarmEvent> queue;  // guarded by lock
  bool stopping = false;         // guarded by lock
  int64_t stopByMs = 0;          // guarded by lock
  std::thread thread;
  bool started = false;
  uint32_t kinds = ALARM_KINDS_DEFAULT;
  std::string problem;               // why the last start failed; "" after one that worked
  bool problemNew = false;           // guarded by lock: problem changed, not yet taken
  int64_t limitMs = HOOK_TIME_LIMIT_MS;
  std::vector<std::string> words;
  std::vector<std::string> baseEnv;  // the logger's environment less our own names
};
HookState Hooks;

void HookEnvAdd(std::vector<std::string>* env, const char* name, const char* value) {
  env->push_back(std::string(name) + "=" + value);
}

// Starts one run of e. true when the child runs.
bool HookSpawn(const AlarmEvent& e, int* pid) {
  std::vector<std::string> env = Hooks.baseEnv;
  char number[16];
  snprintf(number, sizeof number, "%d", e.logger);
  HookEnvAdd(&env, "KESTRIVON_LOGGER", number);
  HookEnvAdd(&env, "KESTRIVON_TIME", e.time);
  snprintf(number, sizeof number, "%u", e.type);
  HookEnvAdd(&env, "KESTRIVON_TYPE", number);
  HookEnvAdd(&env, "KESTRIVON_KIND", e.kind);
  snprintf(number, sizeof number, "%u", e.channels);
  HookEnvAdd(&env, "KESTRIVON_CHANNELS", number);
  HookEnvAdd(&env, "KESTRIVON_TEXT", e.text);
  HookEnvAdd(&env, "KESTRIVON_STATION", e.station);
  std::vector<const char*> envp, argv;
  for (const std::string& s : env) envp.push_back(s.c_str());
  envp.push_back(nullptr);
  for (const std::string& w : Hooks.words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  return ProcessSpawn(argv.data(), envp.data(), pid) == 0;
}

// Why program (a path, or a name looked up on path) cannot be run: "not found", "not a file",
// "not executable", or "" when it looks runnable.
std::string HookProgramProblem(const std::string& program, const char* path) {
  auto check = [](const std::string& file) -> std::string {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return "not found";
    if (!S_ISREG(st.st_mode)) return "not a file";
    return access(file.c_str(), X_OK) == 0 ? "" : "not executable";
  };
  if (program.find('/') != std::string::npos) return check(program);
  std::string best = "not found on PATH";
  for (const char* p = path ? path : ""; *p;) {
    size_t n = strcspn(p, ":");
    std::string dir = n ? std::string(p, n) : ".";
    std::string why = check(dir + "/" + program);
    if (why.empty()) return why;
    if (why != "not found") best = why + " (" + dir + "/" + program + ")";
    p += n;
    if (*p == ':') p++;
  }
  return best;
}

// The child's PATH as the hook gets it, for the look-up above.
const char* HookPath() {
  for (const std::string& e : Hooks.baseEnv)
    if (e.compare(0, 5, "PATH=") == 0) return e.c_str() + 5;
  return "/usr/local/bin:/usr/bin:/bin";
}

// Notes why a start failed (or that one worked), with a console line when the reason changes.
void HookProblemSet(const std::string& why) {
  std::lock_guard<std::mutex> g(Hooks.lock);
  if (why == Hooks.problem) return;
  Hooks.problem = why;
  if (why.empty()) {
    Printf("HOOK %s starts again\n", Hooks.words[0].c_str());
    return;
  }
  Hooks.problemNew = true;
  Printf("HOOK %s cannot be started: %s; no alarm runs it until that changes\n",
         Hooks.words[0].c_str(), why.c_str());
}

// The one console line of a run that failed; nothing for a clean exit.
void HookReport(const HookRun& r, int status) {
  const char* cmd = Hooks.words[0].c_str();
  // Tested before the signal case, because a run killed here would otherwise be reported as ended
  // by a signal.
  if (r.killed) {
    // Rounded up to whole seconds: a limit of 1500 ms is shown as 2 s.
    Printf("HOOK %s killed after %lld s (%s %s)\n", cmd,
           static_cast<long long>((Hooks.limitMs + 999) / 1000), r.event.kind, r.event.text);
  } else if (WIFSIGNALED(status)) {
    Printf("HOOK %s ended by signal %d (%s %s)\n", cmd, WTERMSIG(status), r.event.kind, r.event.text);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    Printf("HOOK %s failed with exit status %d (%s %s)\n", cmd, WEXITSTATUS(status), r.event.kind,
           r.event.text);
  }
}

// Reaps the ended runs (a console line for each failed one) and kills the overdue ones.
void HookWatch(std::vector<HookRun>* running, int64_t now) {
  for (size_t i = 0; i < running->size();) {
    HookRun& r = (*running)[i];
    int status = 0;
    // Zero means the child still runs, a positive result brings a status to report, and a negative
    // one drops the run without a line.
    int ended = ProcessReap(r.pid, &status);
    if (ended != 0) {
      if (ended > 0) HookReport(r, status);
      // The next run moves into slot i, so i must not advance; r is no longer valid after this.
      running->erase(running->begin() + static_cast<long>(i));
      continue;
    }
    // A killed run stays in the list until a later pass reaps it, and so still takes up one of the
    // HOOK_RUNNING_MAX places.
    if (!r.killed && now - r.startedMs >= Hooks.limitMs) {
      ProcessKill(r.pid);
      r.killed = true;
    }
    i++;
  }
}

void HookThread() {
  std::vector<HookRun> running;
  for (;;) {
    std::deque<AlarmEvent> ready;
    bool stopping;
    int64_t stopBy;
    {
      std::unique_lock<std::mutex> g(Hooks.lock);
      if (running.empty() && Hooks.queue.empty() && !Hooks.stopping) {
        Hooks.wake.wait(g);  // nothing runs, nothing waits: sleep until an event comes
      } else if (Hooks.queue.empty() || running.size() >= HOOK_RUNNING_MAX) {
        // Children are polled: a wake-up per child would need a signal handler of our own.
        Hooks.wake.wait_for(g, std::chrono::milliseconds(HOOK_POLL_MS));
      }
      while (!Hooks.queue.empty() && running.size() + ready.size() < HOOK_RUNNING_MAX) {
        ready.push_back(Hooks.queue.front());
        Hooks.queue.pop_front();
      }
      stopping = Hooks.stopping;
      stopBy = Hooks.stopByMs;
    }
    int64_t now = ClockRealMs();
    for (const AlarmEvent& e : ready) {
      HookRun r{0, now, false, e};
      if (HookSpawn(e, &r.pid)) {
        running.push_back(r);
        HookProblemSet("");
      } else {
        std::string why = HookProgramProblem(Hooks.words[0], HookPath());
        HookProblemSet(why.empty() ? "cannot be started" : why);
      }
    }
    HookWatch(&running, now);
    if (!stopping) continue;
    std::lock_guard<std::mutex> g(Hooks.lock);
    if (Hooks.queue.empty() && running.empty()) return;
    if (now < stopBy) continue;
    if (!Hooks.queue.empty()) Printf("HOOK: %d runs not started at shutdown\n", (int)Hooks.queue.size());
    for (HookRun& r : running) {
      ProcessKill(r.pid);
      int status;
      while (ProcessReap(r.pid, &status) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Printf("HOOK %s killed at shutdown (%s %s)\n", Hooks.words[0].c_str(), r.event.kind, r.event.text);
    }
    return;
  }
}

}  // namespace

int HooksStart(const char* command, uint32_t kinds, int64_t limitMs) {
  if (Hooks.started) return 2;
  std::vector<std::string> words;
  for (const char* p = command ? command : ""; *p;) {
    while (*p == ' ' || *p == '\t') p++;
    const char* end = p;
    while (*end && *end != ' ' && *end != '\t') end++;
    if (end > p) words.emplace_back(p, static_cast<size_t>(end - p));
    p = end;
  }
  if (words.empty()) return 1;
  if (words.size() > HOOK_WORDS_MAX) {
    Printf("HOOK: only the first %d words of the command are used\n", HOOK_WORDS_MAX);
    words.resize(HOOK_WORDS_MAX);
  }
  Hooks.words = words;
  Hooks.kinds = kinds;
  Hooks.problem.clear();
  Hooks.problemNew = false;
  Hooks.limitMs = limitMs > 0 ? limitMs : HOOK_TIME_LIMIT_MS;
  Hooks.baseEnv.clear();
  for (char** e = environ; e && *e; e++) {
    // A child must not speak to the service manager in the logger's name.
    if (strncmp(*e, "KESTRIVON_", 10) == 0 || strncmp(*e, "NOTIFY_SOCKET=", 14) == 0) continue;
    Hooks.baseEnv.emplace_back(*e);
  }
  Hooks.stopping = false;
  try {
    Hooks.thread = std::thread(HookThread);
  } catch (...) {
    Printf("HOOK: cannot start its thread; no hook runs\n");
    return 2;
  }
  Hooks.started = true;
  return 0;
}

void HooksQueue(const AlarmEvent& e) {
  if (!Hooks.started || !AlarmTakes(Hooks.kinds, e)) return;
  {
    std::lock_guard<std::mutex> g(Hooks.lock);
    if (Hooks.queue.size() >= HOOK_QUEUE_MAX) {
      Printf("HOOK: %d runs wait already; not run for %s %s\n", HOOK_QUEUE_MAX, e.kind, e.text);
      return;
    }
    Hooks.queue.push_back(e);
  }
  Hooks.wake.notify_one();
}

int HooksProblemTake(char* out, size_t size) {
  if (!Hooks.started) return 0;
  std::lock_guard<std::mutex> g(Hooks.lock);
  if (!Hooks.problemNew) return 0;
  Hooks.problemNew = false;
  char text[EVENT_TEXT_SIZE];
  std::string suffix = ": " + Hooks.problem;
  EventTextCompose(text, "HOOK ", Hooks.words[0].c_str(), suffix.c_str());
  snprintf(out, size, "%s", text);
  return 1;
}

void HooksStop(int64_t graceMs) {
  if (!Hooks.started) return;
  {
    std::lock_guard<std::mutex> g(Hooks.lock);
    Hooks.stopping = true;
    // Measured with ClockRealMs, the same clock HookThread compares it with.
    Hooks.stopByMs = ClockRealMs() + graceMs;
  }
  Hooks.wake.notify_one();
  Hooks.thread.join();
  // The worker has ended, so what is left can be cleared without the lock.
  Hooks.queue.clear();
  Hooks.started = false;
}
