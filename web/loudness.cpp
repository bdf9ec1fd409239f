// /api/loudness: integrated, lra and true_peak_max of the span, the LOUD band when one is set,
// and one entry a second measured. Figures none was measured for are null.
#include "web/loudness.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "analysis/loudfile.h"
#include "model/snapshot.h"
#include "web/archiveview.h"
#include "web/json.h"
#include "web/routes.h"

namespace {

// ", \"name\": value" with decimals, or null.
void Figure(std::string* out, const char* name, double v, int decimals) {
  char b[64];
  if (std::isfinite(v))
    snprintf(b, sizeof b, ", \"%s\": %.*f", name, decimals, v);
  else
    snprintf(b, sizeof b, ", \"%s\": null", name);
  *out += b;
}

}  // namespace

void WebLoudnessAnswer(int logger, TimeStamp from, TimeStamp to, WebReply* reply, int fromPass, int toPass) {
  int64_t span = TimeSpanUtcMs(from, fromPass, to, toPass);
  if (span <= 0 || span > int64_t(WEB_LOUDNESS_MAX_HOURS) * TIME_MS_PER_HOUR) {
    reply->status = 400;
    char why[80];
    snprintf(why, sizeof why, "the span must end after it begins and last at most %d hours", int(WEB_LOUDNESS_MAX_HOURS));
    reply->body = JsonError(why);
    return;
  }
  auto s = std::make_unique<Snapshot>();
  const char* folders[LOGGER_PATHS];
  std::string viewFolders[4];
  SnapshotLoudness band{};
  if (WebArchiveViewGet()) {
    WebArchiveLoudFolders(logger, from, to, viewFolders);
    for (int i = 0; i < LOGGER_PATHS; i++) folders[i] = i < 4 ? viewFolders[i].c_str() : "";
  } else {
    SnapshotRead(s.get());
    const SnapshotLogger& l = s->loggers[logger];
    for (int i = 0; i < LOGGER_PATHS; i++) folders[i] = l.folders[i].path;
    band = l.loudness;
  }
  LoudFigures f;
  std::vector<LoudSpanSecond> series;
  if (LoudSpanRead(folders, from, to, &f, &series, fromPass, toPass) != 0 || f.seconds == 0) {
    reply->status = 404;
    reply->body = JsonError("nothing was measured in that span");
    return;
  }
  std::string& o = reply->body;
  o.reserve(series.size() * 96 + 256);
  char head[64];
  snprintf(head, sizeof head, "{\"logger\": %d, \"from\": ", logger);
  o += head;
  JsonTime(&o, from);
  JsonUtcField(&o, "from", from, fromPass);
  o += ", \"to\": ";
  JsonTime(&o, to);
  JsonUtcField(&o, "to", to, toPass);
  Figure(&o, "integrated", f.integrated, 1);
  Figure(&o, "lra", f.range, 1);
  Figure(&o, "true_peak_max", f.truePeakMax, 1);
  snprintf(head, sizeof head, ", \"seconds\": %d", f.seconds);
  o += head;
  Figure(&o, "target", band.band ? band.target / 100.0 : NAN, 1);
  Figure(&o, "tolerance", band.band ? band.tolerance / 100.0 : NAN, 1);
  o += ", \"series\": [";
  bool first = true;
  for (const LoudSpanSecond& sec : series) {
    o += first ? "\n{\"time\": " : ",\n{\"time\": ";
    first = false;
    JsonTime(&o, sec.time);
    JsonUtcField(&o, "", sec.time, sec.pass);
    Figure(&o, "momentary", LoudValue(LoudMomentary(sec.sec)), 2);
    Figure(&o, "short_term", LoudValue(LoudShortTerm(sec.sec)), 2);
    Figure(&o, "true_peak", LoudValue(sec.sec.truePeak), 2);
    o += "}";
  }
  o += "]}\n";
}
