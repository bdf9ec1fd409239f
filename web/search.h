// The text search of the web access: the events of a logger whose text holds a few words,
// across the days of the server's event copy. Reads the copy only; knows nothing of requests.
#pragma once
#include <string>

#include "store/hourfind.h"
#include "web/eventcopy.h"

enum {
  WEB_SEARCH_TEXT_MAX = 63,  // an event text's length: a longer search can match nothing
  WEB_SEARCH_MATCHES = 200,  // the newest matches answered; the rest are only counted as more
};

// Appends to out the JSON answer for logger's events whose text holds text (1 to
// WEB_SEARCH_TEXT_MAX bytes, UTF-8; letters A-Z matched without regard to case) on the local
// days from to to, both included, newest first: {"events": [{"time", "utc", "type", "channels",
// "text"}, ...], "more": bool}. Cannot fail.
void WebSearchRun(int logger, const std::string& text, WebDay from, WebDay to, std::string* out);
