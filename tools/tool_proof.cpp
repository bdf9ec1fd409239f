// keygen and verify: the key files sit beside the configuration, where the logger runs.
#include "tools/tool_proof.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "model/logger.h"
#include "model/timestamp.h"
#include "proof/audit.h"
#include "proof/hold.h"
#include "proof/sidecar.h"
#include "proof/sign.h"
#include "proof/verify.h"
#include "store/config.h"
#include "store/hourstore.h"
#include "tools/tool_export.h"

namespace {

const char KEYGEN_USAGE[] = "keygen [--config FILE]";
const char VERIFY_USAGE[] = "verify [--config FILE] [FROM TO]";
const char HOLD_USAGE[] =
    "hold add FROM TO --reason TEXT [--logger N] [--until YYYY-MM-DD] [--config FILE]\n"
    "       kestrivon-tool hold list [--config FILE]\n"
    "       kestrivon-tool hold release ID [--config FILE]";

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The hour name ("YYYYMMDD_HH") of t.
std::string HourName(TimeStamp t) {
  char name[32];
  HourFileNameOf(t, name, sizeof name);
  return std::string(name, 11);
}

}  // namespace

int ToolKeygen(int argc, char** argv) {
  std::string config = CONFIG_FILE_NAME;
  if (argc == 2 && strcmp(argv[0], "--config") == 0) config = argv[1];
  else if (argc != 0) return fprintf(stderr, "usage: kestrivon-tool %s\n", KEYGEN_USAGE), 2;
  std::string base = FolderOf(config);
  std::string secret = base + SIGN_SECRET_FILE, pub = base + SIGN_PUBLIC_FILE;
  int rc = SignKeyGenerate(secret.c_str(), pub.c_str());
  if (rc == 1) {
    fprintf(stderr, "kestrivon-tool: %s or %s is there already; a new key would orphan the old signatures\n",
            secret.c_str(), pub.c_str());
    return 1;
  }
  if (rc != 0) return fprintf(stderr, "kestrivon-tool: cannot write %s and %s\n", secret.c_str(), pub.c_str()), 1;
  fprintf(stderr,
          "kestrivon-tool: secret key %s (keep it to the logger's user), public key %s (give it to whoever "
          "checks); the logger signs with it from its next start\n",
          secret.c_str(), pub.c_str());
  return 0;
}

int ToolVerify(int argc, char** argv) {
  std::string config = CONFIG_FILE_NAME;
  int i = 0;
  if (argc >= 2 && strcmp(argv[0], "--config") == 0) {
    config = argv[1];
    i = 2;
  }
  if (argc - i != 0 && argc - i != 2) return fprintf(stderr, "usage: kestrivon-tool %s\n", VERIFY_USAGE), 2;
  if (ToolConfigLoad(config.c_str()) != 0) return 1;
  VerifyScope scope{};
  TimeStamp now = TimeNow();
  scope.openHour = HourName(now);
  scope.today = scope.openHour.substr(0, 8);
  scope.purgedHour = HourName(TimeDiff(now, StorageTime));
  if (argc - i == 2) {
    TimeStamp from, to;
    int fromPass = 1, toPass = 1;
    const char* const text[2] = {argv[i], argv[i + 1]};
    int parsed = ToolTimesParse(text, &from, &fromPass, &to, &toPass);
    if (parsed != 0) {
      if (parsed == 1) fprintf(stderr, "kestrivon-tool: bad time\n");
      return 2;
    }
    scope.fromHour = HourName(from);
    // Hours that begin before TO: the one TO falls in counts unless TO is its very start.
    scope.toHour = HourName(TimeAdd(to, TimeMake(0, 3600000 - 1)));
  }
  SignKey key{};
  std::string pub = FolderOf(config) + SIGN_PUBLIC_FILE;
  bool signedRecord = SignPublicLoad(pub.c_str(), &key) == 0;
  scope.key = signedRecord ? &key : nullptr;
  VerifyReport report;
  std::set<std::string> seen;
  for (const LoggerState& l : Loggers)
    for (const char* folder : l.storagePaths) {
      if (!folder[0] || folder[0] <= ' ') continue;
      std::string f = folder;
      if (f.back() != '/') f += '/';
      if (!seen.insert(f).second) continue;
      VerifyFolder(f, scope, &report);
    }
  std::string trail = FolderOf(config) + AUDIT_FILE;
  int trailLines = AuditCheck(trail.c_str(), &report.problems);
  for (const std::string& p : report.problems) printf("%s\n", p.c_str());
  if (trailLines >= 0) printf("verify: audit trail %s, %d lines\n", trail.c_str(), trailLines);
  printf("verify: %d hour files, %d manifests, %d signatures checked%s: %s\n", report.hours, report.manifests,
         report.signatures, signedRecord ? "" : " (no public key: signatures not checked)",
         report.problems.empty() ? "all hold" : (std::to_string(report.problems.size()) + " problems").c_str());
  fflush(stdout);
  return report.problems.empty() ? 0 : 1;
}

int ToolHold(int argc, char** argv) {
  auto usage = [] { return fprintf(stderr, "usage: kestrivon-tool %s\n", HOLD_USAGE), 2; };
  if (argc < 1) return usage();
  std::string verb = argv[0], config = CONFIG_FILE_NAME, reason, until;
  int logger = -1;
  std::vector<const char*> plain;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool value = i + 1 < argc;
    if (a == "--config" && value) config = argv[++i];
    else if (a == "--reason" && value) reason = argv[++i];
    else if (a == "--until" && value) until = argv[++i];
    else if (a == "--logger" && value) {
      char* end = nullptr;
      long n = strtol(argv[++i], &end, 10);
      if (*end || n < 0 || n >= LOGGER_COUNT) return usage();
      logger = int(n);
    } else if (a.rfind("--", 0) == 0) return usage();
    else plain.push_back(argv[i]);
  }
  std::string path = FolderOf(config) + HOLD_FILE;
  std::vector<Hold> holds;
  int rc = HoldsRead(path.c_str(), &holds);
  if (rc != 0) return fprintf(stderr, "kestrivon-tool: %s cannot be read whole; nothing changed\n", path.c_str()), 1;
  if (verb == "list") {
    if (!plain.empty()) return usage();
    printf("%-4s %-6s %-19s  %-19s  %-10s  %s\n", "id", "logger", "from", "to", "until", "reason");
    for (const Hold& h : holds)
      printf("%-4d %-6s %-19s  %-19s  %-10s  %s\n", h.id, h.logger < 0 ? "all" : std::to_string(h.logger).c_str(),
             HoldTimeText(h.from).c_str(), HoldTimeText(h.to).c_str(),
             h.untilDay ? HoldTimeText(TimeMake(h.untilDay, 0)).substr(0, 10).c_str() : "-", h.reason);
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (verb == "release") {
    if (plain.size() != 1) return usage();
    int id = atoi(plain[0]);
    size_t before = holds.size();
    holds.erase(std::remove_if(holds.begin(), holds.end(), [id](const Hold& h) { return h.id == id; }), holds.end());
    if (holds.size() == before) return fprintf(stderr, "kestrivon-tool: no hold %s\n", plain[0]), 1;
    if (HoldsWrite(path.c_str(), holds) != 0) return fprintf(stderr, "kestrivon-tool: cannot write %s\n", path.c_str()), 1;
    ToolAudit(FolderOf(config), "hold-release", -1, nullptr, nullptr, nullptr, std::to_string(id));
    fprintf(stderr, "kestrivon-tool: hold %d released; the purge takes its hours once they are older than HSTY\n", id);
    return 0;
  }
  if (verb != "add" || plain.size() != 2) return usage();
  if (reason.empty()) return fprintf(stderr, "kestrivon-tool: a hold needs --reason\n"), 2;
  Hold h{};
  char why[128] = "";
  int fromPass = 1, toPass = 1;
  const char* const text[2] = {plain[0], plain[1]};
  // A hold is kept by local hours: one that takes in a repeated hour keeps both its passes.
  int parsed = ToolTimesParse(text, &h.from, &fromPass, &h.to, &toPass);
  if (parsed != 0) return (parsed == 1 ? fprintf(stderr, "kestrivon-tool: bad time\n") : 0), 2;
  if (!TimeLess(h.from, h.to)) return fprintf(stderr, "kestrivon-tool: the hold's end is not after its start\n"), 2;
  if (!until.empty()) {
    TimeStamp u;
    if (TimeParseShown((until + " 00:00:00").c_str(), &u, why, sizeof why) != 0)
      return fprintf(stderr, "kestrivon-tool: --until %s: %s\n", until.c_str(), why[0] ? why : "not a date"), 2;
    h.untilDay = u.day;
  }
  for (const Hold& o : holds) h.id = std::max(h.id, o.id);
  h.id++;
  h.logger = logger;
  h.added = TimeNow();
  // Blanks and braces stay readable in the file; control characters do not belong in it.
  for (char& c : reason)
    if ((unsigned char)c < ' ' || c == '{' || c == '}') c = ' ';
  snprintf(h.reason, sizeof h.reason, "%s", reason.c_str());
  holds.push_back(h);
  if (HoldsWrite(path.c_str(), holds) != 0) return fprintf(stderr, "kestrivon-tool: cannot write %s\n", path.c_str()), 1;
  ToolAudit(FolderOf(config), "hold-add", h.logger, &h.from, &h.to, nullptr, std::to_string(h.id), h.reason);
  printf("%d\n", h.id);
  fprintf(stderr, "kestrivon-tool: hold %d added to %s; the logger keeps it from its next look (within a second)\n", h.id,
          path.c_str());
  return fflush(stdout) == 0 ? 0 : 1;
}

void ToolAudit(const std::string& folder, const char* kind, int logger, const TimeStamp* from, const TimeStamp* to,
               const char* output, const std::string& line, const std::string& reason) {
  AuditRecord r;
  r.kind = kind;
  r.user = AuditUserName();
  r.logger = logger;
  if (from && to) {
    r.span = true;
    r.from = *from;
    r.to = *to;
  }
  if (output) r.output = output;
  r.line = line;
  r.reason = reason;
  if (AuditAppend((folder + AUDIT_FILE).c_str(), r) != 0)
    fprintf(stderr, "kestrivon-tool: the audit trail %s%s cannot be written\n", folder.c_str(), AUDIT_FILE);
}

int ToolSidecar(int argc, char** argv) {
  if (argc < 1) return fprintf(stderr, "usage: kestrivon-tool sidecar HOURFILE...\n"), 2;
  int failed = 0;
  for (int i = 0; i < argc; i++) {
    int rc = SidecarRebuild(argv[i]);
    if (rc == 1) fprintf(stderr, "kestrivon-tool: %s cannot be read as an hour file\n", argv[i]);
    if (rc == 2) fprintf(stderr, "kestrivon-tool: cannot write %s.json\n", argv[i]);
    if (rc == 0) printf("%s.json\n", argv[i]);
    failed += rc != 0;
  }
  fflush(stdout);
  return failed ? 1 : 0;
}
