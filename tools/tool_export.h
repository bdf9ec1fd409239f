// kestrivon-tool's export commands: export-log and export-audio write what the window's "Save
// Log Data" and "Save Audio Block" write, from the files alone.
#pragma once
#include "model/timestamp.h"

// Each takes the arguments after the command name; 0 success, 1 failure (message printed),
// 2 bad arguments (usage printed).
int ToolExportLog(int argc, char** argv);
int ToolExportAudio(int argc, char** argv);

// A logger number 0-7 from text; false for anything else.
bool ToolLoggerArg(const char* text, int* out);
// Loads the configuration at path as the export commands do: a relative storage folder counts
// from the configuration's folder, where the logger runs. 0, or 1 when it cannot be read
// (message printed).
int ToolConfigLoad(const char* path);

// Reads the typed times text[0] (FROM) and text[1] (TO), local or with an offset or "Z", into
// from and to with their passes; a local time in the repeated hour is taken as its first pass,
// which a console line says. 0; 1 not a time (nothing printed); 2 out of range or a local time
// the zone skips (the reason printed).
int ToolTimesParse(const char* const text[2], TimeStamp* from, int* fromPass, TimeStamp* to, int* toPass);
