#include "updater/BackgroundThreads.h"

#include <process.h>

#include <memory>
#include <new>
#include <vector>

#include "support/CriticalSection.h"

namespace {

struct Registry {
    CriticalSection waiting;  // one WaitAll at a time: it closes handles another could be waiting on
    CriticalSection lock;
    std::vector<HANDLE> running;  // handles of started threads not yet seen ended
};

Registry& TheRegistry() {
    // Never destroyed: a thread may start or be waited for while static destructors run.
    static Registry* registry = new Registry;
    return *registry;
}
// Created during static initialisation, before any thread can race for it.
[[maybe_unused]] const bool g_registryReady = (TheRegistry(), true);

unsigned __stdcall ThreadEntry(void* parameter) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(parameter));
    try {
        (*task)();
    } catch (...) {
    }
    return 0;
}

}  // namespace

namespace BackgroundThreads {

bool Start(std::function<void()> task) {
    auto* owned = new (std::nothrow) std::function<void()>(std::move(task));
    if (!owned) return false;
    Registry& registry = TheRegistry();
    CriticalSectionLock locked(registry.lock);
    try {
        registry.running.reserve(registry.running.size() + 1);
    } catch (...) {
        delete owned;
        return false;
    }
    // Started under the lock, so a WaitAll that begins now already sees it.
    const uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadEntry, owned, 0, nullptr);
    if (thread == 0) {
        delete owned;
        return false;
    }
    registry.running.push_back(reinterpret_cast<HANDLE>(thread));
    return true;
}

bool WaitAll(DWORD timeoutMs) {
    Registry& registry = TheRegistry();
    CriticalSectionLock waiting(registry.waiting);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        std::vector<HANDLE> running;
        {
            CriticalSectionLock locked(registry.lock);
            // Forget the threads that have ended; their handles are of no further use.
            auto& list = registry.running;
            for (std::size_t i = 0; i < list.size();) {
                if (WaitForSingleObject(list[i], 0) == WAIT_OBJECT_0) {
                    CloseHandle(list[i]);
                    list[i] = list.back();
                    list.pop_back();
                } else {
                    ++i;
                }
            }
            if (list.empty()) return true;
            running = list;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // One of them at a time is enough: the loop takes each in turn as it ends.
        WaitForSingleObject(running.front(), static_cast<DWORD>(deadline - now));
    }
}

}  // namespace BackgroundThreads
