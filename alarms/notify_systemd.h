// The service manager's notify protocol: one datagram of "NAME=VALUE" lines to the unix socket
// that NOTIFY_SOCKET names (a path, or an abstract name after '@'). Nothing when it is unset.
#pragma once

// Opens the socket NOTIFY_SOCKET names and takes the name out of the environment, so no helper
// program speaks in the logger's name. 0 open; 1 not run by a service manager, or the name is
// unusable (nothing will be sent).
int SdNotifyOpen();
// Sends text as one datagram. 0 sent; 1 not open, or the send failed. Any thread.
int SdNotifySend(const char* text);
// Closes the socket. Cannot fail.
void SdNotifyClose();
