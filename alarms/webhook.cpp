// The webhook thread: events from the main thread go into the spool first, then out one at a
// time, oldest first; a failure pauses the queue, never reorders it.
#include "alarms/webhook.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "alarms/spool.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "store/textfile.h"

namespace {

struct WebhookState {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<AlarmEvent> incoming;  // guarded by lock
  bool stopping = false;            // guarded by lock
  int64_t stopByMs = 0;             // guarded by lock
  std::thread thread;
  bool started = false;
  uint32_t kinds = ALARM_KINDS_DEFAULT;
  int scale = 1;                       // tests: every pause divided by this
  std::atomic<int64_t> abortAtMs{0};   // a POST under way is given up at this real time; 0 never
  std::string url;
  std::string shownUrl;  // scheme, host and port only: the rest may hold a secret token
  char host[256] = "";
  Spool spool;
};
WebhookState Web;

// Reporting fewer bytes than were given would make libcurl abort the transfer.
size_t WebhookDiscard(char*, size_t size, size_t n, void*) { return size * n; }

// Ends a POST under way once a stop's wait for its answer is over.
int WebhookProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  int64_t abortAt = Web.abortAtMs.load();
  return abortAt != 0 && ClockRealMs() >= abortAt ? 1 : 0;
}

// One POST of body. 0 taken (2xx); otherwise 1 with the reason in why.
int WebhookPost(CURL* curl, const std::string& body, int64_t limitMs, char* why, size_t whySize) {
  // Counts as a failed try like any other, so the usual pause applies before WebhookThread tries
  // to make a handle again.
  if (!curl) {
    snprintf(why, whySize, "no request handle (out of memory)");
    return 1;
  }
  // libcurl keeps the pointer and makes no copy, so body must stay unchanged until the transfer is
  // over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limitMs));
  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    snprintf(why, whySize, "%s", curl_easy_strerror(rc));
    return 1;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Redirects are not followed by default, so a 301 or 302 ends up as a failure below.
  if (status >= 200 && status < 300) return 0;
  snprintf(why, whySize, "HTTP status %ld", status);
  return 1;
}

CURL* WebhookHandle(curl_slist** headers) {
  CURL* curl = curl_easy_init();
  if (!curl) return nullptr;
  *headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" on a long body: a server that ignores it costs a second a try.
  *headers = curl_slist_append(*headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, Web.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, *headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrivon/" KV_VERSION);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // a thread of a program with its own handlers
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WebhookDiscard);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WebhookProgress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
  return curl;
}

void WebhookThread() {
  curl_slist* headers = nullptr;
  CURL* curl = WebhookHandle(&headers);
  int failures = 0;
  int64_t retryAtMs = 0;
  for (;;) {
    std::deque<AlarmEvent> taken;
    bool stopping;
    int64_t stopBy;
    {
      std::unique_lock<std::mutex> g(Web.lock);
      int64_t now = ClockRealMs();
      bool idle = Web.spool.waiting.empty() || now < retryAtMs;
      if (Web.incoming.empty() && !Web.stopping && idle) {
        int64_t until = Web.spool.waiting.empty() ? now + 60000 : retryAtMs;
        Web.wake.wait_for(g, std::chrono::milliseconds(until - now));
      } else if (Web.incoming.empty() && idle && now < Web.stopByMs) {
        int64_t until = std::min(retryAtMs, Web.stopByMs);
        Web.wake.wait_for(g, std::chrono::milliseconds(until > now ? until - now : 0));
      }
      taken.swap(Web.incoming);
      stopping = Web.stopping;
      stopBy = Web.stopByMs;
    }
    if (!taken.empty()) {
      // One write and one flush for all that came since the last look.
      std::deque<std::string> bodies;
      for (const AlarmEvent& e : taken) bodies.push_back(AlarmJson(e, Web.host));
      int dropped = 0;
      std::string first;
      SpoolAddBatch(&Web.spool, bodies, SPOOL_KEEP_MAX, &dropped, &first);
      if (dropped > 0)
        Printf("Webhook: %d events wait already; the oldest %d dropped, from %.120s\n",
               SPOOL_KEEP_MAX, dropped, first.c_str());
    }
    int64_t now = ClockRealMs();
    if (stopping && (Web.spool.waiting.empty() || now >= stopBy)) break;
    if (Web.spool.waiting.empty() || now < retryAtMs) continue;
    if (!curl) curl = WebhookHandle(&headers);
    char why[256] = "";
    // At a stop the last POST still gets the time for its answer: a body the server took and
    // we did not mark would go again at the next start.
    int64_t limit = WEBHOOK_REQUEST_MAX_MS;
    int64_t answer = WEBHOOK_STOP_ANSWER_MS / Web.scale;
    if (stopping && stopBy + answer - now < limit) limit = stopBy + answer - now;
    if (WebhookPost(curl, Web.spool.waiting.front().body, limit, why, sizeof why) == 0) {
      if (failures > 0) Printf("Webhook: delivered again after %d failed tries\n", failures);
      failures = 0;
      retryAtMs = 0;
      SpoolAckOldest(&Web.spool);
      continue;
    }
    failures++;
    int64_t pause = WebhookPauseMs(failures) / Web.scale;
    retryAtMs = ClockRealMs() + pause;
    Printf("Webhook: %s: %s; %d waiting, next try in %lld s\n", Web.shownUrl.c_str(), why,
           (int)Web.spool.waiting.size(), static_cast<long long>(pause / 1000));
  }
  if (!Web.spool.waiting.empty())
    Printf("Webhook: %d events kept in %s for the next start\n", (int)Web.spool.waiting.size(),
           Web.spool.path);
  curl_slist_free_all(headers);
  if (curl) curl_easy_cleanup(curl);
}

}  // namespace

int64_t WebhookPauseMs(int failures) {
  int64_t pause = WEBHOOK_PAUSE_FIRST_MS;
  for (int i = 1; i < failures && pause < WEBHOOK_PAUSE_MAX_MS; i++) pause *= 2;
  return pause > WEBHOOK_PAUSE_MAX_MS ? WEBHOOK_PAUSE_MAX_MS : pause;
}

void WebhookTimeScaleSet(int divisor) { Web.scale = divisor > 0 ? divisor : 1; }

int WebhookStart(const char* url, uint32_t kinds, const char* spoolPath) {
  const char* p = url ? url : "";
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '\0') return 1;
  if (Web.started) return 2;
  if (strncmp(p, "http://", 7) != 0 && strncmp(p, "https://", 8) != 0) {
    Printf("HURL is not an http:// or https:// address: no webhook\n");
    return 2;
  }
  Web.url = p;
  Web.kinds = kinds;
  while (!Web.url.empty() && (Web.url.back() == ' ' || Web.url.back() == '\t')) Web.url.pop_back();
  size_t host = Web.url.find("://") + 3;
  size_t end = Web.url.find_first_of("/?#", host);
  Web.shownUrl = Web.url.substr(0, end);
  size_t at = Web.shownUrl.rfind('@');
  if (at != std::string::npos && at >= host) Web.shownUrl.erase(host, at + 1 - host);
  if (gethostname(Web.host, sizeof Web.host - 1) != 0) Web.host[0] = '\0';
  curl_global_init(CURL_GLOBAL_DEFAULT);
  SpoolOpen(&Web.spool, spoolPath);
  if (!Web.spool.waiting.empty())
    Printf("Webhook: %d events from an earlier run are sent first\n", (int)Web.spool.waiting.size());
  Web.stopping = false;
  Web.abortAtMs = 0;
  try {
    Web.thread = std::thread(WebhookThread);
  } catch (...) {
    Printf("Webhook: cannot start its thread; no webhook\n");
    SpoolClose(&Web.spool);
    return 2;
  }
  Web.started = true;
  return 0;
}

void WebhookQueue(const AlarmEvent& e) {
  if (!Web.started || !AlarmTakes(Web.kinds, e)) return;
  {
    std::lock_guard<std::mutex> g(Web.lock);
    Web.incoming.push_back(e);
  }
  Web.wake.notify_one();
}

void WebhookStop(int64_t graceMs) {
  if (!Web.started) return;
  {
    std::lock_guard<std::mutex> g(Web.lock);
    Web.stopping = true;
    Web.stopByMs = ClockRealMs() + graceMs;
    Web.abortAtMs = Web.stopByMs + WEBHOOK_STOP_ANSWER_MS / Web.scale;
  }
  Web.wake.notify_one();
  Web.thread.join();
  SpoolClose(&Web.spool);
  Web.incoming.clear();
  Web.started = false;
  curl_global_cleanup();
}
