#pragma once
// A Windows critical section and the guard that holds it for a scope.
#include <windows.h>

// Owns one critical section: initialised at construction, deleted at destruction. Neither copied
// nor moved (the system keeps its address). Recursive: the thread holding it may enter again.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Blocks until this thread holds the section.
    void Enter() { EnterCriticalSection(&section_); }
    // Takes the section only when no other thread holds it; never blocks.
    bool TryEnter() { return TryEnterCriticalSection(&section_) != FALSE; }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section from construction to the end of the scope, on every path.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~CriticalSectionLock() { section_.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CriticalSection& section_;
};
