// The search walks only the day runs of the copy inside the days asked for, newest first, and
// stops answering at WEB_SEARCH_MATCHES: a word every event holds costs no more than a page.
#include "web/search.h"

#include <cstdio>

#include "web/json.h"
#include "web/routes.h"

namespace {

int DayKey(const WebDay& d) { return d.year * 10000 + d.month * 100 + d.day; }

char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether text holds word (folded already), letters A-Z of text folded as they are compared.
bool Holds(const char* text, const std::string& word) {
  for (const char* p = text; *p; p++) {
    size_t i = 0;
    while (i < word.size() && p[i] && Fold(p[i]) == word[i]) i++;
    if (i == word.size()) return true;
  }
  return false;
}

// An event text is bytes from a serial line, a stream's title or the logger's own words, in
// UTF-8 or in Latin-1: a search for a letter beyond ASCII is tried in both. The Latin-1 form,
// or "" when the text holds a character Latin-1 has not (or is no UTF-8).
std::string Latin1Of(const std::string& utf8) {
  std::string out;
  bool wide = false;
  for (size_t i = 0; i < utf8.size(); i++) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(char(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() && (utf8[i + 1] & 0xC0) == 0x80) {
      out.push_back(char(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
      wide = true;
    } else {
      return "";
    }
  }
  return wide ? out : "";
}

// Each record of run, newest first, as the search reads it: its time, type, channels, text and
// pass (of passes, taken for the run's day). The one place that knows how the copy keeps them.
template <class Take>
void RunEach(const WebDayRun& run, EventPasses* passes, Take take) {
  EventRecord* e = run.newest;
  for (int n = 0; n < run.count; n++, e = EventNext(e)) {
    int pass = EventPassOf(passes, e);  // every event in turn: the markers passed count
    if (!take(e->time, e->type, e->channels, e->text, pass)) return;
  }
}

struct SearchQuery {
  std::string word, latin1;  // folded
  int from, to;              // DayKey
  std::string* out;
};

void SearchRead(const WebEventView& v, void* user) {
  auto* q = static_cast<SearchQuery*>(user);
  std::string& o = *q->out;
  o += "{\"events\": [";
  int found = 0;
  bool more = false;
  WebDay passesDay{0, 0, 0};
  EventPasses passes;
  for (int i = v.dayCount - 1; i >= 0 && !more; i--) {
    const WebDayRun& d = v.days[i];
    int key = DayKey(d.day);
    if (key < q->from || key > q->to) continue;
    if (!WebDaySame(d.day, passesDay)) {
      WebDayPassesTake(v, d.day, &passes);
      passesDay = d.day;
    }
    RunEach(d, &passes, [&](TimeStamp time, int type, int channels, const char* text, int pass) {
      if (!Holds(text, q->word) && (q->latin1.empty() || !Holds(text, q->latin1))) return true;
      if (found == WEB_SEARCH_MATCHES) {
        more = true;
        return false;
      }
      o += found++ ? ",\n {\"time\": " : "{\"time\": ";
      JsonTime(&o, time);
      JsonUtcField(&o, "", time, pass);
      char head[64];
      snprintf(head, sizeof head, ", \"type\": %d, \"channels\": %d, \"text\": ", type, channels);
      o += head;
      JsonString(&o, text);
      o += "}";
      return true;
    });
  }
  o += more ? "], \"more\": true}\n" : "], \"more\": false}\n";
}

}  // namespace

void WebSearchRun(int logger, const std::string& text, WebDay from, WebDay to, std::string* out) {
  SearchQuery q;
  for (char c : text) q.word.push_back(Fold(c));
  q.latin1 = Latin1Of(q.word);
  q.from = DayKey(from);
  q.to = DayKey(to);
  q.out = out;
  WebEventCopyRead(logger, SearchRead, &q);
}
