// kestrivon-tool's passwd command: the web access's password, as the HPWD line it is kept in.
#pragma once

// Reads the password from standard input (asked for twice, unseen, on a terminal) and prints
// the HPWD line, or with --config FILE writes it into that configuration file. 0 success,
// 1 failure (message printed), 2 bad arguments (usage printed).
int ToolPasswd(int argc, char** argv);
