// The loggers' recording streams: started together at start-up, closed one at a time for a
// change of format or at shutdown.
#include "audio/record.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/file.h"

LoggerAudioState LoggerAudio[LOGGER_COUNT];

AudioStream* RecordStream(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT ? &LoggerAudio[logger].recorder : nullptr;
}

HourFile* RecordFile(int logger) {
  return logger >= 0 && logger < LOGGER_COUNT ? &LoggerAudio[logger].hourFile : nullptr;
}

void RecordResetAll() {
  for (LoggerAudioState& a : LoggerAudio) {
    MemFree(a.recorder.split.carry);  // a stream that never had a device still keeps its carry
    memset(static_cast<void*>(&a), 0, sizeof a);
  }
}

void RecordStartAll(uint32_t sampleRate, const char* formatName) {
  for (int i = 0; i < LOGGER_COUNT; i++) {
    HourFile& hf = LoggerAudio[i].hourFile;
    AudioStream& s = LoggerAudio[i].recorder;
    hf.sampleRate = sampleRate;
    hf.bitsPerSample = 16;
    hf.channels = 2;
    hf.file = nullptr;
    snprintf(hf.formatName, sizeof hf.formatName, "%.15s", formatName);
    hf.flags = HOURFILE_WRITE;
    s.hourFile = &hf;
    s.flags |= STREAM_RECORD;
    snprintf(s.deviceName, sizeof s.deviceName, "REC%d", i);
    HourFileOpen(&hf);  // without a path nothing is created yet; the first tick gives it one
    // Without a device the stream stays closed (the input watch tells and tries again).
    if (StreamOpen(&s) == 0) StreamRecord(&s);
    StreamSetVolume(&s, 50, 50);
  }
}

void RecordClose(int logger) {
  if (logger < 0 || logger >= LOGGER_COUNT) return;
  AudioStream& s = LoggerAudio[logger].recorder;
  StreamRecordDrain(&s);  // what the input captured up to the stop goes into the file
  StreamPause(&s);
  StreamClose(&s);
  HourFileClose(&LoggerAudio[logger].hourFile);
  Printf("CloseRecord\n");
}

void RecordSetVolume(int level) { StreamSetVolume(&LoggerAudio[0].recorder, level, level); }
