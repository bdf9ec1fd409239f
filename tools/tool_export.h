// kestrivon-tool's export commands: export-log and export-audio write what the window's "Save
// Log Data" and "Save Audio Block" write, from the files alone.
#pragma once

// Each takes the arguments after the command name; 0 success, 1 failure (message printed),
// 2 bad arguments (usage printed).
int ToolExportLog(int argc, char** argv);
int ToolExportAudio(int argc, char** argv);

// Loads the configuration at path as the export commands do: a relative storage folder counts
// from the configuration's folder. 0, or 1 when it cannot be read (message printed).
int ToolConfigLoad(const char* path);
