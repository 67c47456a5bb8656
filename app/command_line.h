// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The program's command line: `pictolith [FILE|FOLDER]...`, as a file manager's "Open with"
// gives it.
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
    std::vector<std::string> Paths;  // absolute, in the order given
    bool Help = false;
    bool Version = false;
    std::string Error;  // an option the program does not know
};

// Reads the arguments left once the application object has taken its own options. Paths are
// bytes as given, made absolute against `workingFolder`; "--" ends the options.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments, const std::string& workingFolder);

// The text of --help.
std::string CommandLineHelp();
