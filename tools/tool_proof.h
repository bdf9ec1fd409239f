// The proof commands of kestrivon-tool: keygen makes the signing key, verify checks the record.
#pragma once
#include <string>

#include "model/timestamp.h"

// keygen [--config FILE]: a new key pair beside the configuration. 0, 1 on failure, 2 usage.
int ToolKeygen(int argc, char** argv);
// verify [--config FILE] [FROM TO]: 0 when every closed hour, link and signature holds; 1
// naming each that does not; 2 usage.
int ToolVerify(int argc, char** argv);
// hold add FROM TO --reason TEXT [--logger N] [--until DATE] [--config FILE], hold list
// [--config FILE], hold release ID [--config FILE]: the holds beside the configuration.
// 0, 1 on failure, 2 usage.
int ToolHold(int argc, char** argv);

// sidecar HOURFILE...: makes each hour file's sidecar again from the file (no gaps known).
// 0, 1 when one failed, 2 usage.
int ToolSidecar(int argc, char** argv);

// Records in the audit trail in folder (the configuration's) that this user exported or held:
// kind, logger (-1 none), the span when from and to are given, the output. Cannot fail (a
// trail that cannot be written says so on standard error).
void ToolAudit(const std::string& folder, const char* kind, int logger, const TimeStamp* from, const TimeStamp* to,
               const char* output, const std::string& line = "", const std::string& reason = "");
