// Process-level services the start-up needs: the working directory, the stop signals, the
// scheduling priority, and starting a helper program (the help viewer) without waiting for it.
// Nothing here knows about the logger.
#pragma once

// Changes the working directory (where the configuration and event log live). 0 on success,
// 1 on failure (directory unchanged).
int ProcessSetWorkDir(const char* dir);
// The working directory's absolute path into out. 0 on success; 1 when it cannot be had or does
// not fit (out then holds ".").
int ProcessGetWorkDir(char* out, int size);

// Takes an exclusive lock on the working directory itself, held for the life of the process:
// a process that ends or is killed frees it, and no file of the folder can be deleted to undo
// it. 0 taken; 1 another process holds it; 2 the folder cannot be locked here.
int ProcessLockWorkDir();

// Routes SIGINT, SIGTERM and SIGHUP to a MSG_QUIT message, so the main loop shuts down in
// order, and ignores SIGPIPE. 0 on success, 1 when a handler could not be installed.
int ProcessCatchStopSignals();

// Starts argv[0] (looked up on PATH) with the arguments argv[1..] up to a null, as a separate
// process without a shell that is not waited for (it is reaped in the background). 0 when it
// started, 1 when it could not be started.
int ProcessStartDetached(const char* const argv[]);

// Starts argv[0] (a path, or looked up on PATH) with the arguments argv[1..] up to a null and
// the environment envp ("NAME=VALUE" up to a null; null: this process's own) as a child without
// a shell, with default signal actions; the caller reaps it with ProcessReap. 0 with *pid set;
// 1 when it could not be started (not found, not executable, no process left).
int ProcessSpawn(const char* const argv[], const char* const envp[], int* pid);
// Whether child pid has ended, without waiting: 0 still running; 1 ended, with its wait status
// (as waitpid gives it) in *status; -1 no such child of this process.
int ProcessReap(int pid, int* status);
// Ends child pid at once (SIGKILL); it still has to be reaped. A pid of 0 or below is ignored.
void ProcessKill(int pid);

// Finds a file or folder shipped with the program (relPath such as "docs/help.html"): in the
// working folder, in the parent of the program's folder (a build tree), in share/kestrivon there
// (an installed tree), in the installed data folder, then in the source tree. 0 with its absolute
// path in out; 1 when it is nowhere or the path does not fit (out then holds "").
int ProcessFindProgramFile(const char* relPath, char* out, int size);

// Raises the process priority (nice -10) when the system allows it; otherwise leaves it as it
// is, silently. Cannot fail.
void ProcessRaisePriority();
// Lowers the calling thread's priority by steps nice values (each thread has its own on Linux),
// so it yields to the recorder's main thread when the machine is busy yet is never starved as
// the idle class can be. Cannot fail (a refusal leaves it as it was).
void ProcessThreadLower(int steps);
// Starts fn(arg) on a detached thread in the idle scheduling class, for CPU and disk alike, so
// it only runs when nothing else wants the machine (the audio-block copy). 0 started; 1 the
// thread could not be made (fn is not run).
int ProcessThreadStartIdle(void (*fn)(void*), void* arg);
// True on a thread started by ProcessThreadStartIdle (idle CPU class). Cannot fail.
bool ProcessThreadIsIdle();
