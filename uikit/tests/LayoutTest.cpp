/*
 * Lays out CHorizontalLayoutUI and CVerticalLayoutUI children from a table of fixed sizes, insets,
 * gaps and paddings inside a 200 x 100 box, then compares every child's rectangle with the
 * expected one. Children are added first, and SetPos then places them all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uikit/Layouts.h"

namespace {

struct Child {
    int width, height;  // 0: takes a share of the line, or fills across it
    RECT padding;
};

struct LineCase {
    const char* name;
    bool horizontal;
    RECT inset;
    int childPadding;
    std::vector<Child> children;
    std::vector<RECT> expected;
};

// Rectangles are compared as text so that a failure prints all four edges.
std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// A 200 x 100 line container at the origin.
const LineCase kLineCases[] = {
    {"horizontal_fixed_then_share",
     true,
     {0, 0, 0, 0},
     0,
     {{30, 0, {0, 0, 0, 0}}, {0, 0, {0, 0, 0, 0}}, {0, 20, {0, 0, 0, 0}}},
     {{0, 0, 30, 100}, {30, 0, 115, 100}, {115, 0, 200, 20}}},
    {"horizontal_inset_padding_and_gap",
     true,
     {10, 5, 10, 5},
     4,
     {{40, 0, {2, 3, 6, 1}}, {0, 10, {0, 0, 0, 0}}},
     {{12, 8, 52, 94}, {62, 5, 190, 15}}},
    {"vertical_fixed_then_share",
     false,
     {0, 0, 0, 0},
     0,
     {{0, 30, {0, 0, 0, 0}}, {0, 0, {0, 0, 0, 0}}, {50, 0, {0, 0, 0, 0}}},
     {{0, 0, 200, 30}, {0, 30, 200, 65}, {0, 65, 50, 100}}},
    {"vertical_inset_padding_and_gap",
     false,
     {5, 10, 5, 10},
     4,
     {{0, 20, {3, 2, 1, 6}}, {10, 0, {0, 0, 0, 0}}},
     {{8, 12, 194, 32}, {5, 42, 15, 90}}},
    {"no_room_left_gives_share_zero",
     true,
     {0, 0, 0, 0},
     0,
     {{150, 0, {0, 0, 0, 0}}, {80, 0, {0, 0, 0, 0}}, {0, 0, {0, 0, 0, 0}}},
     {{0, 0, 150, 100}, {150, 0, 230, 100}, {230, 0, 230, 100}}},
};

TEST(LineLayout, PlacesChildrenAlongItsAxis) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        CHorizontalLayoutUI horizontal;
        CVerticalLayoutUI vertical;
        // Both layouts are built each round, and only the chosen one is used through its
        // CContainerUI base.
        CContainerUI& line = c.horizontal ? static_cast<CContainerUI&>(horizontal) : vertical;
        line.SetInset(c.inset);
        line.SetChildPadding(c.childPadding);
        std::vector<CControlUI*> children;
        for (const Child& wanted : c.children) {
            CControlUI* child = new CControlUI;
            child->SetFixedWidth(wanted.width);
            child->SetFixedHeight(wanted.height);
            child->SetPadding(wanted.padding);
            ASSERT_TRUE(line.Add(child));
            children.push_back(child);
        }
        // Worked example for horizontal_inset_padding_and_gap: the inset leaves 10..190 by 5..95.
        // The first child, with padding 2,3,6,1, spans 12..52 by 8..94. Its right padding 6 plus
        // the gap 4 starts the next child at 62, and the share child takes the remaining 62..190
        // with its fixed 10 rows. When fixed widths exceed the box, children run past 200 and the
        // share child is zero wide.
        line.SetPos(RECT{0, 0, 200, 100}, false);
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(Text(c.expected[i]), Text(children[i]->GetPos())) << "child " << i;
    }
}

}  // namespace
