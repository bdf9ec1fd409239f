// Stand-in until the exports land: nothing is saved.
#include "store/export.h"

void SaveLogData() {}
int SaveAudioBlock() { return 0; }
uint32_t AudioCopyRunning() { return 0; }
uint32_t SaveProgressFinished() { return 0; }
void ProgressClose() {}
