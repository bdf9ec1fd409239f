// kestrivon-tool's hour-file commands: info, encode and decode run the logger's own hour-file,
// codec and MP3 code on files, without a sound device.
#pragma once

// Each takes the arguments after the command name; 0 success, 1 failure (message printed),
// 2 bad arguments (usage printed).
int ToolHourFileInfo(int argc, char** argv);
int ToolHourFileEncode(int argc, char** argv);
int ToolHourFileDecode(int argc, char** argv);
