// Takes the snapshot of every logger from every room and publishes it: run by the tick on the
// main thread, so that views on other threads (web, alarms) read only copies.
#pragma once

// Fills the snapshot from the model, the recording side, the detectors, the store and playback,
// and publishes it. Free space is asked of one logger's folders per call, in turn, so a tick
// asks at most four volumes. Cannot fail.
void SnapshotTake();
// Forgets the free-space figures gathered so far and starts the turn again at logger 0 (tests).
void SnapshotTakeReset();
