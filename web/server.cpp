// The HTTP server on libmicrohttpd: a thread per connection under a hard connection limit, a
// per-address limit, idle time-outs and a per-connection memory limit from the library; the
// bound on a request's whole time, the audio answers' turns, authentication with its slowing
// of failed logins and the streaming of audio answers here. The routes make the answers.
#include "web/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"
#include "platform/console.h"
#include "platform/netaddr.h"
#include "store/config.h"
#include "web/audio.h"
#include "web/auth.h"
#include "web/eventcopy.h"
#include "web/json.h"
#include "web/routes.h"

namespace {

// A connection as the watchdog sees it: the time by which its next request must be whole.
struct ConnectionWatch {
  int fd;
  int64_t deadlineMs;  // 0 while a request is answered (or once the connection is cut)
};

struct ServerState {
  MHD_Daemon* daemon = nullptr;
  int port = 0;
  bool authRequired = false;
  char passwordHash[WEB_HASH_SIZE] = "";
  int audioHours = CONFIG_HTTP_HOURS_DEFAULT;
  int viewSlot = -1;
  std::mutex goodLock;
  std::string goodAuthorization;  // the last header that passed, so a poll each second does
                                  // not pay for a password hash each time
  std::mutex audioLock;
  std::condition_variable audioFreed;
  int audioStreams = 0;           // audio answers being sent
  bool stopping = false;          // no more waiting for a turn
  std::mutex watchLock;
  std::condition_variable watchWake;
  std::vector<ConnectionWatch*> watched;
  bool watchStop = false;
  std::thread watchdog;
};
ServerState Server;

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/*=== notices (main thread) ===*/

void WebNotice(const ViewNotice& n, void*) {
  // Only once the event is on disk: the page never shows an event a crash could take back.
  if (n.kind == VIEW_EVENT_KEPT && n.event) {
    WebEventCopyLogged(n.logger, n.event, TimeDiff(TimeNow(), StorageTime));
  } else if (n.kind == VIEW_HISTORY_SLOT && LoggerHourMarker(n.logger)) {
    WebEventCopyLevels(n.logger, LoggerHourMarker(n.logger));
  }
}

/*=== requests ===*/

// %HH decoded in place, except %00: a request naming a NUL names nothing here.
size_t Unescape(void*, MHD_Connection*, char* s) {
  // Works in place because the output never gets ahead of the input: three characters become one,
  // or one stays one. "%41b" becomes "Ab", while "%2G", a lone "%" at the end and "%00" stay as
  // they are.
  char* out = s;
  for (const char* p = s; *p;) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // Each character is looked at only after the one before it proved not to be the NUL, so a "%"
    // or "%4" at the end of the text does not read past it.
    int hi = p[0] == '%' && p[1] ? hex(p[1]) : -1, lo = hi >= 0 && p[2] ? hex(p[2]) : -1;
    // hi | lo is 0 only when both digits are 0, which is the %00 case.
    if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
      *out++ = char(hi * 16 + lo);
      p += 3;
    } else {
      *out++ = *p++;
    }
  }
  *out = '\0';
  return size_t(out - s);
}

MHD_Result ArgCollect(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* q = static_cast<WebRequest*>(cls);
  // Keeps order and duplicates, so that ArgsCheck can refuse a name given twice. A name without
  // "=" arrives with a null value and is stored as an empty one.
  q->args.push_back({key ? key : "", value ? value : ""});
  return MHD_YES;
}

/*=== the bound on a request's time ===*/

// The library's idle time-out starts again with every byte, so a client sending a header line
// now and then would hold its connection for ever: the watchdog cuts any connection whose
// request is not whole in WEB_REQUEST_SECONDS.
void Notify(void*, MHD_Connection* c, void** socketContext, MHD_ConnectionNotificationCode toe) {
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto* w = new ConnectionWatch{info ? info->connect_fd : -1, SteadyMs() + WEB_REQUEST_SECONDS * 1000};
    std::lock_guard<std::mutex> lock(Server.watchLock);
    Server.watched.push_back(w);
    *socketContext = w;
  } else if (toe == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* w = static_cast<ConnectionWatch*>(*socketContext);
    if (!w) return;
    // Gone from the list before the library closes the socket: the watchdog never touches a
    // number the system may have given to another connection.
    std::lock_guard<std::mutex> lock(Server.watchLock);
    Server.watched.erase(std::remove(Server.watched.begin(), Server.watched.end(), w), Server.watched.end());
    delete w;
    *socketContext = nullptr;
  }
}

// The connection's next request must be whole by deadlineMs (0: none while it is answered).
void WatchSet(MHD_Connection* c, int64_t deadlineMs) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (!info || !info->socket_context) return;
  std::lock_guard<std::mutex> lock(Server.watchLock);
  static_cast<ConnectionWatch*>(info->socket_context)->deadlineMs = deadlineMs;
}

void Completed(void*, MHD_Connection* c, void**, MHD_RequestTerminationCode) {
  WatchSet(c, SteadyMs() + WEB_REQUEST_SECONDS * 1000);
}

void WatchRun() {
  std::unique_lock<std::mutex> lock(Server.watchLock);
  while (!Server.watchStop) {
    Server.watchWake.wait_for(lock, std::chrono::milliseconds(250));
    int64_t now = SteadyMs();
    for (ConnectionWatch* w : Server.watched) {
      if (w->deadlineMs == 0 || now < w->deadlineMs || w->fd < 0) continue;
      // The library's thread then reads the end and closes the connection itself.
      shutdown(w->fd, SHUT_RDWR);
      w->deadlineMs = 0;
    }
  }
}

/*=== answers ===*/

MHD_Result Send(MHD_Connection* c, MHD_Response* r, int status) {
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_Result rc = MHD_queue_response(c, unsigned(status), r);
  // Queuing takes the library's own reference, so this drops ours whether queuing worked or not.
  // For an audio answer, the release of the last reference is what calls StreamFree.
  MHD_destroy_response(r);
  return rc;
}

MHD_Result SendText(MHD_Connection* c, int status, const std::string& type, const std::string& body,
                    const WebReply* extra = nullptr) {
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", type.c_str());
  if (extra)
    for (const auto& h : extra->headers) MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
  // Everything but HTML is marked as not to be stored, so a polling client does not get old data
  // from a cache.
  if (type.rfind("text/html", 0) != 0) MHD_add_response_header(r, "Cache-Control", "no-store");
  return Send(c, r, status);
}

MHD_Result SendError(MHD_Connection* c, int status, const char* why) {
  return SendText(c, status, "application/json", JsonError(why));
}

// 0 when the client may go on; else the refusal's status: 401, or 429 with *retryMs while
// its address must wait after failed logins (no password is hashed then).
int Authorize(MHD_Connection* c, const std::string& peer, int64_t* retryMs) {
  if (!Server.authRequired) return 0;
  const char* h = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (!h) return 401;
  {
    std::lock_guard<std::mutex> lock(Server.goodLock);
    if (!Server.goodAuthorization.empty() && Server.goodAuthorization == h) return 0;
  }
  *retryMs = WebLoginAdmit(peer.c_str(), SteadyMs());
  if (*retryMs > 0) return 429;
  bool good = WebAuthorizationCheck(h, Server.passwordHash);
  WebLoginDone(peer.c_str(), good, SteadyMs());
  if (!good) return 401;
  std::lock_guard<std::mutex> lock(Server.goodLock);
  Server.goodAuthorization = h;
  return 0;
}

MHD_Result SendRefusal(MHD_Connection* c, int status, int64_t retryMs) {
  bool later = status == 429;
  char why[96];
  int seconds = int((retryMs + 999) / 1000);
  if (later) snprintf(why, sizeof why, "too many failed logins from this address; try again in %d s", seconds);
  std::string body = JsonError(later ? why : "the operator's password is needed");
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", "application/json");
  if (later) MHD_add_response_header(r, "Retry-After", std::to_string(seconds).c_str());
  else MHD_add_response_header(r, "WWW-Authenticate", "Basic realm=\"kestrivon\", charset=\"UTF-8\"");
  return Send(c, r, status);
}

// An audio answer's turn: true once one of the WEB_AUDIO_STREAMS_MAX is this one's, false
// after WEB_AUDIO_WAIT_SECONDS or when the server stops.
bool AudioTurnTake() {
  std::unique_lock<std::mutex> lock(Server.audioLock);
  bool turn = Server.audioFreed.wait_for(lock, std::chrono::seconds(WEB_AUDIO_WAIT_SECONDS), [] {
    return Server.stopping || Server.audioStreams < WEB_AUDIO_STREAMS_MAX;
  });
  if (!turn || Server.stopping) return false;
  Server.audioStreams++;
  return true;
}

void AudioTurnGive() {
  {
    std::lock_guard<std::mutex> lock(Server.audioLock);
    Server.audioStreams--;
  }
  Server.audioFreed.notify_one();
}

// An audio answer's stream, owned by the library's response until it frees it.
struct StreamHold {
  std::shared_ptr<WebStream> stream;
};

ssize_t StreamRead(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* h = static_cast<StreamHold*>(cls);
  // A negative size means the length is not known beforehand. Such a stream ends when Read gives
  // 0, while one of known size ends when pos reaches it.
  if (int64_t(pos) >= h->stream->size && h->stream->size >= 0) return MHD_CONTENT_READER_END_OF_STREAM;
  int64_t n = h->stream->Read(int64_t(pos), reinterpret_cast<uint8_t*>(buf), int64_t(max));
  if (n == 0 && h->stream->size < 0) return MHD_CONTENT_READER_END_OF_STREAM;
  // Reached with 0 only when the size is known and not yet reached, so 0 counts as a failure here
  // just as -1 does. The connection then ends short and the client can tell that data is missing.
  return n > 0 ? ssize_t(n) : MHD_CONTENT_READER_END_WITH_ERROR;
}

void StreamFree(void* cls) {
  delete static_cast<StreamHold*>(cls);
  AudioTurnGive();
}

// The client's numeric address, for the audit trail.
std::string PeerOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "";
  char text[INET6_ADDRSTRLEN] = "";
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  return text;
}

// True when the request announces a body.
bool BodyComes(MHD_Connection* c) {
  const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return (length && strcmp(length, "0") != 0) ||
         MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
}

MHD_Result Answer(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** state) {
  // The library keeps a connection open only for an answer queued after its first call, so a
  // request without a body is answered on the second. One with a body is answered at once
  // and its connection ends: nothing here takes a body.
  static int headersSeen, answered;
  if (*state == &answered || (*state == &headersSeen && *uploadSize != 0)) {
    *uploadSize = 0;
    return MHD_YES;
  }
  if (*state == nullptr) {
    WatchSet(c, 0);  // the request is whole: the answer's own time-outs apply now
    if (!BodyComes(c)) {
      *state = &headersSeen;
      return MHD_YES;
    }
  }
  *state = &answered;
  std::string peer = PeerOf(c);
  int64_t retryMs = 0;
  if (int refused = Authorize(c, peer, &retryMs)) return SendRefusal(c, refused, retryMs);
  bool head = strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && strcmp(method, MHD_HTTP_METHOD_GET) != 0) return SendError(c, 404, "no such page");
  WebRequest q;
  q.path = url;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, ArgCollect, &q);
  if (const char* range = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE))
    q.range = range;
  q.peer = peer;
  if (Server.authRequired) q.user = "operator";
  // Audio answers beyond the limit wait here, before their export begins, so memory and disk
  // reads stay bounded however many clients ask at once.
  bool audio = q.path == "/api/audio";
  if (audio && !AudioTurnTake()) return SendError(c, 503, "too many audio streams");
  WebReply reply;
  WebRoute(q, &reply);
  if (!reply.stream) {
    if (audio) AudioTurnGive();
    return SendText(c, reply.status, reply.type, reply.body, &reply);
  }
  auto* hold = new StreamHold{reply.stream};
  uint64_t size = reply.stream->size >= 0 ? uint64_t(reply.stream->size) : MHD_SIZE_UNKNOWN;
  MHD_Response* r = MHD_create_response_from_callback(size, 64 * 1024, StreamRead, hold, StreamFree);
  if (!r) {
    StreamFree(hold);
    return MHD_NO;
  }
  MHD_add_response_header(r, "Content-Type", reply.type.c_str());
  MHD_add_response_header(r, "Cache-Control", "no-store");
  for (const auto& h : reply.headers) MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
  return Send(c, r, reply.status);
}

void LibraryLog(void*, const char*, va_list) {}  // its complaints are about clients, not us

}  // namespace

int WebAddressParse(const char* text, char* address, int size, int* port) {
  // The last colon separates the port, so the colons inside a bracketed IPv6 address do no harm:
  // "[v6]:80" gives the host "[v6]", whose brackets come off below, and port 80.
  const char* colon = strrchr(text, ':');
  if (!colon || colon == text) return 1;
  std::string host(text, size_t(colon - text));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) return 1;  // IPv6 needs its brackets
  char* end = nullptr;
  long p = strtol(colon + 1, &end, 10);
  // Refuses an empty port, trailing characters, and a host that would not fit with its NUL. Port 0
  // is allowed and leaves the choice to the system.
  if (!colon[1] || *end || p < 0 || p > 65535 || host.empty() || host.size() + 1 > size_t(size)) return 1;
  in6_addr a6;
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1) return 1;
  // Written only after all checks have passed, so a malformed text leaves address and port as they
  // were.
  memcpy(address, host.c_str(), host.size() + 1);
  *port = int(p);
  return 0;
}

int WebSettingsFrom(const char* override, WebSettings* s) {
  // Filled separately and copied to s at the end, which is what leaves s unchanged on failure. The
  // override replaces address and port; the password hash and the audio hours still come from the
  // configuration.
  WebSettings w{};
  snprintf(w.address, sizeof w.address, "%s", HttpAddress);
  w.port = HttpPort;
  w.passwordHash = HttpPasswordHash;
  w.audioHours = HttpAudioHours;
  if (override && WebAddressParse(override, w.address, sizeof w.address, &w.port) != 0) return 1;
  *s = w;
  return 0;
}

// Where a browser reaches the server: its address, or for one listening on every address the
// machine's own (loopback first), each as a URL; "(all addresses)" after them.
static void WebBrowserUrls(const char* address, int port, char* out, size_t size) {
  bool any4 = strcmp(address, "0.0.0.0") == 0, any6 = strcmp(address, "::") == 0;
  bool six = strchr(address, ':') != nullptr;
  if (!any4 && !any6) {
    snprintf(out, size, "http://%s%s%s:%d/", six ? "[" : "", address, six ? "]" : "", port);
    return;
  }
  char list[NETADDR_MAX][NETADDR_TEXT_SIZE];
  int n = NetAddressesList(any6 ? AF_INET6 : AF_INET, list, NETADDR_MAX);
  std::string text;
  for (int i = 0; i < n; i++) {
    char one[NETADDR_TEXT_SIZE + 24];
    snprintf(one, sizeof one, "http://%s%s%s:%d/ ", six ? "[" : "", list[i], six ? "]" : "", port);
    text += one;
  }
  if (n == 0) {
    snprintf(out, size, "all addresses, port %d", port);
    return;
  }
  snprintf(out, size, "%s(all addresses)", text.c_str());
}

// One try at listening as s says (address already settled). 0 listening; 1 not numeric; 2 the
// socket cannot be had. Prints nothing.
static int WebServerListen(const WebSettings& s, const char* address) {
  sockaddr_storage sa{};
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(s.port));
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(s.port));
    flags |= MHD_USE_IPv6;
  } else {
    return 1;
  }
  bool hashed = s.passwordHash && s.passwordHash[0] == '$';
  // Loopback too: a reverse proxy on this machine would otherwise let everyone in.
  Server.authRequired = hashed;
  snprintf(Server.passwordHash, sizeof Server.passwordHash, "%s", hashed ? s.passwordHash : "");
  Server.goodAuthorization.clear();
  Server.audioHours = s.audioHours < 1 ? 1 : s.audioHours;
  Server.audioStreams = 0;
  Server.stopping = false;
  WebLoginReset();
  // Blocks of a megabyte and more (audio exports, their buffers) mapped apart and given back
  // when freed: left to itself the allocator raises this bound after the first such free and
  // then keeps every export thread's arena at its peak after a burst of listeners.
  mallopt(M_MMAP_THRESHOLD, WEB_AUDIO_BUFFER);
  WebEventCopyInit();
  Server.daemon = MHD_start_daemon(
      flags, uint16_t(s.port), nullptr, nullptr, Answer, nullptr,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&sa),
      MHD_OPTION_CONNECTION_LIMIT, unsigned(WEB_CONNECTIONS_MAX),
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, unsigned(WEB_CONNECTIONS_PER_ADDRESS),
      MHD_OPTION_CONNECTION_TIMEOUT, unsigned(WEB_TIMEOUT_SECONDS),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(WEB_REQUEST_BYTES_MAX * 2),
      MHD_OPTION_NOTIFY_CONNECTION, Notify, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, Unescape, nullptr,
      MHD_OPTION_EXTERNAL_LOGGER, LibraryLog, nullptr,
      MHD_OPTION_END);
  if (!Server.daemon) {
    WebEventCopyFree();
    return 2;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(Server.daemon, MHD_DAEMON_INFO_BIND_PORT);
  Server.port = info ? info->port : s.port;
  Server.watchStop = false;
  Server.watchdog = std::thread(WatchRun);
  Server.viewSlot = ViewRegister(WebNotice, nullptr);
  return 0;
}

// The address a start listens on: off loopback without a password hash, 127.0.0.1 (console
// line unless quiet).
static void WebAddressSettle(const WebSettings& s, char* address, size_t size, bool quiet) {
  snprintf(address, size, "%s", s.address);
  bool hashed = s.passwordHash && s.passwordHash[0] == '$';
  if (WebAddressLoopback(address) || hashed) return;
  if (!quiet)
    Printf("web: no password set (HPWD, made by kestrivon-tool passwd): listening on 127.0.0.1 only, not %s\n",
           address);
  snprintf(address, size, "127.0.0.1");
}

static void WebServerSayListening(const char* address, char* url, int urlSize) {
  char text[NETADDR_MAX * (NETADDR_TEXT_SIZE + 24) + 32];
  WebBrowserUrls(address, Server.port, text, sizeof text);
  Printf("web: %s\n", text);
  if (url && urlSize > 0) {
    // The first address alone: one a program can use.
    size_t n = strcspn(text, " ");
    snprintf(url, size_t(urlSize), "%.*s", (int)n, text);
  }
}

/*=== keeping it listening ===*/

namespace {

struct WebKeepState {
  bool waiting;       // the port could not be had: tried again on the tick
  WebSettings settings;
  char address[WEB_ADDRESS_SIZE];
  int64_t nextMs;     // the next try
};
WebKeepState Keep;

void WebKeepEvent(const char* what) {
  char text[EVENT_TEXT_SIZE];
  char where[WEB_ADDRESS_SIZE + 16];
  snprintf(where, sizeof where, "%s port %d", Keep.address, Keep.settings.port);
  EventTextCompose(text, what, where, "");
  EventLog(CHANNEL_ALL, text, EVENT_HOURFILE_ERROR);
}

}  // namespace

// The first try of a start: 0 listening, 1 not numeric, 2 no socket (console lines for the
// first two).
static int WebServerBegin(const WebSettings& s, char* url, int urlSize) {
  WebServerStop();
  Keep = WebKeepState{};
  WebAddressSettle(s, Keep.address, sizeof Keep.address, false);
  int rc = WebServerListen(s, Keep.address);
  if (rc == 1) Printf("web: %s is no numeric address to listen on; no web access\n", Keep.address);
  if (rc == 0) WebServerSayListening(Keep.address, url, urlSize);
  return rc;
}

int WebServerStart(const WebSettings& s, char* url, int urlSize) {
  int rc = WebServerBegin(s, url, urlSize);
  if (rc == 2) Printf("web: cannot listen on %s port %d; no web access\n", Keep.address, s.port);
  return rc;
}

int WebServerKeep(const WebSettings& s, int64_t nowMs) {
  int rc = WebServerBegin(s, nullptr, 0);
  if (rc != 2) return rc;
  // Another program holds the port (or the address is not up yet, early at boot): the web
  // access comes as soon as it can be had, without a restart.
  Keep.waiting = true;
  Keep.settings = s;
  Keep.nextMs = nowMs + WEB_RETRY_MS;
  Printf("web: cannot listen on %s port %d; trying again every %d s\n", Keep.address, s.port,
         int(WEB_RETRY_MS / 1000));
  WebKeepEvent("WEB: cannot listen on ");
  return 2;
}

void WebServerTick(int64_t nowMs) {
  if (!Keep.waiting || nowMs < Keep.nextMs) return;
  Keep.nextMs = nowMs + WEB_RETRY_MS;
  if (WebServerListen(Keep.settings, Keep.address) != 0) return;
  Keep.waiting = false;
  WebServerSayListening(Keep.address, nullptr, 0);
  WebKeepEvent("WEB: listening on ");
}

void WebServerStop() {
  Keep.waiting = false;
  if (!Server.daemon) return;
  ViewUnregister(Server.viewSlot);
  Server.viewSlot = -1;
  {
    std::lock_guard<std::mutex> lock(Server.audioLock);
    Server.stopping = true;
  }
  Server.audioFreed.notify_all();
  MHD_stop_daemon(Server.daemon);
  Server.daemon = nullptr;
  {
    std::lock_guard<std::mutex> lock(Server.watchLock);
    Server.watchStop = true;
  }
  Server.watchWake.notify_all();
  Server.watchdog.join();
  Server.port = 0;
  WebEventCopyFree();
}

int WebServerPort() { return Server.daemon ? Server.port : 0; }

// Before the first start this is the configuration's default, and after a stop it keeps the last
// server's value.
int WebAudioHoursMax() { return Server.audioHours; }
