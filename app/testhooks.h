// Seams for the end-to-end tests, set through the environment: faked free space of storage
// folders, and file-system changes at moments of the run (folders appearing, vanishing or
// turning read only under a running logger). Nothing here acts unless a test asks for it.
#pragma once
#include <cstddef>

// Reads KESTRIVON_TEST_FREE_SPACE="FOLDER=MB;FOLDER=fail;FOLDER=full" (the volume query of
// those folders faked; full: no room, and writes into the folder's files fail as on a full
// disk) and KESTRIVON_TEST_FS_STEPS=SCRIPT (lines "SECONDS VERB ARGS", seconds from now on
// the program's clock; verbs mkdir PATH, chmod OCTAL PATH, rename FROM TO, remove PATH (with
// everything in it), symlink TARGET LINK, space FOLDER MB|fail|full|real; and of the virtual clock
// clock-step [+|-]SECONDS (the wall clock set), clock-sync yes|no) and schedules the steps.
// 0 when nothing is asked or all is set; 1 with the reason in err for a bad script.
int TestHooksStart(char* err, size_t errSize);
// Reads KESTRIVON_TEST_INPUT_STALL="FROM-TO" (seconds after now on the program's clock) and
// hangs the simulated inputs over that span, as a hung card would. Call once they are
// configured. Cannot fail (nothing asked: nothing done).
void TestHooksInputStall();
