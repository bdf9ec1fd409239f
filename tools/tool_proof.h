// The proof commands of kestrivon-tool: keygen makes the signing key, verify checks the record.
#pragma once

// keygen [--config FILE]: a new key pair beside the configuration. 0, 1 on failure, 2 usage.
int ToolKeygen(int argc, char** argv);
// verify [--config FILE] [FROM TO]: 0 when every closed hour, link and signature holds; 1
// naming each that does not; 2 usage.
int ToolVerify(int argc, char** argv);
// hold add FROM TO --reason TEXT [--logger N] [--until DATE] [--config FILE], hold list
// [--config FILE], hold release ID [--config FILE]: the holds beside the configuration.
// 0, 1 on failure, 2 usage.
int ToolHold(int argc, char** argv);
