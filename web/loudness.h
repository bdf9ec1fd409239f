// The loudness answer of the web access: a span's figures and its seconds, read from the
// logger's loudness files in the folders the snapshot names.
#pragma once

#include "model/timestamp.h"

struct WebReply;

enum { WEB_LOUDNESS_MAX_HOURS = 24 };  // the longest span one request may ask for

// Fills reply with logger's loudness from..to as JSON: 200; 400 for an empty, reversed or too
// long span; 404 when nothing of it was measured. Cannot fail.
void WebLoudnessAnswer(int logger, TimeStamp from, TimeStamp to, WebReply* reply, int fromPass = 1, int toPass = 1);
