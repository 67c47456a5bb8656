// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window's decisions without a window: placement on screens of every size, the enabled
// states that follow the list, the preview's pixels at each scale, and which saved values a start
// takes.
#include "app/main_window_rules.h"
#include "app/window_settings.h"

#include "thumbs/file_thumb.h"

#include <gtest/gtest.h>

namespace {

TEST(MainWindowRulesTest, TheFrameStaysOnTheScreenAndTheWindowNeverShrinksBelowItsControls) {
    const QSize minimum(500, 400);
    for (const QRect available : {QRect(0, 0, 640, 426), QRect(0, 0, 1920, 1080), QRect(0, 24, 800, 576),
                                  QRect(1920, 0, 1366, 744), QRect(0, 0, 300, 200)}) {
        const QSize size = MainWindowSize(available, minimum);
        EXPECT_TRUE(size.width() >= minimum.width() && size.height() >= minimum.height());
        EXPECT_TRUE(size.width() <= kMainWindowSize.width() && size.height() <= kMainWindowSize.height());
        const QRect frame(MainWindowPosition(available, size), size + kFrameAllowance);
        // Where the screen holds the frame, all of it is on the screen; where it cannot, the
        // top-left corner still is, so the title bar can be reached.
        if (available.width() >= minimum.width() + kFrameAllowance.width() &&
            available.height() >= minimum.height() + kFrameAllowance.height()) {
            EXPECT_TRUE(available.contains(frame)) << available.width() << "x" << available.height();
        }
        EXPECT_TRUE(available.contains(frame.topLeft()));
    }
}

TEST(MainWindowRulesTest, ALargeScreenKeepsTheUsualSizeCentred) {
    const QRect available(1920, 24, 1920, 1056);
    const QSize size = MainWindowSize(available, QSize(400, 300));
    EXPECT_EQ(size, kMainWindowSize);
    const QRect frame(MainWindowPosition(available, size), size + kFrameAllowance);
    EXPECT_EQ(frame.center(), available.center());
    // Only the side that lacks room shrinks.
    EXPECT_EQ(MainWindowSize(QRect(0, 0, 1920, 500), QSize(400, 300)), QSize(696, 500 - kFrameAllowance.height()));
}

TEST(MainWindowRulesTest, ListCommandsFollowTheListAndItsSelection) {
    struct Case {
        int entries;
        bool selected;
        bool remove, removeAll, exportAll;
    };
    for (const Case& c : {Case{0, false, false, false, false}, Case{0, true, false, false, false},
                          Case{1, false, false, true, true}, Case{3, true, true, true, true}}) {
        const TListCommandStates states = ListCommandStates(c.entries, c.selected);
        EXPECT_EQ(states.Remove, c.remove) << c.entries << " " << c.selected;
        EXPECT_EQ(states.RemoveAll, c.removeAll) << c.entries << " " << c.selected;
        EXPECT_EQ(states.Export, c.exportAll) << c.entries << " " << c.selected;
    }
}

TEST(MainWindowRulesTest, PreviewPixelsFollowTheScaleWithinTheMakersRange) {
    EXPECT_EQ(PreviewPixels(1.0), 80);
    EXPECT_EQ(PreviewPixels(1.25), 100);
    EXPECT_EQ(PreviewPixels(2.0), 160);
    EXPECT_EQ(PreviewPixels(0.5), ClampThumbSize(40));
    EXPECT_EQ(PreviewPixels(4.0), ClampThumbSize(320));
    for (double ratio = 0.5; ratio <= 4.0; ratio += 0.25) {
        const int pixels = PreviewPixels(ratio);
        EXPECT_EQ(pixels, ClampThumbSize(pixels)) << ratio;
    }
}

// A saved size is taken only as the window writes it: a decimal number within the maker's range.
TEST(MainWindowRulesTest, SavedSizeIsADecimalNumberWithinTheRange) {
    for (int size = 52; size <= 256; ++size) EXPECT_EQ(SavedSize(QString::number(size)), size);
    for (const char* text : {"", "51", "257", "9999", "0", "-60", "+128", "0x80", "$80", "128 ", " 128", "12a", "0128"})
        EXPECT_EQ(SavedSize(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(MainWindowRulesTest, SavedTypeIsOneOfTheOffered) {
    EXPECT_EQ(SavedTypeIndex(QStringLiteral(".jpg")), 0);
    EXPECT_EQ(SavedTypeIndex(QStringLiteral(".png")), 4);
    for (const char* text : {"", ".exe", "png", ".PNG", ".png ", ".tif"})
        EXPECT_EQ(SavedTypeIndex(QString::fromLatin1(text)), std::nullopt) << text;
}

}  // namespace
