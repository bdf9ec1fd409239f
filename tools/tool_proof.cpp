// keygen and verify: the key files sit beside the configuration, where the logger runs.
#include "tools/tool_proof.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "model/logger.h"
#include "model/timestamp.h"
#include "proof/sign.h"
#include "proof/verify.h"
#include "store/config.h"
#include "store/hourstore.h"
#include "tools/tool_export.h"

namespace {

const char KEYGEN_USAGE[] = "keygen [--config FILE]";
const char VERIFY_USAGE[] = "verify [--config FILE] [FROM TO]";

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
    char why[128] = "";
    if (TimeParseShown(argv[i], &from, why, sizeof why) != 0 || TimeParseShown(argv[i + 1], &to, why, sizeof why) != 0) {
      fprintf(stderr, "kestrivon-tool: %s\n", why[0] ? why : "bad time");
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
  for (const std::string& p : report.problems) printf("%s\n", p.c_str());
  printf("verify: %d hour files, %d manifests, %d signatures checked%s: %s\n", report.hours, report.manifests,
         report.signatures, signedRecord ? "" : " (no public key: signatures not checked)",
         report.problems.empty() ? "all hold" : (std::to_string(report.problems.size()) + " problems").c_str());
  fflush(stdout);
  return report.problems.empty() ? 0 : 1;
}
