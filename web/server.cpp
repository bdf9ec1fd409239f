// The HTTP server on libmicrohttpd: a thread per connection under a hard connection limit,
// idle time-outs and a per-connection memory limit from the library; the soft limits (503),
// authentication and the streaming of audio answers here. The routes make the answers.
#include "web/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "model/eventlist.h"
#include "model/logger.h"
#include "model/notify.h"
#include "platform/console.h"
#include "platform/netaddr.h"
#include "store/config.h"
#include "web/auth.h"
#include "web/eventcopy.h"
#include "web/json.h"
#include "web/routes.h"

namespace {

struct ServerState {
  MHD_Daemon* daemon;
  int port;
  bool authRequired;
  char passwordHash[WEB_HASH_SIZE];
  int audioHours;
  int viewSlot;
  std::atomic<int> connections;
  std::atomic<int> audioStreams;
  std::mutex goodLock;
  std::string goodAuthorization;  // the last header that passed, so a poll each second does
                                  // not pay for a password hash each time
};
ServerState Server{nullptr, 0, false, "", CONFIG_HTTP_HOURS_DEFAULT, -1, {0}, {0}, {}, {}};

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
  char* out = s;
  for (const char* p = s; *p;) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    int hi = p[0] == '%' && p[1] ? hex(p[1]) : -1, lo = hi >= 0 && p[2] ? hex(p[2]) : -1;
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
  q->args.push_back({key ? key : "", value ? value : ""});
  return MHD_YES;
}

void Notify(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode toe) {
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) Server.connections.fetch_add(1);
  if (toe == MHD_CONNECTION_NOTIFY_CLOSED) Server.connections.fetch_sub(1);
}

MHD_Result Send(MHD_Connection* c, MHD_Response* r, int status) {
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_Result rc = MHD_queue_response(c, unsigned(status), r);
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
  if (type.rfind("text/html", 0) != 0) MHD_add_response_header(r, "Cache-Control", "no-store");
  return Send(c, r, status);
}

MHD_Result SendError(MHD_Connection* c, int status, const char* why) {
  return SendText(c, status, "application/json", JsonError(why));
}

bool Authorized(MHD_Connection* c) {
  if (!Server.authRequired) return true;
  const char* h = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (!h) return false;
  {
    std::lock_guard<std::mutex> lock(Server.goodLock);
    if (!Server.goodAuthorization.empty() && Server.goodAuthorization == h) return true;
  }
  if (!WebAuthorizationCheck(h, Server.passwordHash)) return false;
  std::lock_guard<std::mutex> lock(Server.goodLock);
  Server.goodAuthorization = h;
  return true;
}

// An audio answer's stream, owned by the library's response until it frees it.
struct StreamHold {
  std::shared_ptr<WebStream> stream;
};

ssize_t StreamRead(void* cls, uint64_t pos, char* buf, size_t max) {
  auto* h = static_cast<StreamHold*>(cls);
  if (int64_t(pos) >= h->stream->size && h->stream->size >= 0) return MHD_CONTENT_READER_END_OF_STREAM;
  int64_t n = h->stream->Read(int64_t(pos), reinterpret_cast<uint8_t*>(buf), int64_t(max));
  if (n == 0 && h->stream->size < 0) return MHD_CONTENT_READER_END_OF_STREAM;
  return n > 0 ? ssize_t(n) : MHD_CONTENT_READER_END_WITH_ERROR;
}

void StreamFree(void* cls) {
  delete static_cast<StreamHold*>(cls);
  Server.audioStreams.fetch_sub(1);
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

MHD_Result Answer(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char*, size_t* uploadSize, void** state) {
  // Everything is answered on the first call, with the headers: nothing here takes a body.
  static int seen;
  if (*state == &seen) {
    *uploadSize = 0;
    return MHD_YES;
  }
  *state = &seen;
  if (Server.connections.load() > WEB_CONNECTIONS_MAX) return SendError(c, 503, "too many connections");
  if (!Authorized(c)) {
    std::string body = JsonError("the operator's password is needed");
    MHD_Response* r =
        MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
    if (!r) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", "application/json");
    MHD_add_response_header(r, "WWW-Authenticate", "Basic realm=\"kestrivon\", charset=\"UTF-8\"");
    return Send(c, r, 401);
  }
  bool head = strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && strcmp(method, MHD_HTTP_METHOD_GET) != 0) return SendError(c, 404, "no such page");
  WebRequest q;
  q.path = url;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, ArgCollect, &q);
  if (const char* range = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE))
    q.range = range;
  q.peer = PeerOf(c);
  if (Server.authRequired) q.user = "operator";
  WebReply reply;
  WebRoute(q, &reply);
  if (!reply.stream) return SendText(c, reply.status, reply.type, reply.body, &reply);
  if (Server.audioStreams.fetch_add(1) >= WEB_AUDIO_STREAMS_MAX) {
    Server.audioStreams.fetch_sub(1);
    return SendError(c, 503, "too many audio streams");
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
  const char* colon = strrchr(text, ':');
  if (!colon || colon == text) return 1;
  std::string host(text, size_t(colon - text));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) return 1;  // IPv6 needs its brackets
  char* end = nullptr;
  long p = strtol(colon + 1, &end, 10);
  if (!colon[1] || *end || p < 0 || p > 65535 || host.empty() || host.size() + 1 > size_t(size)) return 1;
  in6_addr a6;
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1) return 1;
  memcpy(address, host.c_str(), host.size() + 1);
  *port = int(p);
  return 0;
}

int WebSettingsFrom(const char* override, WebSettings* s) {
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
  Server.authRequired = !WebAddressLoopback(address);
  snprintf(Server.passwordHash, sizeof Server.passwordHash, "%s", hashed ? s.passwordHash : "");
  Server.goodAuthorization.clear();
  Server.audioHours = s.audioHours < 1 ? 1 : s.audioHours;
  Server.connections = 0;
  Server.audioStreams = 0;
  WebEventCopyInit();
  Server.daemon = MHD_start_daemon(
      flags, uint16_t(s.port), nullptr, nullptr, Answer, nullptr,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&sa),
      MHD_OPTION_CONNECTION_LIMIT, unsigned(WEB_CONNECTIONS_HARD),
      MHD_OPTION_CONNECTION_TIMEOUT, unsigned(WEB_TIMEOUT_SECONDS),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(WEB_REQUEST_BYTES_MAX * 2),
      MHD_OPTION_NOTIFY_CONNECTION, Notify, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK, Unescape, nullptr,
      MHD_OPTION_EXTERNAL_LOGGER, LibraryLog, nullptr,
      MHD_OPTION_END);
  if (!Server.daemon) {
    WebEventCopyFree();
    return 2;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(Server.daemon, MHD_DAEMON_INFO_BIND_PORT);
  Server.port = info ? info->port : s.port;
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
  MHD_stop_daemon(Server.daemon);
  Server.daemon = nullptr;
  Server.port = 0;
  WebEventCopyFree();
}

int WebServerPort() { return Server.daemon ? Server.port : 0; }

int WebAudioHoursMax() { return Server.audioHours; }
