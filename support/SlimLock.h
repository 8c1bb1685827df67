#pragma once
// The system's slim lock and condition variable (SRWLOCK, CONDITION_VARIABLE), for handing work
// to a worker thread and back. They wait inside the process; this runtime's std::mutex and
// std::condition_variable wait through kernel objects instead, which under Wine is a round trip
// to the Wine server for every hand-over.
#include <windows.h>

// One slim lock: not recursive, neither copied nor moved (the system keeps its address).
class SlimLock {
public:
    SlimLock() = default;
    SlimLock(const SlimLock&) = delete;
    SlimLock& operator=(const SlimLock&) = delete;

    // Blocks until this thread holds the lock; the thread must not hold it already.
    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    friend class SlimCondition;
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// Holds a slim lock from construction to the end of the scope, on every path.
class SlimGuard {
public:
    explicit SlimGuard(SlimLock& lock) : lock_(lock) { lock_.Lock(); }
    ~SlimGuard() { lock_.Unlock(); }
    SlimGuard(const SlimGuard&) = delete;
    SlimGuard& operator=(const SlimGuard&) = delete;

private:
    SlimLock& lock_;
};

// A condition variable used with one SlimLock. Wake outside the lock where that is simple.
class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;

    // With `lock` held by this thread: waits until `ready()` is true, letting the lock go while
    // it sleeps; returns holding it. Wakes that find `ready()` false sleep again.
    template <class Ready>
    void Wait(SlimLock& lock, Ready ready) {
        while (!ready()) SleepConditionVariableSRW(&condition_, &lock.lock_, INFINITE, 0);
    }
    void WakeOne() { WakeConditionVariable(&condition_); }
    void WakeAll() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
