// The simulated operator: a script of timed keys, clicks, wheel turns and typing replayed into
// the toolkit's input layer exactly where the presenter puts a real user's input, plus canned
// answers for the file and list requesters, pictures of the window and state dumps.
// Main thread only (the steps run as scheduled events of the message queue).
//
// Script: one step a line, "SECONDS VERB ARGS", seconds from OperatorSimStart (up to three
// decimals), lines in time order; blank lines and lines starting with '#' are skipped.
//   key NAME [MOD...]                    NAME: space up down left right return escape tab
//                                        backspace plus minus f1..f12, or one printable character
//   click X Y [left|right] [MOD...] [double]
//   wheel X Y NOTCHES                    + away from the user
//   type TEXT                            the rest of the line, character by character
//   answer PATH | answer cancel          for the next (or the open) file requester
//   choose TEXT | choose none            for the next (or the open) list requester
//   snapshot FILE.png | state FILE
// MOD: shift ctrl alt (the left keys), rshift rctrl altgr. X, Y: pixels of the window picture
// as WindowSnapshot writes it (origin top-left, y down).
#pragma once
#include <cstddef>
#include <cstdint>

struct Window;

// Reads and checks the whole script; points must lie inside a picture of width x height.
// 0 on success (the steps replace any loaded before); 1 with "PATH line N: why" (or "PATH: why")
// in err, nothing loaded.
int OperatorSimLoad(const char* path, int width, int height, char* err, size_t errSize);
// Starts the replay on top-level window top: the step times count from now. No effect when
// nothing is loaded. Cannot fail.
void OperatorSimStart(Window* top);
// Forgets the script, the pending answers and choices, and cancels the replay (tests).
void OperatorSimUnload();
// True while loaded steps remain to run.
bool OperatorSimActive();

// What the "state" step calls to write the program's state to a file: 0 on success.
using OperatorSimStateFn = int (*)(const char* path);
// Sets the state writer (null: "state" steps only print that there is none). Cannot fail.
void OperatorSimSetStateWriter(OperatorSimStateFn fn);

// For the requesters: takes the oldest pending answer. 1 with the path in path (absolute,
// bounded by size), 0 for a cancel, -1 when none is pending (path unchanged).
int OperatorSimTakeAnswer(char* path, size_t size);
// The same for list choices: 1 with the item text, 0 for "choose none", -1 when none pending.
int OperatorSimTakeChoice(char* text, size_t size);
