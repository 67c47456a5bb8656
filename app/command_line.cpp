// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Parsing the program's command line.
#include "app/command_line.h"

#include "export/file_list.h"

// Flags add up rather than end the scan: "-h -v" sets both, and main tests Help first. Every
// argument is seen, so an unknown option never hides a later path.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments, const std::string& workingFolder) {
    TCommandLine line;
    bool options = true;
    for (const std::string& argument : arguments) {
        // From here on "-h", "--" and the like are all paths.
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            line.Help = true;
        } else if (options && (argument == "--version" || argument == "-v")) {
            line.Version = true;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            if (line.Error.empty()) line.Error = "unknown option " + argument;
        } else {
            line.Paths.push_back(MakeAbsolute(argument, workingFolder));
        }
    }
    return line;
}

std::string CommandLineHelp() {
    return "Usage: pictolith [OPTION]... [FILE|FOLDER]...\n"
           "Turns the thumbnails of files into image files.\n"
           "\n"
           "Each FILE is added to the file list, and the files directly in each FOLDER with it;\n"
           "the last entry is selected and previewed.\n"
           "\n"
           "  -h, --help     show this help and exit\n"
           "  -v, --version  show the version and exit\n"
           "  --             every argument after it is a file or folder\n";
}
