// The web access's answers: one row per path, each turning a request's arguments into a reply
// from the snapshot, the server's event copy and the hour files. Knows nothing of sockets.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A body produced while it is sent (audio): size bytes in all, read from any position.
struct WebStream {
  virtual ~WebStream() = default;
  // Up to max bytes from pos into buf: how many (at least 1 while pos < size), or -1 when
  // the source failed and the answer must end short.
  virtual int64_t Read(int64_t pos, uint8_t* buf, int64_t max) = 0;
  int64_t size = 0;
};

struct WebRequest {
  std::string path;                                        // decoded, without the query
  std::vector<std::pair<std::string, std::string>> args;  // decoded query, in order
  std::string range;                                       // the Range header, or ""
  std::string peer;                                        // the client's address
  std::string user;                                        // who authenticated, "" when none was asked
};

struct WebReply {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<WebStream> stream;  // when set, the body is the stream's bytes
  bool audio = false;                 // counts against the concurrent audio streams
};

// The second passes' markers among the copy's records of day, as the day's events take them (a
// marker stands in the hour it names); for the search's times. Under WebEventCopyRead. Cannot fail.
struct EventPasses;
struct WebDay;
struct WebEventView;
void WebDayPassesTake(const WebEventView& v, WebDay day, EventPasses* p);

// The reply to request: 200/206 with the answer, 400 with {"error": …} for bad arguments,
// 404 (with {"error": …}) for every path and thing that is not there. Cannot fail.
void WebRoute(const WebRequest& request, WebReply* reply);
