// make install, into a temporary DESTDIR: the tree it leaves, the service unit (checked by
// systemd-analyze where it is present), and the installed program finding its own files there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string, so callers see it as text
// they fail to find.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command; its exit status, with standard output and error in *out.
int Shell(const std::string& cmd, std::string* out) {
  // A caller that needs only the exit status passes null, as the probe for systemd-sysusers does.
  std::string ignored;
  if (!out) out = &ignored;
  out->clear();
  // The redirection is joined to the end of the text, so in "a && b" it covers b alone.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // The loop above has read the pipe to its end, so a command with much output cannot block while
  // pclose waits for it. A shell ended by a signal counts as -1, like one that never started.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Keeps a path with spaces as one shell word, and turns an empty string into '', which still holds
// its place among the arguments. s must not contain a single quote, which would end the quoting
// early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// One install for the whole suite: DESTDIR, and the prefix the build was configured with.
struct Installed {
  std::string dest, prefix, root;  // root = dest + prefix
};
// Made by SetUpTestSuite before the first test and shared by all of them, so whatever one test
// adds under dest is there for the next.
Installed* Tree = nullptr;

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Tree = new Installed;
    char tmpl[] = "/tmp/kv_install_XXXXXX";
    // mkdtemp writes the real name over the X's, so tmpl must be a writable array and is copied
    // only after the call.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Tree->dest = tmpl;
    std::string data = KV_DATA_DIR;  // PREFIX/share/kestrivon
    // Cuts by length alone: "/usr/local/share/kestrivon" is 26 characters, less 16 leaves
    // "/usr/local". That KV_DATA_DIR does end this way is asserted in the first test.
    Tree->prefix = data.substr(0, data.size() - strlen("/share/kestrivon"));
    Tree->root = Tree->dest + Tree->prefix;
    std::string log;
    // DESTDIR goes in through the environment and is put in front of every install path. The
    // install step does not compile anything, so KV_BUILD_DIR must already be built.
    ASSERT_EQ(Shell("DESTDIR=" + Quote(Tree->dest) + " cmake --install " + Quote(KV_BUILD_DIR), &log), 0)
        << log;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing out of the suite's teardown.
    fs::remove_all(Tree->dest, ec);
    delete Tree;
  }
  static std::string At(const std::string& rel) { return Tree->root + "/" + rel; }
};

TEST_F(InstallTest, TreeHoldsProgramsResourcesManualDocsAndService) {
  ASSERT_EQ(std::string(KV_DATA_DIR).rfind("/share/kestrivon"),
            std::string(KV_DATA_DIR).size() - strlen("/share/kestrivon"));
  struct Entry {
    const char* path;
    bool executable;
  } entries[] = {
      {"bin/kestrivon", true},
      {"bin/kestrivon-tool", true},
      {"share/kestrivon/resources/METER_FACE.png", false},
      {"share/kestrivon/resources/ICON.png", false},
      {"share/kestrivon/docs/help.html", false},
      {"share/kestrivon/resources/web/index.html", false},
      {"share/kestrivon/resources/web/app.js", false},
      {"share/kestrivon/resources/web/timeline.js", false},
      {"share/kestrivon/resources/web/player.js", false},
      {"share/kestrivon/resources/web/style.css", false},
      {"share/kestrivon/prometheus/kestrivon.rules.yml", false},
      {"share/doc/kestrivon/README.md", false},
      {"share/doc/kestrivon/configuration.md", false},
      {"share/doc/kestrivon/serial-wiring.md", false},
      {"lib/systemd/system/kestrivon.service", false},
      {"lib/sysusers.d/kestrivon.conf", false},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.path);
    EXPECT_TRUE(fs::is_regular_file(At(e.path)));
    EXPECT_EQ(access(At(e.path).c_str(), X_OK) == 0, e.executable);
  }
  // The resources folder holds the pictures and the web page only (no demo programme, no
  // scripts, no browser test).
  for (const auto& f : fs::recursive_directory_iterator(At("share/kestrivon/resources"))) {
    if (f.is_directory()) {
      EXPECT_EQ(f.path().filename(), "web") << f.path();
      continue;
    }
    std::string ext = f.path().extension().string();
    EXPECT_TRUE(ext == ".png" || ext == ".html" || ext == ".js" || ext == ".css") << f.path();
  }
  // Nothing lands outside the prefix.
  std::string top = Tree->prefix.substr(1, Tree->prefix.find('/', 1) - 1);  // "usr" of /usr/local
  for (const auto& f : fs::directory_iterator(Tree->dest)) {
    EXPECT_EQ(f.path().filename().string(), top);
  }
}

TEST_F(InstallTest, UnitRunsTheLoggerHeadlessAsItsOwnUser) {
  std::string unit = ReadText(At("lib/systemd/system/kestrivon.service"));
  for (std::string line :
       {"ExecStart=" + Tree->prefix + "/bin/kestrivon --headless --dir /var/lib/kestrivon",
        std::string("User=kestrivon"), std::string("SupplementaryGroups=audio dialout"),
        std::string("StateDirectory=kestrivon"), std::string("Restart=always"),
        std::string("StartLimitIntervalSec=0"),
        std::string("KillSignal=SIGTERM"), std::string("StandardError=journal"),
        std::string("WantedBy=multi-user.target"), std::string("Type=notify"),
        std::string("WatchdogSec=30"), std::string("ProtectSystem=strict"),
        std::string("ReadWritePaths=/var/lib/kestrivon"), std::string("ProtectHome=yes"),
        std::string("PrivateTmp=yes"), std::string("NoNewPrivileges=yes"),
        std::string("ProtectKernelTunables=yes"), std::string("ProtectKernelModules=yes"),
        std::string("ProtectKernelLogs=yes"),
        std::string("RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"),
        std::string("UMask=0027"), std::string("StateDirectoryMode=0750")}) {
    EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << "missing " << line << " in\n" << unit;
  }
  // Restarted whatever ended it (a SIGHUP's orderly stop exits 0), within 5 s.
  size_t restartSec = unit.find("\nRestartSec=");
  ASSERT_NE(restartSec, std::string::npos) << unit;
  double seconds = atof(unit.c_str() + restartSec + strlen("\nRestartSec="));
  EXPECT_GT(seconds, 0.0) << unit;
  EXPECT_LE(seconds, 5.0) << unit;
  EXPECT_EQ(unit.find("\nRestart=", unit.find("\nRestart=") + 1), std::string::npos) << "one Restart= line";
  std::string users = ReadText(At("lib/sysusers.d/kestrivon.conf"));
  for (const char* line : {"\nu kestrivon - ", "\nm kestrivon audio\n", "\nm kestrivon dialout\n"}) {
    EXPECT_NE(users.find(line), std::string::npos) << line << " in\n" << users;
  }

  std::string out;
  if (Shell("command -v systemd-analyze", &out) != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed: the unit's syntax is not checked";
  }
  // The unit as installed, but starting the program under DESTDIR, so verify finds it.
  std::string checkDir = Tree->dest + "/verify";
  fs::create_directories(checkDir);
  std::string copy = unit;
  std::string exec = "ExecStart=" + Tree->prefix + "/bin/kestrivon";
  copy.replace(copy.find(exec), exec.size(), "ExecStart=" + Tree->root + "/bin/kestrivon");
  std::ofstream(checkDir + "/kestrivon.service") << copy;
  int rc = Shell("systemd-analyze verify " + Quote(checkDir + "/kestrivon.service"), &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "") << "systemd-analyze warns";

  // The hardening as systemd rates it: 0 is locked down, 10 unprotected; "OK" is below 2.
  rc = Shell("systemd-analyze security --offline=true --no-pager " +
                 Quote(checkDir + "/kestrivon.service"), &out);
  ASSERT_EQ(rc, 0) << out;
  size_t at = out.find("Overall exposure level for kestrivon.service: ");
  ASSERT_NE(at, std::string::npos) << out;
  double exposure = atof(out.c_str() + at + strlen("Overall exposure level for kestrivon.service: "));
  EXPECT_GT(exposure, 0.0) << out;
  EXPECT_LE(exposure, 2.0) << out;
}

TEST_F(InstallTest, SystemUserOnlyForARealInstallIntoASystemPrefix) {
  // The first case has a system prefix but is staged, the other two are real installs elsewhere.
  // The script must succeed in all three, and the last expects the trailing slash dropped from its
  // message.
  struct Case {
    const char* destdir;
    const char* prefix;
    const char* says;
  } cases[] = {
      {"/tmp/stage", "/usr", "no system user made"},
      {"", "/opt/kestrivon", "/opt/kestrivon is not a system prefix (/usr, /usr/local): no system user made"},
      {"", "/home/op/kv/", "/home/op/kv is not a system prefix"},
  };
  std::string script = std::string(KV_SOURCE_DIR) + "/scripts/service-user";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.destdir) + " " + c.prefix);
    std::string out;
    EXPECT_EQ(Shell("bash " + Quote(script) + " " + Quote(c.destdir) + " " + Quote(c.prefix), &out), 0);
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
  }
  // A system prefix makes the user; the dry run says so without making it here.
  for (const char* prefix : {"/usr", "/usr/local", "/usr/local/"}) {
    std::string out;
    EXPECT_EQ(Shell("bash " + Quote(script) + " '' " + Quote(prefix) + " --dry-run", &out), 0);
    // The expected message depends on the machine: without systemd-sysusers the script must report
    // that, and still exit with 0.
    bool tool = Shell("command -v systemd-sysusers", nullptr) == 0;
    EXPECT_NE(out.find(tool ? "would make the system user kestrivon" : "systemd-sysusers is missing"),
              std::string::npos) << prefix << ": " << out;
  }
}

TEST_F(InstallTest, UninstallRemovesWhatInstallPutAndNothingElse) {
  // Uses a DESTDIR of its own, because uninstalling from the shared tree would take the files
  // other tests need.
  char tmpl[] = "/tmp/kv_uninstall_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dest = tmpl, out;
  ASSERT_EQ(Shell("DESTDIR=" + Quote(dest) + " cmake --install " + Quote(KV_BUILD_DIR), &out), 0) << out;
  std::string root = dest + Tree->prefix;
  // A file of the operator's beside the installed ones, and the recordings folder.
  std::ofstream(root + "/share/kestrivon/site-notes.txt") << "ours\n";
  fs::create_directories(dest + "/var/lib/kestrivon/audio");
  ASSERT_EQ(Shell("bash " + Quote(std::string(KV_SOURCE_DIR) + "/scripts/uninstall") + " " +
                      Quote(KV_BUILD_DIR) + " " + Quote(dest) + " " + Quote(Tree->prefix), &out), 0)
      << out;
  std::vector<std::string> left;
  for (const auto& f : fs::recursive_directory_iterator(dest))
    if (!f.is_directory()) left.push_back(f.path().string().substr(dest.size()));
  // Comparing the whole list catches both an installed file left behind and the operator's note
  // being deleted.
  EXPECT_EQ(left, std::vector<std::string>{Tree->prefix + "/share/kestrivon/site-notes.txt"}) << out;
  // This folder is empty, so the list of files above could not show its loss.
  EXPECT_TRUE(fs::is_directory(dest + "/var/lib/kestrivon/audio"));
  EXPECT_FALSE(fs::exists(root + "/share/doc/kestrivon")) << "emptied program folders go";
  EXPECT_NE(out.find("uninstall: removed "), std::string::npos) << out;
  std::error_code ec;
  fs::remove_all(dest, ec);
}

TEST_F(InstallTest, InstalledProgramFindsItsFilesUnderThePrefix) {
  std::string out;
  // From a folder that holds none of the program's files.
  std::string cd = "cd " + Quote(Tree->dest) + " && ";
  ASSERT_EQ(Shell(cd + Quote(At("bin/kestrivon")) + " --version", &out), 0) << out;
  // rfind from position 0 can match only at the start, so the version must be the first line.
  EXPECT_EQ(out.rfind("kestrivon " KV_VERSION "\n", 0), 0u) << out;
  // The expected path includes DESTDIR, which KV_DATA_DIR lacks, so reporting the configured
  // folder would not pass.
  EXPECT_NE(out.find("\nresources: " + At("share/kestrivon/resources") + "\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nmanual: " + At("share/kestrivon/docs/help.html") + "\n"), std::string::npos)
      << out;
  ASSERT_EQ(Shell(cd + Quote(At("bin/kestrivon-tool")) + " --version", &out), 0) << out;
  EXPECT_EQ(out, "kestrivon-tool " KV_VERSION "\n");
}

TEST_F(InstallTest, InstalledLoggerMakesItsFolderAndStopsInOrderOnSigterm) {
  // What the unit does, with the state folder under DESTDIR: start, record, SIGTERM.
  std::string state = Tree->dest + "/var/lib/kestrivon";
  std::string err = Tree->dest + "/service.txt";
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = freopen(err.c_str(), "w", stderr);
    (void)f;
    std::string program = At("bin/kestrivon");
    // The final 0 leaves a value already set in the environment alone.
    setenv("KESTRIVON_TEST_SERIAL_ONLY", "/dev/pts/", 0);  // the default COM1 is a real port
    execl(program.c_str(), program.c_str(), "--headless", "--dir", state.c_str(), (char*)nullptr);
    // Reached only if execl fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // Must precede the kill: with a failed fork's -1, kill would signal every process the user may
  // reach.
  ASSERT_GT(pid, 0);
  // Up once the first-run configuration is written.
  for (int i = 0; i < 200 && !fs::exists(state + "/kestrivon.cfg"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(pid, SIGTERM);
  int status = 0;
  // Once this returns the logger has ended, so service.txt is complete when it is read.
  waitpid(pid, &status, 0);
  std::string console = ReadText(err);
  // A logger that left SIGTERM to its default action would be killed by it and fail here.
  ASSERT_TRUE(WIFEXITED(status)) << console;
  EXPECT_EQ(WEXITSTATUS(status), 0) << console;
  EXPECT_TRUE(fs::is_directory(state + "/audio"));
  EXPECT_NE(console.find("First run: wrote kestrivon.cfg"), std::string::npos) << console;
  EXPECT_NE(console.find("CloseRecord"), std::string::npos) << console;
  EXPECT_TRUE(fs::exists(state + "/kestrivon.dat")) << "the event log was saved on the way out";
}

}  // namespace
