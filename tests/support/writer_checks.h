// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Whether this build writes a type, for tests that skip a type it does not.
#pragma once

#include "imageio/image_io.h"

#include <gtest/gtest.h>

#include <string>

// True when the format table has a writer for `type` (".png", ".jpg", ...).
inline bool HasWriter(const std::string& type) {
    const TIOFileFormatInfo* format = FindSaveFormat(type);
    return format != nullptr && format->WriteFunction != nullptr;
}

// Skips the test unless every listed type has a writer.
#define REQUIRE_WRITERS(...)                                                    \
    for (const char* required : {__VA_ARGS__}) {                                \
        if (!HasWriter(required)) GTEST_SKIP() << "no writer for " << required; \
    }
