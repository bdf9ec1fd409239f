// The fleet's alerting rules: promtool's own checks and unit tests of every rule, and a real
// Prometheus on loopback scraping a running logger that fires the not-recording alert when the
// logger's input hangs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/e2e_support.h"

namespace {

using namespace e2e;

const std::string RULES = std::string(KV_SOURCE_DIR) + "/packaging/prometheus/";

TEST(FleetAlerts, RulesPassPromtoolsChecksAndTheirUnitTests) {
  int rc = -1;
  std::string out = ShellRun("promtool check rules '" + RULES + "kestrivon.rules.yml'", &rc);
  EXPECT_EQ(rc, 0) << out;
  out = ShellRun("cd '" + RULES + "' && promtool test rules kestrivon.rules.test.yml", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("SUCCESS"), std::string::npos) << out;
}

// A child process stopped by its PID whatever way the test ends.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

TEST(FleetAlerts, ARealPrometheusFiresNotRecordingWhenTheInputHangs) {
  TempDir dir;
  std::string wav = dir.path + "prog.wav";
  ASSERT_TRUE(ProgrammeWavWrite(wav, CYCLE_SECONDS));
  ConfigWrite(dir.path, {dir.path + "audio/"}, "PCM LOG", 35, 0);
  std::filesystem::create_directory(dir.path + "audio");
  // The input hangs 10 s after the start and for the rest of the test.
  Child logger;
  logger.pid = LoggerSpawn(dir.path, {"--headless", "--dir", dir.path, "--http", "127.0.0.1:0", "--sim-input", wav},
                           {"KESTRIVON_TEST_INPUT_STALL=10-600"});
  ASSERT_GT(logger.pid, 0);
  std::string console, url;
  ASSERT_TRUE(WaitUntil([&] {
    console = ReadText(dir.path + "console.txt");
    size_t at = console.find("web: http://");
    if (at == std::string::npos) return false;
    url = console.substr(at + 5, console.find('\n', at) - at - 5);
    return true;
  }, 60000)) << console;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(url, m, std::regex("http://([0-9.]+:[0-9]+)/"))) << url;
  std::string target = m[1];

  // The rules as shipped, with every wait cut to two seconds so the test is short.
  std::string rules = ReadText(RULES + "kestrivon.rules.yml");
  rules = std::regex_replace(rules, std::regex("for: [0-9]+[smh]"), "for: 2s");
  std::ofstream(dir.path + "rules.yml") << rules;
  int port = LoopbackFreePort();
  ASSERT_GT(port, 0);
  std::ofstream(dir.path + "prometheus.yml") << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                                "rule_files: ['" << dir.path << "rules.yml']\n"
                                                "scrape_configs:\n  - job_name: kestrivon\n    static_configs:\n"
                                                "      - targets: ['" << target << "']\n";
  Child prom;
  prom.pid = fork();
  if (prom.pid == 0) {
    int fd = open((dir.path + "prometheus.txt").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::string cfg = "--config.file=" + dir.path + "prometheus.yml", data = "--storage.tsdb.path=" + dir.path + "tsdb",
                listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    execlp("prometheus", "prometheus", cfg.c_str(), data.c_str(), listen.c_str(), "--log.level=warn", (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(prom.pid, 0);
  std::string api = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/";
  std::string alerts;
  int rc = -1;
  // Recording at first: the scrape sees it and no alert fires.
  bool recorded = WaitUntil([&] {
    std::string q = ShellRun("curl -s --max-time 5 '" + api + "query?query=kestrivon_recording%7Blogger%3D%220%22%7D'", &rc);
    return q.find("\"value\":[") != std::string::npos && q.find("\"1\"]") != std::string::npos;
  }, 60000);
  EXPECT_TRUE(recorded) << ReadText(dir.path + "prometheus.txt");
  bool fired = WaitUntil([&] {
    alerts = ShellRun("curl -s --max-time 5 '" + api + "alerts'", &rc);
    return alerts.find("\"alertname\":\"KestrivonNotRecording\"") != std::string::npos &&
           alerts.find("\"state\":\"firing\"") != std::string::npos;
  }, 90000);
  EXPECT_TRUE(fired) << alerts << "\n" << ReadText(dir.path + "prometheus.txt");
  EXPECT_NE(alerts.find("\"logger\":\"0\""), std::string::npos) << alerts;
  kill(logger.pid, SIGTERM);
  EXPECT_EQ(LoggerWait(logger.pid), 0);
  logger.pid = -1;
}

}  // namespace
