// The audio answers of the web access: the block export's bytes, streamed while the exporter
// makes them on an idle thread, with byte ranges so a browser's player can seek.
#pragma once
#include <string>

#include "model/timestamp.h"

struct WebReply;

enum { WEB_AUDIO_BUFFER = 1 << 20 };  // bytes made ahead of the client

// Fills reply for logger's block from..to with the Range header range ("" for none): 200 or
// 206 with a stream, 416 for a range past the end, 400 for an empty or too long block, 404
// when no hour file holds any of it. Cannot fail.
// from and to are in their passes (2: the second pass of a repeated hour); a download is sent
// as an attachment, named after the station and the block.
void WebAudioAnswer(int logger, TimeStamp from, TimeStamp to, const std::string& range,
                    WebReply* reply, int fromPass = 1, int toPass = 1, bool download = false);

// Reads a single "bytes=A-B", "bytes=A-" or "bytes=-N" range of a size-byte body into
// [*first, *last]. 0 done; 1 no usable single range (the whole body is sent); 2 a range that
// starts past the end (416).
int WebRangeParse(const std::string& range, int64_t size, int64_t* first, int64_t* last);
