// The webhook's own checks: which addresses it takes, and that a failure's console line never
// shows the address's secret parts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "alarms/http_listener.h"
#include "alarms/spool.h"
#include "alarms/webhook.h"
#include "platform/console.h"
#include "support/console_util.h"

namespace {

std::string SpoolPath() { return "/tmp/kv_webhook_" + std::to_string(getpid()) + ".spool"; }

TEST(Webhook, OnlyHttpAndHttpsAddresses) {
  struct Case {
    const char* url;
    int rc;
  } cases[] = {{"", 1}, {"   ", 1}, {"ftp://example.org/x", 2}, {"file:///etc/passwd", 2},
               {"example.org/hook", 2}};
  for (const Case& c : cases) {
    ConsoleClear();
    EXPECT_EQ(WebhookStart(c.url, ALARM_KINDS_DEFAULT, SpoolPath().c_str()), c.rc) << c.url;
    EXPECT_EQ(ConsoleHas("HURL is not an http:// or https:// address: no webhook"), c.rc == 2) << c.url;
  }
  std::filesystem::remove(SpoolPath());
}

TEST(Webhook, AFailureNamesTheServerButNotItsSecrets) {
  ConsoleClear();
  // Nothing listens on port 1 of loopback: the connection is refused at once.
  ASSERT_EQ(WebhookStart("http://ops:hunter2@127.0.0.1:1/hooks/T0K3N?key=s3cret", ALARM_KINDS_DEFAULT,
                         SpoolPath().c_str()), 0);
  AlarmEvent e{};
  snprintf(e.kind, sizeof e.kind, "error");
  snprintf(e.text, sizeof e.text, "REC0: no audio for 5 s");
  WebhookQueue(e);
  bool said = false;
  for (int i = 0; i < 500 && !(said = ConsoleHas("Webhook: http://127.0.0.1:1: ")); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  WebhookStop(0);
  EXPECT_TRUE(said);
  for (int i = 0; i < ConsoleLineCount(); i++) {
    std::string line = ConsoleLine(i);
    for (const char* secret : {"hunter2", "T0K3N", "s3cret", "ops:"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // The event waits in the spool for the next start.
  EXPECT_TRUE(ConsoleHas("Webhook: 1 events kept in "));
  std::filesystem::remove(SpoolPath());
}

}  // namespace

namespace {

TEST(Webhook, AFullSpoolDropsTheOldestWithAConsoleLine) {
  std::filesystem::remove(SpoolPath());
  ConsoleClear();
  ASSERT_EQ(WebhookStart("http://127.0.0.1:1/in", ALARM_KINDS_DEFAULT, SpoolPath().c_str()), 0);
  const int extra = 3;
  for (int i = 0; i < SPOOL_KEEP_MAX + extra; i++) {
    AlarmEvent e{};
    snprintf(e.kind, sizeof e.kind, "external");
    snprintf(e.text, sizeof e.text, "contact %d", i);
    WebhookQueue(e);
  }
  WebhookStop(0);
  // However the events were taken in, three went, and the console says so.
  int dropped = 0;
  for (int i = 0; i < ConsoleLineCount(); i++) {
    std::string line = ConsoleLine(i);
    size_t at = line.find("events wait already; the oldest ");
    if (at != std::string::npos) dropped += atoi(line.c_str() + at + strlen("events wait already; the oldest "));
  }
  EXPECT_EQ(dropped, extra);
  EXPECT_TRUE(ConsoleHas("\"text\": \"contact 0\"")) << "the first dropped is named";
  Spool s;
  ASSERT_EQ(SpoolOpen(&s, SpoolPath().c_str()), 0);
  ASSERT_EQ(s.waiting.size(), (size_t)SPOOL_KEEP_MAX);
  EXPECT_NE(s.waiting.front().body.find("\"text\": \"contact 3\""), std::string::npos) << s.waiting.front().body;
  EXPECT_NE(s.waiting.back().body.find("\"text\": \"contact 5002\""), std::string::npos);
  SpoolClose(&s);
  std::filesystem::remove(SpoolPath());
}

}  // namespace

namespace {

AlarmEvent Numbered(int i) {
  AlarmEvent e{};
  snprintf(e.kind, sizeof e.kind, "error");
  snprintf(e.text, sizeof e.text, "event %d", i);
  return e;
}

bool WaitBodies(HttpListener& l, size_t n, int64_t ms) {
  for (int64_t waited = 0; l.Bodies().size() < n && waited < ms; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return l.Bodies().size() >= n;
}

// A 75 s outage played five times faster: the pauses are cut as much, so the cap of 30 s is 6 s.
TEST(Webhook, AListenerBackAfterALongOutageHasTheAlarmsWithinThePauseCapInOrder) {
  const int scale = 5;
  std::filesystem::remove(SpoolPath());
  ConsoleClear();
  HttpListener listener(0, 0);  // down: refuses everything until Accept
  WebhookTimeScaleSet(scale);
  ASSERT_EQ(WebhookStart(listener.Url().c_str(), ALARM_KINDS_DEFAULT, SpoolPath().c_str()), 0);
  for (int i = 0; i < 3; i++) WebhookQueue(Numbered(i));
  std::this_thread::sleep_for(std::chrono::milliseconds(75000 / scale));
  listener.Accept();
  auto back = std::chrono::steady_clock::now();
  bool all = WaitBodies(listener, 3, 60000);
  int64_t tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count();
  WebhookStop(0);
  WebhookTimeScaleSet(1);
  ASSERT_TRUE(all);
  // The next try comes within the cap (and two seconds of slack for a loaded machine); the rest
  // follow at once.
  EXPECT_LE(tookMs, 30000 / scale + 2000);
  std::vector<std::string> bodies = listener.Bodies();
  for (int i = 0; i < 3; i++)
    EXPECT_NE(bodies[(size_t)i].find("\"text\": \"event " + std::to_string(i) + "\""), std::string::npos) << bodies[(size_t)i];
  std::filesystem::remove(SpoolPath());
}

TEST(Webhook, PausesGrowToThirtySecondsAtMost) {
  int64_t want[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (int i = 0; i < 7; i++) EXPECT_EQ(WebhookPauseMs(i + 1), want[i]) << i + 1;
  EXPECT_EQ(WebhookPauseMs(100000), 30000);
}

// The server answers each POST a second after it came; the stop's grace ends while the second
// is under way. It is marked when its answer comes, so the next start sends nothing again.
TEST(Webhook, AStopDuringAPostWaitsForItsAnswerSoNothingIsSentTwice) {
  std::filesystem::remove(SpoolPath());
  std::vector<std::string> first, second;
  {
    HttpListener listener(0, 1 << 30, 1000);
    ASSERT_EQ(WebhookStart(listener.Url().c_str(), ALARM_KINDS_DEFAULT, SpoolPath().c_str()), 0);
    WebhookQueue(Numbered(0));
    WebhookQueue(Numbered(1));
    ASSERT_TRUE(WaitBodies(listener, 1, 10000));
    WebhookStop(1500);
    first = listener.Bodies();
  }
  {
    HttpListener listener;
    ASSERT_EQ(WebhookStart(listener.Url().c_str(), ALARM_KINDS_DEFAULT, SpoolPath().c_str()), 0);
    WebhookStop(5000);
    second = listener.Bodies();
  }
  std::vector<std::string> all = first;
  all.insert(all.end(), second.begin(), second.end());
  ASSERT_EQ(all.size(), 2u) << "first run " << first.size() << ", next start " << second.size();
  EXPECT_NE(all[0].find("\"event 0\""), std::string::npos) << all[0];
  EXPECT_NE(all[1].find("\"event 1\""), std::string::npos) << all[1];
  std::filesystem::remove(SpoolPath());
}

}  // namespace
