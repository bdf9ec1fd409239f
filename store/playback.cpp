// Stand-in until playback lands: nothing plays, every call is refused or does nothing.
#include "store/playback.h"

bool Playing = false;
bool Paused = false;
TimeStamp PlayBase = {0, 0};
TimeStamp PlayStartClock = {0, 0};
TimeStamp PlayLastTick = {0, 0};

int PlayStart(TimeStamp) { return -1; }
void PlayStop() {}
void PlaySeek(int32_t, int32_t) {}
void PlaySkip(int32_t) {}
void PlayPause(int) {}
bool PlayPosition(TimeStamp*) { return false; }
void PlayVolumeUpdate() {}
void PlayPauseTick() {}
