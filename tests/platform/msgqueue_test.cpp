// Tests of the message queue: order, timers and events under the virtual clock, wake-ups from
// other threads and from a signal handler under the real clock.
#include "platform/msgqueue.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

// Exercises the message queue through a fixture that resets the queue and returns to the real
// clock around each test, because queue, clock and wait hook are shared by the whole process.
// Tests that call StartVirtual can compare exact times: the clock stands still until a wait moves
// it to the next due item or its own deadline, or until ClockAdvanceTo is called. Tests on the
// real clock involve threads, signals or sleeps, so they check lower bounds and arrival, not exact
// times. A message obtained from MsgWait is handed back with MsgReply or MsgDelete.
class MsgQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSetReal();
    MsgQueueReset();
  }
  void TearDown() override {
    MsgSetWaitHook(nullptr);
    MsgQueueReset();
    ClockSetReal();
  }
  // A failed ASSERT here returns from this helper alone; the calling test carries on with its next
  // line. The queue is reset after the clock switch, so timers and events are set up against the
  // virtual time.
  static void StartVirtual(const ClockLocal& t) {
    ASSERT_EQ(ClockSetVirtual(t), 0);
    MsgQueueReset();
  }
};

static Msg MakeMsg(uint32_t type, uint32_t sysMsg) {
  // Value-initialisation zeroes the fields that are not arguments, so a test sets just what it
  // wants to check.
  Msg m{};
  m.type = type;
  m.sysMsg = sysMsg;
  return m;
}

TEST_F(MsgQueueTest, PostedMessagesComeInOrderAsCopies) {
  Msg m = MakeMsg(MSG_DEVICE, 960);
  m.param1 = 0x1234;
  m.param2 = 0x5678;
  m.key = 0x26;
  m.qualifier = 0x8003;
  ASSERT_EQ(MsgPost(m), 0);
  m.sysMsg = 957;
  ASSERT_EQ(MsgPost(m), 0);
  m.sysMsg = 0;  // the queue holds copies
  Msg* a = MsgWait(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, uint32_t{MSG_DEVICE});
  EXPECT_EQ(a->sysMsg, 960u);
  EXPECT_EQ(a->param1, 0x1234u);
  EXPECT_EQ(a->param2, 0x5678u);
  EXPECT_EQ(a->key, 0x26);
  EXPECT_EQ(a->qualifier, 0x8003);
  MsgReply(a);
  Msg* b = MsgWait(0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->sysMsg, 957u);
  MsgDelete(b);
  // A timeout of 0 polls: with both messages taken, the call returns null at once instead of
  // waiting.
  EXPECT_EQ(MsgWait(0), nullptr);
}

TEST_F(MsgQueueTest, FullQueueRefusesAndKeepsWhatItHas) {
  int posted = 0;
  // Each message carries its own index in sysMsg, which lets the drain below check order as well
  // as number. The refused post is not counted, so its index must not turn up later.
  while (MsgPost(MakeMsg(MSG_SYSTEM, static_cast<uint32_t>(posted))) == 0) {
    posted++;
    // Ends the loop if posts are never refused, rather than using up memory.
    ASSERT_LT(posted, 1 << 20) << "the queue never fills";
  }
  EXPECT_GE(posted, 1000);
  for (int i = 0; i < posted; i++) {
    Msg* m = MsgWait(0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->sysMsg, static_cast<uint32_t>(i));
    MsgDelete(m);
  }
  EXPECT_EQ(MsgWait(0), nullptr);
}

TEST_F(MsgQueueTest, VirtualHourOf100msTicksAcrossMidnight) {
  // Half an hour before New Year, so the simulated hour crosses a day, a month and a year.
  // Midnight comes 1,800,000 ms in, exactly on the 18,000th tick, which is why the loop can look
  // for a time with all parts zero.
  StartVirtual({2008, 12, 31, 23, 30, 0, 0});
  int64_t start = ClockMonoMs();
  uint32_t id = MsgTimerStart(1, 100);
  ASSERT_EQ(id, 1u);
  int ticks = 0;
  int64_t lastDue = start;
  bool sawMidnight = false;
  while (Msg* m = MsgWait()) {
    ASSERT_EQ(m->type, uint32_t{MSG_TIMER});
    ASSERT_EQ(m->timerId, id);
    MsgReply(m);
    int64_t now = ClockMonoMs();
    // Exact equality is possible because virtual time jumps straight to each due moment. Comparing
    // with the previous tick, not with the start, shows the first tick that goes wrong.
    ASSERT_EQ(now - lastDue, 100) << "tick " << ticks << " drifted";
    lastDue = now;
    ticks++;
    ClockLocal t;
    ClockNowLocal(&t);
    if (t.year == 2009 && t.hour == 0 && t.minute == 0 && t.second == 0 && t.millisecond == 0)
      sawMidnight = true;
    // A repeating timer keeps the queue from going idle, so the loop needs its own end: 3,600,000
    // ms at 100 ms a tick gives the 36,000 ticks expected below.
    if (now - start >= 3600000) break;
  }
  EXPECT_EQ(ticks, 36000);
  EXPECT_TRUE(sawMidnight);
  ClockLocal end;
  ClockNowLocal(&end);
  EXPECT_EQ(end.year, 2009);
  EXPECT_EQ(end.month, 1);
  EXPECT_EQ(end.monthDay, 1);
  EXPECT_EQ(end.hour, 0);
  EXPECT_EQ(end.minute, 30);
  EXPECT_EQ(end.second, 0);
}

namespace {
struct Trace {
  std::vector<std::string> seen;
};
std::string Label(const char* what, int64_t at) { return std::string(what) + "@" + std::to_string(at); }

// The due time is absolute here, unlike the times RunVirtual notes, so expected labels must
// include the start time.
void EventNote(void* user, int64_t due) {
  static_cast<Trace*>(user)->seen.push_back(Label("event", due));
}
}  // namespace

// Runs the virtual queue until it goes idle or past `untilMs`, noting each timer message.
static void RunVirtual(Trace& tr, int64_t base, int64_t untilMs) {
  while (Msg* m = MsgWait()) {
    int64_t at = ClockMonoMs() - base;
    // A message at exactly untilMs is still noted; the first later one is deleted unrecorded. By
    // then the clock has already moved past the limit.
    if (at > untilMs) {
      MsgDelete(m);
      break;
    }
    if (m->type == MSG_TIMER) tr.seen.push_back(Label(("timer" + std::to_string(m->timerId)).c_str(), at));
    else tr.seen.push_back(Label(("msg" + std::to_string(m->sysMsg)).c_str(), at));
    MsgDelete(m);
  }
}

TEST_F(MsgQueueTest, TimersInterleaveByDueTimeThenStartOrder) {
  StartVirtual({2008, 12, 12, 10, 0, 0, 0});
  int64_t base = ClockMonoMs();
  ASSERT_EQ(MsgTimerStart(7, 250), 7u);
  ASSERT_EQ(MsgTimerStart(3, 100), 3u);
  Trace tr;
  RunVirtual(tr, base, 500);
  // At 500 both timers are due, timer 7 for the second time and timer 3 for the fifth. Timer 7 was
  // started first and is expected first, although its id is higher.
  std::vector<std::string> expect = {"timer3@100", "timer3@200", "timer7@250", "timer3@300",
                                     "timer3@400", "timer7@500", "timer3@500"};
  EXPECT_EQ(tr.seen, expect);
}

namespace {
// State handed from one ChainStep to the next through the raw user pointer. It must outlive the
// queue run, as must the Trace it points to.
struct Chain {
  Trace* tr;
  int64_t base;
  int left;
};
// An event that posts a message and schedules its successor, as a simulated device does.
void ChainStep(void* user, int64_t due) {
  auto* c = static_cast<Chain*>(user);
  c->tr->seen.push_back(Label("chain", due - c->base));
  // The numbers use `left` before it is decremented: with left at 3 the step posts 903 and then
  // 953, so the trace shows both the step and the order of its two posts.
  MsgPost(MakeMsg(MSG_DEVICE, static_cast<uint32_t>(900 + c->left)));
  MsgPost(MakeMsg(MSG_DEVICE, static_cast<uint32_t>(950 + c->left)));
  // The successor is timed from this event's due time, not from the clock, so the spacing stays at
  // 40 ms even if the event runs late. The last step schedules nothing, which ends the chain.
  if (--c->left > 0) MsgEventSchedule(due + 40, ChainStep, c);
}
}  // namespace

TEST_F(MsgQueueTest, EventsRunInDueOrderTiesInScheduleOrder) {
  StartVirtual({2008, 12, 12, 10, 0, 0, 0});
  int64_t b = ClockMonoMs();
  Trace tr;
  struct Sched {
    int64_t at;
  } plan[] = {{300}, {100}, {200}, {100}, {0}};
  std::vector<uint64_t> handles;
  // Scheduled out of time order, with two events sharing 100, so the run order must come from the
  // due times. Handles are kept in plan order: handles[2] is the event at 200.
  for (const Sched& s : plan) handles.push_back(MsgEventSchedule(b + s.at, EventNote, &tr));
  for (uint64_t h : handles) EXPECT_NE(h, 0u);
  // Cancel the 200 event; a second cancel of the same handle fails.
  EXPECT_EQ(MsgEventCancel(handles[2]), 0);
  EXPECT_EQ(MsgEventCancel(handles[2]), 1);
  // All four remaining events run inside this single call. Since none of them posts a message, the
  // wait goes on until nothing is left and then returns null.
  EXPECT_EQ(MsgWait(), nullptr) << "events alone produce no message; idle at the end";
  std::vector<std::string> expect = {Label("event", b + 0), Label("event", b + 100),
                                     Label("event", b + 100), Label("event", b + 300)};
  EXPECT_EQ(tr.seen, expect);
  EXPECT_EQ(ClockMonoMs(), b + 300) << "time stops at the last thing that happened";
  EXPECT_EQ(MsgEventCancel(handles[0]), 1) << "an event that ran cannot be cancelled";
}

TEST_F(MsgQueueTest, EventPostsAreDeliveredInOrderWithTimers) {
  StartVirtual({2008, 12, 12, 10, 0, 0, 0});
  int64_t b = ClockMonoMs();
  Trace tr;
  Chain c{&tr, b, 3};
  MsgTimerStart(1, 50);
  MsgEventSchedule(b + 30, ChainStep, &c);
  RunVirtual(tr, b, 150);
  // The chain steps fall at 30, 70 and 110 and the timer ticks at 50, 100 and 150. Both messages
  // of a step arrive at the step's own time, before the clock moves on to the next tick. The tick
  // at 200 is beyond the limit and ends the run.
  std::vector<std::string> expect = {
      "chain@30",  "msg903@30", "msg953@30",  "timer1@50", "chain@70",  "msg902@70",
      "msg952@70", "timer1@100", "chain@110", "msg901@110", "msg951@110", "timer1@150"};
  EXPECT_EQ(tr.seen, expect);
}

TEST_F(MsgQueueTest, SameRunTwiceGivesSameTrace) {
  std::vector<std::string> runs[2];
  // StartVirtual sets the same date and resets the queue, so nothing of the first run can reach
  // the second.
  for (auto& run : runs) {
    StartVirtual({2008, 12, 12, 23, 59, 0, 0});
    int64_t b = ClockMonoMs();
    Trace tr;
    Chain c{&tr, b, 20};
    MsgTimerStart(1, 100);
    MsgTimerStart(2, 70);
    MsgEventSchedule(b + 100, ChainStep, &c);
    RunVirtual(tr, b, 2000);
    run = tr.seen;
  }
  EXPECT_EQ(runs[0], runs[1]);
  // Guards against two equal but nearly empty traces. The 20 chain steps run from 100 to 860 ms
  // and note three entries each, which makes 60 before any timer tick is counted.
  EXPECT_GT(runs[0].size(), 40u);
}

TEST_F(MsgQueueTest, VirtualTimeoutAdvancesToTheDeadlineOnly) {
  StartVirtual({2008, 12, 12, 10, 0, 0, 0});
  int64_t b = ClockMonoMs();
  MsgTimerStart(1, 1000);
  // The tick is due at 1000, after this deadline, so the wait times out and leaves the clock at
  // 300. The poll that follows must not move it.
  EXPECT_EQ(MsgWait(300), nullptr);
  EXPECT_EQ(ClockMonoMs(), b + 300);
  EXPECT_EQ(MsgWait(0), nullptr);
  EXPECT_EQ(ClockMonoMs(), b + 300);
  // 300 + 700 is exactly the tick's due time: a tick due at the deadline is delivered and not
  // treated as a timeout.
  Msg* m = MsgWait(700);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, uint32_t{MSG_TIMER});
  EXPECT_EQ(ClockMonoMs(), b + 1000);
  MsgDelete(m);
}

TEST_F(MsgQueueTest, TimerIdsStopAndRestart) {
  StartVirtual({2008, 12, 12, 10, 0, 0, 0});
  // Id 0 asks the queue to choose an id, and two such timers must get different ones. Nonzero ids,
  // as in the other tests, come back unchanged.
  uint32_t a = MsgTimerStart(0, 100);
  uint32_t b = MsgTimerStart(0, 100);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(MsgTimerStop(a), 0);
  EXPECT_EQ(MsgTimerStop(a), 1);
  EXPECT_EQ(MsgTimerStop(12345), 1);
  // A stopped timer's queued message goes with it.
  Msg* m = MsgWait();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->timerId, b);
  MsgDelete(m);
  // Moving the clock does not itself queue the tick; that happens in the next wait. The key posted
  // in between therefore gets ahead of it.
  ClockAdvanceTo(ClockMonoMs() + 100);
  ASSERT_EQ(MsgPost(MakeMsg(MSG_KEY, 0)), 0);
  Msg* key = MsgWait();  // the key was queued first; the due tick goes in behind it
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->type, uint32_t{MSG_KEY});
  MsgDelete(key);
  EXPECT_EQ(MsgTimerStop(b), 0);
  EXPECT_EQ(MsgWait(), nullptr) << "the stopped timer's queued tick went with it";
  // Restarting an id moves its next tick to a full period from now.
  EXPECT_EQ(MsgTimerStart(5, 100), 5u);
  // 60 ms into the period. If the restart kept the old schedule, the tick would come 40 ms later,
  // not the 100 checked below.
  ClockAdvanceTo(ClockMonoMs() + 60);
  EXPECT_EQ(MsgTimerStart(5, 100), 5u);
  int64_t restart = ClockMonoMs();
  m = MsgWait();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ClockMonoMs(), restart + 100);
  MsgDelete(m);
}

TEST_F(MsgQueueTest, VirtualCatchUpAfterJumpKeepsEveryTick) {
  StartVirtual({2008, 12, 12, 10, 0, 0, 0});
  int64_t b = ClockMonoMs();
  MsgTimerStart(1, 100);
  ClockAdvanceTo(b + 1000);  // e.g. a long step in a test
  int ticks = 0;
  // Polling keeps the clock where the jump left it, so the loop ends after the tick due at 1000;
  // the one at 1100 is still ahead.
  while (Msg* m = MsgWait(0)) {
    ticks++;
    MsgDelete(m);
  }
  EXPECT_EQ(ticks, 10) << "ticks at 100..1000 each delivered once, one at a time";
  EXPECT_EQ(ClockMonoMs(), b + 1000);
}

TEST_F(MsgQueueTest, PostFromAnotherThreadWakesRealWait) {
  std::thread poster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    MsgPost(MakeMsg(MSG_DEVICE, 960));
  });
  // The long timeout is a ceiling for slow machines, not an expected delay: a working post ends
  // the wait after about 30 ms.
  Msg* m = MsgWait(20000);
  poster.join();
  ASSERT_NE(m, nullptr) << "the post did not wake the wait";
  EXPECT_EQ(m->sysMsg, 960u);
  MsgDelete(m);
}

TEST_F(MsgQueueTest, EventScheduledFromAnotherThreadWakesRealWait) {
  std::atomic<int> ran{0};
  std::thread t([&ran] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The lambda captures nothing so that it can serve as a plain function pointer; the flag
    // travels through the user pointer. An event produces no message of its own, so it posts one
    // to end the wait, after setting the flag that is checked next.
    MsgEventSchedule(ClockMonoMs(), [](void* u, int64_t) {
      static_cast<std::atomic<int>*>(u)->store(1);
      MsgPost(MakeMsg(MSG_SYSTEM, 1));
    }, &ran);
  });
  Msg* m = MsgWait(20000);
  t.join();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ran.load(), 1);
  MsgDelete(m);
}

TEST_F(MsgQueueTest, RealTimerTicks) {
  // Read the clock before the timer starts: its first tick counts from a moment at or after.
  int64_t start = ClockMonoMs();
  uint32_t id = MsgTimerStart(1, 10);
  for (int i = 0; i < 3; i++) {
    Msg* m = MsgWait(20000);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, uint32_t{MSG_TIMER});
    EXPECT_EQ(m->timerId, id);
    MsgDelete(m);
  }
  EXPECT_GE(ClockMonoMs() - start, 30) << "three 10 ms ticks cannot come sooner";
}

TEST_F(MsgQueueTest, RealTimeoutReturnsNull) {
  EXPECT_EQ(MsgWait(20), nullptr);
}

namespace {
void OnSignal(int) { MsgPostQuitFromSignal(); }
}  // namespace

TEST_F(MsgQueueTest, QuitFromSignalHandlerWakesWait) {
  struct sigaction sa {}, old{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // The handler must be in place before the thread starts, since SIGUSR1 by default ends the
  // process. The old action is kept and put back at the end.
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  pthread_t self = pthread_self();
  std::thread killer([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Aimed at the waiting thread itself, so the handler runs on the thread that is inside
    // MsgWait.
    pthread_kill(self, SIGUSR1);
  });
  Msg* m = MsgWait(20000);
  killer.join();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, uint32_t{MSG_QUIT});
  MsgDelete(m);
  // A signal before the wait is not lost either.
  raise(SIGUSR1);
  // raise returns after the handler has run, so the quit is already pending and a poll must find
  // it.
  m = MsgWait(0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, uint32_t{MSG_QUIT});
  MsgDelete(m);
  EXPECT_EQ(MsgWait(0), nullptr) << "one signal, one quit";
  sigaction(SIGUSR1, &old, nullptr);
}

namespace {
std::atomic<int> hookWaits{0}, hookWakes{0};
void HookWait(int timeoutMs) {
  hookWaits++;
  // Sleeps 5 ms at most, so it can return well before the wait's deadline. MsgWait then has to
  // call it again until the time is up or a message is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs < 5 ? timeoutMs : 5));
}
void HookWake() { hookWakes++; }
}  // namespace

TEST_F(MsgQueueTest, WaitHookTakesOverIdleWait) {
  // Static because the queue is given its address, which must stay valid until the hook is
  // removed.
  static const MsgWaitHook hook = {HookWait, HookWake};
  hookWaits = hookWakes = 0;
  MsgSetWaitHook(&hook);
  EXPECT_EQ(MsgWait(30), nullptr);
  EXPECT_GT(hookWaits.load(), 0);
  std::thread poster([] { MsgPost(MakeMsg(MSG_KEY, 0)); });
  // Joining first makes the wake count final before it is compared: one post, one wake.
  poster.join();
  EXPECT_EQ(hookWakes.load(), 1);
  Msg* m = MsgWait(20000);
  ASSERT_NE(m, nullptr);
  MsgDelete(m);
  MsgSetWaitHook(nullptr);
  int before = hookWaits.load();
  EXPECT_EQ(MsgWait(10), nullptr);
  EXPECT_EQ(hookWaits.load(), before) << "null restores the built-in wait";
}

TEST_F(MsgQueueTest, ManyPostingThreadsLoseNothingAndKeepTheirOrder) {
  const int kThreads = 4, kEach = 2000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; t++)
    ts.emplace_back([t] {
      for (int i = 0; i < kEach; i++) {
        Msg m = MakeMsg(MSG_DEVICE, static_cast<uint32_t>(i));
        // param1 names the sender and sysMsg its running number. Order is checked within each
        // thread, as the threads may interleave in whatever way they like.
        m.param1 = static_cast<uintptr_t>(t);
        while (MsgPost(m) != 0) std::this_thread::yield();  // full: the main thread drains
      }
    });
  std::vector<uint32_t> next(kThreads, 0);
  int got = 0;
  while (got < kThreads * kEach) {
    Msg* m = MsgWait(20000);
    ASSERT_NE(m, nullptr) << "a post was lost or did not wake the wait, after " << got;
    // Checked before param1 is used as an index into `next`.
    ASSERT_LT(m->param1, static_cast<uintptr_t>(kThreads));
    EXPECT_EQ(m->sysMsg, next[m->param1]++) << "thread " << m->param1 << " out of order";
    MsgDelete(m);
    got++;
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(MsgWait(0), nullptr);
}

TEST_F(MsgQueueTest, LateRealTimerCatchesUpOneTickAtATime) {
  uint32_t id = MsgTimerStart(1, 10);
  // Six 10 ms periods pass without a wait. The check below asks for at least five ticks.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the main thread was busy
  int ticks = 0;
  while (Msg* m = MsgWait(0)) {
    EXPECT_EQ(m->timerId, id);
    MsgDelete(m);
    ticks++;
    // New ticks can fall due while the loop drains old ones, so a limit keeps a faulty queue from
    // looping forever.
    ASSERT_LT(ticks, 1000);
  }
  EXPECT_GE(ticks, 5) << "missed ticks are delivered, not dropped";
}
