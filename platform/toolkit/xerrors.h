// The X error sieve of the SDL presenter: errors that only say an event found its window gone
// are dropped; every other one goes to the handler that was there before.
#pragma once

// Installs the sieve as Xlib's error handler (process-wide); once is enough, again is harmless.
void XErrorSieveInstall();
// Events sent to a window already gone (answered BadWindow and dropped) since the start.
unsigned XErrorStaleSends();
