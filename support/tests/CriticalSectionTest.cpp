/*
 * Checks that CriticalSectionLock holds a CriticalSection for exactly its scope, through nested
 * re-entry by the holder and through an early return. Ownership is always probed from a fresh
 * thread with TryEnter, because on the holder's own thread re-entry would let TryEnter succeed.
 */
#include "support/CriticalSection.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether another thread could take the section right now (it gives it back at once).
bool FreeForAnotherThread(CriticalSection& section) {
    bool taken = false;
    std::thread other([&] {
        taken = section.TryEnter();
        if (taken) section.Leave();
    });
    // Joined before `taken` is read, so the result is the other thread's write and the section is
    // already given back.
    other.join();
    return taken;
}

TEST(CriticalSectionLock, HoldsTheSectionForItsScopeOnEveryPath) {
    CriticalSection section;
    ASSERT_TRUE(FreeForAnotherThread(section));
    {
        CriticalSectionLock outer(section);
        EXPECT_FALSE(FreeForAnotherThread(section));
        {
            CriticalSectionLock inner(section);  // the holder may enter again
            EXPECT_FALSE(FreeForAnotherThread(section));
        }
        EXPECT_FALSE(FreeForAnotherThread(section)) << "still held by the outer guard";
    }
    EXPECT_TRUE(FreeForAnotherThread(section));

    auto leaveEarly = [&section](bool early) {
        CriticalSectionLock guard(section);
        if (early) return 1;
        return 2;
    };
    EXPECT_EQ(leaveEarly(true), 1);
    EXPECT_TRUE(FreeForAnotherThread(section)) << "an early return lets go too";
}

}  // namespace
