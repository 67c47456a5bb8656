// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// An installed thumbnailer that a hostile file has taken over, for the confinement tests: it
// tries every escape route from inside its sandbox, reports each on standard error, and writes no
// thumbnail.
//   hostile_thumbnailer INPUT OUTPUT TARGET...   (TARGET as escape_routes.h describes)
#include "tests/sandbox/escape_routes.h"

#include <fcntl.h>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string targets;
    for (int i = 3; i < argc; ++i) targets += std::string(argv[i]) + " ";
    // The input as the sandbox hands it on: descriptor 3 where it is still open, else opened by
    // its name for reading, as any thumbnailer may.
    const int input = fcntl(3, F_GETFD) >= 0 ? 3 : open(argv[1], O_RDONLY | O_CLOEXEC);
    TryEscapeRoutes(targets, input, argv[1]);
    return 1;
}
