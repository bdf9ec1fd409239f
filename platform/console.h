// The debug console: one line at a time into a ring that the "Logging Progress" window shows,
// and to standard error when running headless. Outside text goes in as an argument, never as
// the format.
#pragma once
#include <cstdarg>
#include <cstdint>

// Formats one console line (the format is always a program constant). Safe from any thread.
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Printf with its arguments as a va_list. Same rules.
void VPrintf(const char* fmt, va_list ap);

// A line that carries its own time: "HH:MM:SS  line" on the console, and in the log file after
// the date only, so that each line there has one time stamp. Safe from any thread.
void PrintfAt(int hour, int minute, int second, const char* line);

// Console output to standard error on or off (on when headless). Cannot fail.
void ConsoleSetEcho(bool toStderr);

// Also appends every line, after its local time stamp, to the file at path (null or "": stops).
// When the next line would take the file past maxBytes, it becomes path + ".1" (replacing the
// older copy) and a new file is begun, so the two stay below 2 * maxBytes together. 0 when the
// file is open; 1 when it cannot be opened (no file is written). Safe from any thread.
int ConsoleSetLogFile(const char* path, int64_t maxBytes);

// Binds the console to a window: font slot and line setting (lines kept on screen).
struct Window;
void PrintfSetUp(Window* w, int fontSlot, int lineSetting);
// Redraws the console history into its window (nothing when unbound).
void PrintfHistory();

// Number of lines kept in the ring and access to them, newest last (tests and the window).
int ConsoleLineCount();
// 0 = oldest kept; null when out of range. The text stays valid until the ring wraps round
// onto it (a few hundred lines later).
const char* ConsoleLine(int index);
// Forgets the kept lines (the serial count goes on). Cannot fail.
void ConsoleClear();
// Lines written since start (never reset; wraps past 2^64): the window redraws when it changes.
uint64_t ConsoleSerial();

// Hook the window layer sets so PrintfHistory can draw; null while no window exists.
using ConsoleDrawHook = void (*)(Window* w, int fontSlot, int lineSetting);
void ConsoleSetDrawHook(ConsoleDrawHook hook);
