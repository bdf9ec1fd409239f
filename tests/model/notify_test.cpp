// Notices: registration table, calling order, unregistering during a call, and the notice
// EventLog sends for every event it logs.
#include "model/notify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/logger.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// Registers recording views and checks which notices reach them, in what order and with what
// content. Record is the handler for each of them: it gets its Recorder through the user pointer
// and appends a Seen to a vector shared by the views, so the order of entries is the order of
// calls. Notices come from ViewNotify directly or from EventLog. The fixture remembers the slots
// it was given and releases them after each test.
struct Seen {
  int view;
  int kind;
  int logger;
  const EventRecord* event;
  std::string text;  // copied during the call: the record is only valid then
  uint8_t type;
};

struct Recorder {
  int view;
  std::vector<Seen>* seen;
  int unregisterSlot = -1;  // slot this view removes when called, or -1
};

void Record(const ViewNotice& n, void* user) {
  Recorder* r = static_cast<Recorder*>(user);
  r->seen->push_back(Seen{r->view, n.kind, n.logger, n.event, n.event ? n.event->text : "",
                          n.event ? n.event->type : uint8_t{0xFF}});
  // Runs after the entry is stored, so the view's own call is on record before it changes the
  // table in the middle of a notice.
  if (r->unregisterSlot >= 0) ViewUnregister(r->unregisterSlot);
}

class NotifyTest : public testing::Test {
 protected:
  void SetUp() override {
    LoggerInitAll();
    ConsoleSetEcho(false);
    ASSERT_EQ(ClockSetVirtual(ClockLocal{2008, 7, 4, 10, 0, 0, 0}), 0);
  }
  void TearDown() override {
    // A slot that was freed and given out again stands here twice and is unregistered twice.
    for (int s : slots) ViewUnregister(s);
    while (EventRecord* r = EventListHead(&Loggers[0].events)) {
      EventRemove(r);
      EventRecordFree(r);
    }
    LoggerInitAll();
    ClockSetReal();
  }
  // Failed registrations return -1 and are not remembered.
  int Add(Recorder* r) {
    int s = ViewRegister(Record, r);
    if (s >= 0) slots.push_back(s);
    return s;
  }
  std::vector<int> slots;
  std::vector<Seen> seen;
};

TEST_F(NotifyTest, EveryViewIsCalledInRegistrationOrder) {
  Recorder a{1, &seen}, b{2, &seen}, c{3, &seen};
  int sa = Add(&a);
  ASSERT_GE(Add(&b), 0);
  ASSERT_GE(sa, 0);
  ViewUnregister(sa);  // a's slot is free again: c takes it but still comes after b
  ASSERT_EQ(Add(&c), sa);
  // c sits in the lower slot but registered last, so a walk by slot number would call it before b
  // and fail here.
  ViewNotify(VIEW_LEVELS_MEASURED, 3);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].view, 2);
  EXPECT_EQ(seen[1].view, 3);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.kind, VIEW_LEVELS_MEASURED);
    EXPECT_EQ(s.logger, 3);
    EXPECT_EQ(s.event, nullptr);
  }
}

TEST_F(NotifyTest, TableFullAndNullHandlerRegisterNothing) {
  EXPECT_EQ(ViewRegister(nullptr, nullptr), -1);
  // Sized in full before registering, because the table keeps pointers to the elements and a
  // growing vector would move them.
  std::vector<Recorder> views(VIEW_MAX, Recorder{0, &seen});
  for (int i = 0; i < VIEW_MAX; i++) {
    views[i].view = i;
    ASSERT_GE(Add(&views[i]), 0) << "view " << i;
  }
  Recorder extra{99, &seen};
  EXPECT_EQ(Add(&extra), -1);
  ViewNotify(VIEW_PROGRESS, -1);
  ASSERT_EQ(seen.size(), static_cast<size_t>(VIEW_MAX));
  for (int i = 0; i < VIEW_MAX; i++) EXPECT_EQ(seen[i].view, i);
}

TEST_F(NotifyTest, ViewRemovedDuringACallIsNotCalledAfterIt) {
  Recorder a{1, &seen}, b{2, &seen};
  Add(&a);
  int sb = Add(&b);
  // a is called first and removes b while the notice is still under way, so one entry is expected,
  // not two.
  a.unregisterSlot = sb;
  ViewNotify(VIEW_FREE_SPACE, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].view, 1);
  ViewUnregister(99);  // out of range: ignored
  ViewUnregister(-1);
}

TEST_F(NotifyTest, EventLogSendsTheRecordItLogged) {
  Recorder a{1, &seen};
  Add(&a);
  struct Case {
    uint8_t mask;
    const char* text;
    uint8_t type;
    uint8_t typeSeen;  // a second hour marker of the same name is logged as a restart
  } cases[] = {
      {0, "2008-07-04 10", EVENT_NEW_HOUR, EVENT_NEW_HOUR},
      {CHANNEL_LEFT, "Dead air L", EVENT_DEAD_AIR_LEFT, EVENT_DEAD_AIR_LEFT},
      {CHANNEL_EXTERNAL, "Line 3", EVENT_EXTERNAL, EVENT_EXTERNAL},
      {0, "2008-07-04 10", EVENT_NEW_HOUR, EVENT_RESTART},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    seen.clear();
    EventRecord* r = EventLog(c.mask, c.text, c.type);
    ASSERT_NE(r, nullptr);
    // Without a keeper the event counts as kept at once.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, VIEW_EVENT_LOGGED);
    EXPECT_EQ(seen[1].kind, VIEW_EVENT_KEPT);
    for (const auto& s : seen) {
      EXPECT_EQ(s.logger, 0);
      EXPECT_EQ(s.event, r);
      EXPECT_EQ(s.type, c.typeSeen);
      EXPECT_EQ(s.text, std::string(r->text));
    }
    EXPECT_EQ(EventListHead(&Loggers[0].events), r);
  }
}

}  // namespace
