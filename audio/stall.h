// Input stalls: a recording input that delivers no buffer for RECORD_STALL_MS while its device
// is open and running logs an error event, and its first buffer after that an event.
#pragma once
#include <cstdint>

#include "audio/stream.h"

enum : int64_t { RECORD_STALL_MS = 5000 };

// Looks at logger's recording stream s at nowMs (ClockMonoMs); logs "RECn: no audio for 5 s"
// when it has stalled and "RECn: audio back after N s" when it delivers again. Whether it is
// stalled now. A stream without a running device, or whose device is lost, is not watched
// (false): the device watch tells of those. Main thread.
bool RecordStallCheck(int logger, const AudioStream* s, int64_t nowMs);
// Whether logger's input was stalled at its last check (false for an index outside 0-7).
bool RecordStalled(int logger);
// Forgets every logger's stall (tests and start-up). Cannot fail.
void RecordStallReset();
