// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Content for test files that must get their icon although their name says text: text is drawn
// as a page, but not text with a NUL byte in it, which the chain hands on to an installed
// thumbnailer or leaves with its icon.
#pragma once

#include <string>

inline const std::string kTextWithoutPicture("words\0that no decoder takes\n", 28);
