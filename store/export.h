// Taking material out: the event log as tab-separated text and the marked audio block as a
// file, copied by a worker thread while recording goes on, with the "Save Progress" window.
#pragma once
#include <cstdint>

// Asks for a file name and writes the shown logger's events as tab-separated text. Cannot fail
// (a failure is reported to the operator).
void SaveLogData();
// Starts the copy of the block between BlockStart and BlockEnd. 0 when it does nothing.
int SaveAudioBlock();
// The copy thread's state as the tick watches it: bit 0 of running is set while a copy runs;
// bit 2 of finished asks the main thread to close the progress window.
uint32_t AudioCopyRunning();
uint32_t SaveProgressFinished();
// Closes the progress window if it is open (clears finished). Cannot fail.
void ProgressClose();
