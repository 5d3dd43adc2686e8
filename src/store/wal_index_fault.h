#pragma once

// The exit code of a process that the engine's log index ended (see below).
inline constexpr int kWalIndexLostExitCode = 74;

// The last resort behind the connections' look at the log index (WalIndexWatch): the index
// file can still go bad while the engine reads its mapping, and the bus error would kill the
// process without a word. Installed once at start: a bus error in a mapping of a "-shm" file
// ends the process with kWalIndexLostExitCode after one line on standard error and in the
// log file saying why; any other bus error is left to the action there was before.
void InstallWalIndexFaultHandler();
