/*
 * Checks that the GDI owner types delete their handle when the scope ends, on reset or after a
 * move, but not after release or a reset to the same handle. Also checks that deleting a memory DC
 * keeps the thread's last error. Alive probes a handle with GetObjectType, which answers 0 once
 * the object is gone.
 */
#include "uikit/GdiObject.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

bool Alive(HGDIOBJ object) {
    return GetObjectType(object) != 0;
}

// What each way of letting go of an owner does to the GDI object it held.
TEST(GdiOwners, CloseTheirObjectOnlyWhenTheyOwnIt) {
    struct Case {
        const char* name;
        void (*step)(ScopedBrush& owner, ScopedBrush& other);
        bool aliveAfterStep;
        bool aliveAfterScope;
    };
    const Case cases[] = {
        {"scope_end", [](ScopedBrush&, ScopedBrush&) {}, true, false},
        {"reset_to_nothing", [](ScopedBrush& owner, ScopedBrush&) { owner.reset(); }, false, false},
        {"reset_to_itself", [](ScopedBrush& owner, ScopedBrush&) { owner.reset(owner.get()); }, true, false},
        {"moved_away", [](ScopedBrush& owner, ScopedBrush& other) { other = std::move(owner); }, true, false},
        {"released", [](ScopedBrush& owner, ScopedBrush&) { owner.release(); }, true, true},
    };
    for (const Case& c : cases) {
        HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        ASSERT_NE(brush, nullptr) << c.name;
        {
            ScopedBrush other;
            ScopedBrush owner(brush);
            c.step(owner, other);
            EXPECT_EQ(Alive(brush), c.aliveAfterStep) << c.name;
        }
        EXPECT_EQ(Alive(brush), c.aliveAfterScope) << c.name;
        // Deletes whatever brush survived, which should only be the released one, so no case leaks
        // a brush.
        if (Alive(brush)) DeleteObject(brush);
    }
}

TEST(GdiOwners, MemoryDCIsDeletedAndLastErrorKept) {
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    {
        ScopedMemoryDC owner(dc);
        EXPECT_TRUE(owner);
        // Set just before the owner is destroyed, so the check below shows whether deleting the DC
        // overwrote it.
        SetLastError(1234);
    }
    EXPECT_EQ(GetLastError(), 1234u) << "closing keeps the caller's error";
    EXPECT_EQ(GetObjectType(dc), 0u);
}

}  // namespace
