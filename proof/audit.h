// The audit trail: who listened to, took or changed what, as append-only JSON lines in
// "kestrivon-audit.log" beside the configuration. Each line carries the SHA-256 of the line
// before it ("prev"), so a line changed, inserted or taken out breaks the chain.
#pragma once
#include <string>
#include <vector>

#include "model/timestamp.h"

extern const char AUDIT_FILE[];  // "kestrivon-audit.log"

struct AuditRecord {
  std::string kind;     // listen, download, export-audio, export-log, hold-add, hold-release,
                        // setting, start, stop
  std::string user;     // who: the web's user, or the program's user name
  std::string address;  // the web client's address
  int logger = -1;      // -1: none
  bool span = false;    // from and to are given
  TimeStamp from{}, to{};
  std::string output;   // an export's file
  std::string line;     // a setting's keyword, or a hold's number
  std::string oldValue, newValue;  // a setting's lines before and after
  std::string reason;   // a hold's
};

// The name of the program's user (getpwuid), or its number. Cannot fail.
std::string AuditUserName();

// Appends r to the trail at path, under a lock shared with every other writer (the logger's
// threads, the tool), and flushes it to disk. 0, or 1 when it cannot be written (console line).
// Blocks on the disk: not for the main thread (AuditQueue is).
int AuditAppend(const char* path, const AuditRecord& r);
// Appends r to the trail in the working folder from the hour-proof worker. Main thread. Cannot fail.
void AuditQueue(const AuditRecord& r);

// Drops the lines older than cutoff from the head of the trail, leaving a "purged" line that
// carries the dropped part's last SHA-256, so the rest still checks. 0, or 1 (file unchanged).
int AuditPurge(const char* path, TimeStamp cutoff);

// Checks the chain of the trail at path: each problem (a line out of the chain, one that is no
// record) is added to problems. The number of lines read, or -1 when there is no file.
int AuditCheck(const char* path, std::vector<std::string>* problems);
