// A helper of the display tests kept apart from the toolkit's names (Xlib has its own Window).
#pragma once

// On the display of $DISPLAY: makes a window on one connection and destroys it, then sends it
// an event from a second connection and waits for the server's answer (BadWindow), as SDL's
// wake does to a window just closed. 0 when both connections opened.
int TestXSendToGoneWindow();
