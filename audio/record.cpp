// The loggers' recording streams: started together at start-up, closed one at a time for a
// change of format or at shutdown.
#include <cstdio>

#include "model/logger.h"
#include "audio/hourfile.h"
#include "audio/stream.h"
#include "platform/console.h"
#include "store/config.h"

void RecordStartAll() {
  for (int i = 0; i < LOGGER_COUNT; i++) {
    HourFile& hf = Loggers[i].hourFile;
    AudioStream& s = Loggers[i].recorder;
    hf.sampleRate = uint32_t(RecordSampleRate);
    hf.bitsPerSample = 16;
    hf.channels = 2;
    hf.file = nullptr;
    snprintf(hf.formatName, sizeof hf.formatName, "%.15s", RecordFormatName);
    hf.flags = HOURFILE_WRITE;
    s.hourFile = &hf;
    s.flags |= STREAM_RECORD;
    snprintf(s.deviceName, sizeof s.deviceName, "REC%d", i);
    HourFileOpen(&hf);  // without a path nothing is created yet; the first tick gives it one
    StreamOpen(&s);
    StreamRecord(&s);
    StreamSetVolume(&s, 50, 50);
  }
}

void RecordClose(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return;
  AudioStream& s = Loggers[logger].recorder;
  StreamPause(&s);
  StreamClose(&s);
  HourFileClose(&Loggers[logger].hourFile);
  Printf("CloseRecord\n");
}

void RecordSetVolume(int level) { StreamSetVolume(&Loggers[0].recorder, level, level); }

