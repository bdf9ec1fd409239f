// The passwd command: a salted hash of the operator's password for the HPWD line.
#include "tools/tool_passwd.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "store/config.h"
#include "web/auth.h"

namespace {

// Reads a password from standard input, hashes it with WebPasswordHash and passes on only the
// hash, as a line on standard output or into a configuration file. ToolPasswd calls PasswordRead
// once for piped input and twice on a terminal. Prompts and messages go to standard error, so
// redirected output holds just the HPWD line.
const char PASSWD_USAGE[] = "passwd [--config FILE]";

// One line of standard input without its line end; on a terminal asked for by prompt with the
// echo off. False at the end of input.
bool PasswordRead(const char* prompt, std::string* out) {
  bool tty = isatty(STDIN_FILENO) != 0;
  termios old{};
  if (tty) {
    fprintf(stderr, "%s", prompt);
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // TCSAFLUSH drops keys typed ahead but not yet read, so they cannot become part of the
    // password.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  out->clear();
  int c;
  while ((c = fgetc(stdin)) != EOF && c != '\n') out->push_back(char(c));
  // A line ending in CR LF leaves its CR behind: "abc\r\n" gives "abc".
  if (!out->empty() && out->back() == '\r') out->pop_back();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    fprintf(stderr, "\n");
  }
  // A last line without a newline still counts. An empty line also returns true, so the caller
  // tests for empty itself.
  return c != EOF || !out->empty();
}

}  // namespace

int ToolPasswd(int argc, char** argv) {
  const char* config = nullptr;
  if (argc == 2 && strcmp(argv[0], "--config") == 0) {
    config = argv[1];
  } else if (argc != 0) {
    fprintf(stderr, "usage: kestrivon-tool %s\n", PASSWD_USAGE);
    return 2;
  }
  std::string password, again;
  if (!PasswordRead("Password for user operator: ", &password) || password.empty()) {
    fprintf(stderr, "kestrivon-tool: no password given\n");
    return 1;
  }
  if (isatty(STDIN_FILENO) && (!PasswordRead("Again: ", &again) || again != password)) {
    fprintf(stderr, "kestrivon-tool: the two passwords differ; nothing changed\n");
    return 1;
  }
  char hash[WEB_HASH_SIZE];
  if (WebPasswordHash(password.c_str(), hash, sizeof hash) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot hash that password (empty, over %d bytes, or no yescrypt here)\n",
            WEB_PASSWORD_MAX);
    return 1;
  }
  if (!config) {
    printf("HPWD {%s}\n", hash);
    // The flush brings out a failed write, such as a full disk, as exit code 1.
    return fflush(stdout) == 0 ? 0 : 1;
  }
  if (ConfigLoadFrom(config) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot read configuration file %s\n", config);
    return 1;
  }
  // ConfigSaveTo gets only the path, so the hash travels in this global; set after the load, it is
  // not replaced by the file's old one.
  snprintf(HttpPasswordHash, sizeof HttpPasswordHash, "%s", hash);
  if (ConfigSaveTo(config) != 0) {
    fprintf(stderr, "kestrivon-tool: cannot write configuration file %s\n", config);
    return 1;
  }
  fprintf(stderr, "kestrivon-tool: HPWD written to %s; it takes effect when the logger starts next\n", config);
  return 0;
}
