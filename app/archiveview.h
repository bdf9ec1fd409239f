// The archive view's run: `kestrivon --archive-view REMOTE:PATH` serves the page and the API
// over every station of an archive, read-only: no recording, no devices, no windows.
#pragma once

// Runs the view of remote until a stop signal: its cache in "archive view/" of the working
// folder, the web access as http says ("ADDR:PORT"; null: the configuration's HTTP line, else
// 127.0.0.1:8750), the password hash and the other web settings from the configuration file
// config when not null (read only). The exit code: 0 after a stop signal, 2 when it cannot start.
int ArchiveViewRun(const char* remote, const char* http, const char* config);
