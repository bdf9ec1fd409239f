// kestrivon-tool's loudness commands: the figures of a span and the day's report, read from
// the hours' loudness files in a logger's storage folders.
#pragma once

// Each takes the arguments after the command name; 0 success, 1 failure (message printed),
// 2 bad arguments (usage printed).
int ToolLoudness(int argc, char** argv);
int ToolLoudnessReport(int argc, char** argv);
