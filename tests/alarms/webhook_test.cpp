// The webhook's own checks: which addresses it takes, and that a failure's console line never
// shows the address's secret parts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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
    EXPECT_EQ(WebhookStart(c.url, false, SpoolPath().c_str()), c.rc) << c.url;
    EXPECT_EQ(ConsoleHas("HURL is not an http:// or https:// address: no webhook"), c.rc == 2) << c.url;
  }
  std::filesystem::remove(SpoolPath());
}

TEST(Webhook, AFailureNamesTheServerButNotItsSecrets) {
  ConsoleClear();
  // Nothing listens on port 1 of loopback: the connection is refused at once.
  ASSERT_EQ(WebhookStart("http://ops:hunter2@127.0.0.1:1/hooks/T0K3N?key=s3cret", false,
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
  ASSERT_EQ(WebhookStart("http://127.0.0.1:1/in", false, SpoolPath().c_str()), 0);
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
