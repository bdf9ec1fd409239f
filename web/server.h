// The web access: an HTTP server inside the logger on its own threads, serving the page and
// the read-only API (web/routes.h). It reads the snapshot, its event copy and the hour files,
// never the live structures; the main thread only hands it notices.
#pragma once
#include <cstdint>

enum {
  WEB_CONNECTIONS_MAX = 32,     // open connections answered; more get 503
  WEB_CONNECTIONS_HARD = 40,    // beyond this the library does not even accept
  WEB_AUDIO_STREAMS_MAX = 16,   // audio answers sent at once; more get 503
  WEB_TIMEOUT_SECONDS = 15,     // a connection that moves nothing for this long is closed
  WEB_REQUEST_BYTES_MAX = 16384,  // request line and headers together
  WEB_ADDRESS_SIZE = 64,
  WEB_URL_SIZE = 96,
};

struct WebSettings {
  char address[WEB_ADDRESS_SIZE];  // numeric IPv4 or IPv6 address
  int port;                        // 0: a free port the system picks
  const char* passwordHash;        // crypt(3) hash, or "" for none
  int audioHours;                  // the longest block one audio request may ask for
};

// Starts listening as s says. Off loopback without a password hash it listens on 127.0.0.1
// instead, and a console line says so. Prints "web: http://ADDR:PORT/". 0 listening (url
// filled when not null); 1 the address is not numeric or the socket cannot be had (console
// line; the logger goes on without web access). Main thread.
int WebServerStart(const WebSettings& s, char* url, int urlSize);
// Stops listening and ends every connection. Main thread. Cannot fail.
void WebServerStop();
// The port listened on, or 0 when the server is not running. Cannot fail.
int WebServerPort();
// Reads "ADDR:PORT" ("[v6]:PORT" for IPv6) into address and port. 0 done; 1 malformed.
int WebAddressParse(const char* text, char* address, int size, int* port);
// The settings a run uses: those of the configuration, or the --http override when not null.
// 0, or 1 when the override is malformed (s unchanged). Cannot fail otherwise.
int WebSettingsFrom(const char* override, WebSettings* s);
// The audio request's upper bound in hours, as the running server has it.
int WebAudioHoursMax();
