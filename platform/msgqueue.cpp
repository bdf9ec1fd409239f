// The message queue, its timers and scheduled events. One mutex guards everything; the main
// thread sleeps in poll() on an eventfd that posts, signals and the wait hook's wake all poke.
#include "platform/msgqueue.h"

#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

enum {
  MSG_QUEUE_MAX = 16384,   // pending messages; more are refused
  MSG_TIMERS = 32,         // timers at once
  MSG_TIMER_MAX_LAG = 2000,  // ms a real-clock timer may fall behind before it skips ahead
  MSG_HOOK_WAIT_MAX = 100,   // ms; the hook cannot be woken by a signal, so it naps this long
};

namespace {

struct MsgTimer {
  uint32_t id;  // 0 = free slot
  uint32_t periodMs;
  int64_t dueMs;
  uint64_t seq;  // key in the schedule while not posted
  bool posted;   // its MSG_TIMER is queued and not yet handed out
};

// One row of the schedule: a timer's next tick or a scheduled callback.
struct MsgItem {
  int timer;  // index into msgTimers, or -1 for an event
  MsgEventFn fn;
  void* user;
};

using MsgKey = std::pair<int64_t, uint64_t>;  // due time, then scheduling order

std::mutex msgLock;
std::deque<Msg*> msgPending;
std::map<MsgKey, MsgItem> msgSchedule;
std::unordered_map<uint64_t, int64_t> msgEventDue;  // event handle (its seq) -> due time
MsgTimer msgTimers[MSG_TIMERS];
uint64_t msgNextSeq = 1;
uint32_t msgNextTimerId = 0x1000;
MsgWaitHook msgHook;
bool msgHookSet = false;
// The main thread is between deciding to sleep and waking up, until msgSleepDue at the latest.
// Only then does a post or an earlier event need the eventfd: the rest of the time it will see
// the change before it sleeps, and a write would only cost two system calls. (A wait hook is
// still woken every time: it may sleep on more than this queue.)
bool msgSleeping = false;
int64_t msgSleepDue = 0;

std::atomic<int> msgWakeFd{-1};
std::atomic<bool> msgQuitRequested{false};
std::once_flag msgInitOnce;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal path needs lock-free atomics");

}  // namespace

static void MsgInit() {
  std::call_once(msgInitOnce, [] { msgWakeFd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); });
}

static void MsgWakeFdPoke() {
  int fd = msgWakeFd.load();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

static void MsgWakeFdDrain() {
  int fd = msgWakeFd.load();
  uint64_t count;
  if (fd >= 0) {
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
  }
}

// Removes queued MSG_TIMER messages of a timer; caller holds msgLock.
static void MsgDropTimerMessages(uint32_t id) {
  auto it = std::remove_if(msgPending.begin(), msgPending.end(), [id](Msg* m) {
    if (m->type != MSG_TIMER || m->timerId != id) return false;
    delete m;
    return true;
  });
  msgPending.erase(it, msgPending.end());
}

// Puts timer i into the schedule at its dueMs; caller holds msgLock.
static void MsgTimerArm(int i) {
  MsgTimer& t = msgTimers[i];
  t.seq = msgNextSeq++;
  t.posted = false;
  msgSchedule.emplace(MsgKey{t.dueMs, t.seq}, MsgItem{i, nullptr, nullptr});
}

static int MsgTimerFind(uint32_t id) {
  for (int i = 0; i < MSG_TIMERS; i++)
    if (id != 0 && msgTimers[i].id == id) return i;
  return -1;
}

/*=== posting ===*/

int MsgPost(const Msg& m) {
  MsgInit();
  bool hook;
  MsgWaitHook h;
  bool wake;
  {
    std::lock_guard<std::mutex> g(msgLock);
    if (msgPending.size() >= MSG_QUEUE_MAX) return 1;
    msgPending.push_back(new Msg(m));
    wake = msgSleeping;
    hook = msgHookSet;
    h = msgHook;
  }
  if (wake) MsgWakeFdPoke();
  if (hook && h.wake) h.wake();
  return 0;
}

void MsgPostQuitFromSignal() {
  int saved = errno;
  msgQuitRequested.store(true);
  MsgWakeFdPoke();
  errno = saved;
}

int MsgTakeDevice(uintptr_t device, Msg* out) {
  std::lock_guard<std::mutex> g(msgLock);
  auto it = std::find_if(msgPending.begin(), msgPending.end(),
                         [device](const Msg* m) { return m->type == MSG_DEVICE && m->param1 == device; });
  if (it == msgPending.end()) return 0;
  *out = **it;
  delete *it;
  msgPending.erase(it);
  return 1;
}

void MsgReply(Msg* m) { delete m; }

void MsgDelete(Msg* m) { delete m; }

/*=== waiting ===*/

// Runs every schedule row due at or before now, in (due, order) order. Callbacks run without
// the lock so that they may post, schedule and cancel. Caller holds lk.
static void MsgRunDue(std::unique_lock<std::mutex>& lk, int64_t now) {
  while (!msgSchedule.empty() && msgSchedule.begin()->first.first <= now) {
    auto it = msgSchedule.begin();
    MsgKey key = it->first;
    MsgItem item = it->second;
    msgSchedule.erase(it);
    if (item.timer >= 0) {
      MsgTimer& t = msgTimers[item.timer];
      Msg* m = new Msg{};
      m->type = MSG_TIMER;
      m->timerId = t.id;
      msgPending.push_back(m);
      t.posted = true;
      continue;
    }
    msgEventDue.erase(key.second);
    lk.unlock();
    item.fn(item.user, key.first);
    lk.lock();
  }
}

// Takes the oldest message off the queue; a timer's next tick is armed as its message leaves,
// so that a slow main thread gets its ticks one after another, never a pile of them at once.
static Msg* MsgTake() {
  Msg* m = msgPending.front();
  msgPending.pop_front();
  if (m->type == MSG_TIMER) {
    int i = MsgTimerFind(m->timerId);
    if (i >= 0 && msgTimers[i].posted) {
      MsgTimer& t = msgTimers[i];
      t.dueMs += t.periodMs;
      int64_t now = ClockMonoMs();
      if (!ClockIsVirtual() && t.dueMs < now - MSG_TIMER_MAX_LAG) t.dueMs = now + t.periodMs;
      MsgTimerArm(i);
    }
  }
  return m;
}

Msg* MsgWait(int timeoutMs) {
  MsgInit();
  int64_t deadline = timeoutMs >= 0 ? ClockMonoMs() + timeoutMs : -1;
  for (;;) {
    std::unique_lock<std::mutex> lk(msgLock);
    msgSleeping = false;
    if (msgQuitRequested.exchange(false)) {
      Msg* q = new Msg{};
      q->type = MSG_QUIT;
      msgPending.push_back(q);
    }
    MsgRunDue(lk, ClockMonoMs());
    if (!msgPending.empty()) return MsgTake();

    if (ClockIsVirtual()) {
      // A stop signal raised by what just ran is taken at its moment, before time moves on.
      if (msgQuitRequested.load()) continue;
      // Discrete-event run: nothing to do now, so time jumps to the next thing that happens.
      if (msgSchedule.empty()) return nullptr;
      int64_t next = msgSchedule.begin()->first.first;
      if (deadline >= 0 && next > deadline) {
        ClockAdvanceTo(deadline);
        return nullptr;
      }
      ClockAdvanceTo(next);
      continue;
    }

    int64_t now = ClockMonoMs();
    if (deadline >= 0 && now >= deadline) return nullptr;
    int64_t wait = -1;
    if (!msgSchedule.empty()) wait = std::max<int64_t>(0, msgSchedule.begin()->first.first - now);
    if (deadline >= 0) wait = wait < 0 ? deadline - now : std::min(wait, deadline - now);
    bool hook = msgHookSet && msgHook.wait;
    MsgWaitHook h = msgHook;
    msgSleeping = true;
    msgSleepDue = wait < 0 ? INT64_MAX : now + wait;
    lk.unlock();
    if (hook) {
      int nap = wait < 0 || wait > MSG_HOOK_WAIT_MAX ? MSG_HOOK_WAIT_MAX : static_cast<int>(wait);
      h.wait(nap);
      MsgWakeFdDrain();
    } else {
      pollfd p{msgWakeFd.load(), POLLIN, 0};
      int r = poll(&p, 1, wait > INT32_MAX ? INT32_MAX : static_cast<int>(wait));
      if (r > 0) MsgWakeFdDrain();
    }
  }
}

void MsgSetWaitHook(const MsgWaitHook* hook) {
  std::lock_guard<std::mutex> g(msgLock);
  msgHookSet = hook != nullptr;
  msgHook = hook ? *hook : MsgWaitHook{};
}

/*=== timers ===*/

uint32_t MsgTimerStart(uint32_t idRequest, uint32_t periodMs) {
  MsgInit();
  std::lock_guard<std::mutex> g(msgLock);
  int i = MsgTimerFind(idRequest);
  if (i >= 0) {
    // Restarting a running timer: its old tick and any queued message go.
    MsgTimer& t = msgTimers[i];
    if (!t.posted) msgSchedule.erase(MsgKey{t.dueMs, t.seq});
    MsgDropTimerMessages(t.id);
  } else {
    for (i = 0; i < MSG_TIMERS && msgTimers[i].id != 0; i++) {
    }
    if (i == MSG_TIMERS) return 0;
    uint32_t id = idRequest;
    while (id == 0 || MsgTimerFind(id) >= 0) id = msgNextTimerId++;
    msgTimers[i].id = id;
  }
  MsgTimer& t = msgTimers[i];
  t.periodMs = periodMs ? periodMs : 1;
  t.dueMs = ClockMonoMs() + t.periodMs;
  MsgTimerArm(i);
  return t.id;
}

int MsgTimerStop(uint32_t id) {
  std::lock_guard<std::mutex> g(msgLock);
  int i = MsgTimerFind(id);
  if (i < 0) return 1;
  MsgTimer& t = msgTimers[i];
  if (!t.posted) msgSchedule.erase(MsgKey{t.dueMs, t.seq});
  MsgDropTimerMessages(id);
  t = MsgTimer{};
  return 0;
}

/*=== scheduled events ===*/

uint64_t MsgEventSchedule(int64_t dueMs, MsgEventFn fn, void* user) {
  if (!fn) return 0;
  MsgInit();
  bool hook;
  MsgWaitHook h;
  uint64_t handle;
  bool wake;
  {
    std::lock_guard<std::mutex> g(msgLock);
    handle = msgNextSeq++;
    msgSchedule.emplace(MsgKey{dueMs, handle}, MsgItem{-1, fn, user});
    msgEventDue.emplace(handle, dueMs);
    wake = msgSleeping && dueMs < msgSleepDue;
    hook = msgHookSet;
    h = msgHook;
  }
  // A sleeping main thread must notice an event earlier than what it sleeps towards.
  if (wake) MsgWakeFdPoke();
  if (hook && h.wake) h.wake();
  return handle;
}

int MsgEventCancel(uint64_t handle) {
  std::lock_guard<std::mutex> g(msgLock);
  auto it = msgEventDue.find(handle);
  if (it == msgEventDue.end()) return 1;
  msgSchedule.erase(MsgKey{it->second, handle});
  msgEventDue.erase(it);
  return 0;
}

void MsgQueueReset() {
  MsgInit();
  std::lock_guard<std::mutex> g(msgLock);
  for (Msg* m : msgPending) delete m;
  msgPending.clear();
  msgSchedule.clear();
  msgEventDue.clear();
  for (MsgTimer& t : msgTimers) t = MsgTimer{};
  msgQuitRequested.store(false);
  MsgWakeFdDrain();
}
