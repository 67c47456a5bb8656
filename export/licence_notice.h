// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The copyright and licence lines that both programs print after their version (--version).
#pragma once

// The licence by its SPDX name, and GNU's customary words on freedom and warranty, so that a user
// who only has the program learns what they may do with it.
inline constexpr char kLicenceNotice[] =
    "Copyright (C) 2026 The Quorvane Pictolith developers\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
