// kestrivon-tool's export commands: export-log and export-audio write what the window's "Save
// Log Data" and "Save Audio Block" write, from the files alone.
#pragma once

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
