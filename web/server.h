// The web access: an HTTP server inside the logger on its own threads, serving the page and
// the read-only API (web/routes.h). It reads the snapshot, its event copy and the hour files,
// never the live structures; the main thread only hands it notices.
#pragma once
#include <cstdint>

enum {
  WEB_CONNECTIONS_PER_ADDRESS = 48,  // open connections from one client address; more are refused
  WEB_CONNECTIONS_MAX = 512,    // open connections in all; beyond this the library does not
                                // accept (they wait in the system's queue)
  WEB_AUDIO_STREAMS_MAX = 16,   // audio answers sent at once; more wait their turn
  WEB_AUDIO_WAIT_SECONDS = 60,  // an audio answer waits this long for its turn, then 503
  WEB_TIMEOUT_SECONDS = 15,     // a connection that moves nothing for this long is closed
  WEB_REQUEST_SECONDS = 10,     // a request's line and headers must be whole within this of
                                // the connection opening or the previous answer ending
  WEB_REQUEST_BYTES_MAX = 16384,  // request line and headers together
  WEB_ADDRESS_SIZE = 64,
  WEB_URL_SIZE = 96,
};
enum : int64_t { WEB_RETRY_MS = 5000 };  // a port another program holds is tried again this often

struct WebSettings {
  char address[WEB_ADDRESS_SIZE];  // numeric IPv4 or IPv6 address
  int port;                        // 0: a free port the system picks
  const char* passwordHash;        // crypt(3) hash, or "" for none
  int audioHours;                  // the longest block one audio request may ask for
};

// Starts listening as s says. Off loopback without a password hash it listens on 127.0.0.1
// instead, and a console line says so. Prints "web: http://ADDR:PORT/" (on every address:
// the machine's addresses, loopback first, then "(all addresses)"). 0 listening (url filled
// with the first address when not null); 1 the address is not numeric, 2 the socket cannot be
// had (console line; the logger goes on without web access). Main thread.
int WebServerStart(const WebSettings& s, char* url, int urlSize);
// As WebServerStart, but a socket that cannot be had (the port taken) is tried again every
// WEB_RETRY_MS by WebServerTick: the error event "WEB: cannot listen on ADDR port N" now, and
// "WEB: listening on ADDR port N" once it listens. 0 listening; 1 not numeric (no retry); 2
// waiting for the port. Main thread.
int WebServerKeep(const WebSettings& s, int64_t nowMs);
// The tick's part: the next try at a port WebServerKeep waits for, when it is due. Main thread.
// Cannot fail.
void WebServerTick(int64_t nowMs);
// Stops listening and ends every connection (and any waiting for the port). Main thread.
// Cannot fail.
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
