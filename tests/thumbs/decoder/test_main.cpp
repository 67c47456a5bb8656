// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Test entry: an offscreen GUI application (PDF fixtures are painted) and the test build of the
// worker, whose inputs can make it hang, crash or use memory, chosen before the first worker
// starts.
#include <QGuiApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Discovery runs this binary at build time, without the test's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("PICTOLITH_THUMB_WORKER", PICTOLITH_TEST_WORKER, 1);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
