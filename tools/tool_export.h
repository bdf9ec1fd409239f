// kestrivon-tool's export commands: export-log and export-audio write what the window's "Save
// Log Data" and "Save Audio Block" write, from the files alone.
#pragma once

// Each takes the arguments after the command name; 0 success, 1 failure (message printed),
// 2 bad arguments (usage printed).
int ToolExportLog(int argc, char** argv);
int ToolExportAudio(int argc, char** argv);
