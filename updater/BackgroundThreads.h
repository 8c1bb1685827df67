#pragma once
#include <windows.h>

#include <functional>

// Threads the updater starts besides the pool's workers (the exchanges of the query and the
// download), counted so that the process's end can wait until none of them runs our code.
//
// Threads: Start and WaitAll from any thread. A thread counts until it has ended (its handle is
// signalled), not merely until its task returned.
// Ownership: process-wide and never destroyed (threads may still start while the process ends);
// WaitAll closes the handles of the threads it saw end.
// Failure: Start answers false and runs nothing when no thread could be made; an exception that
// escapes a task is dropped at the thread's entry.
namespace BackgroundThreads {

bool Start(std::function<void()> task);

// True when every thread started so far has ended, waiting at most timeoutMs for them.
bool WaitAll(DWORD timeoutMs);

}  // namespace BackgroundThreads
