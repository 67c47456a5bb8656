// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The parser of installed thumbnailers' key files over arbitrary text. The parser is reached as
// the program reaches it: the input is the one .thumbnailer file of a private data folder, found
// by DiscoverThumbnailers. An entry it keeps has a command and MIME types, none empty or holding
// the list's separators; its command expands to a program, and the arguments it splits into do
// not depend on the file names put into them (never split again, as a shell would); choosing a
// thumbnailer for a type it lists finds it.
#include "fuzz/fuzz_check.h"
#include "thumbs/thumbnailers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string entryPath;

void StartOnce() {
    if (!entryPath.empty()) return;
    char pattern[] = "/tmp/thumbnailer_file_fuzz-XXXXXX";
    const char* folder = mkdtemp(pattern);
    FUZZ_CHECK(folder != nullptr);
    std::filesystem::create_directories(std::string(folder) + "/home/thumbnailers");
    // Only the private folder: the machine's own thumbnailers stay out of the search.
    setenv("XDG_DATA_HOME", (std::string(folder) + "/home").c_str(), 1);
    setenv("XDG_DATA_DIRS", (std::string(folder) + "/none").c_str(), 1);
    entryPath = std::string(folder) + "/home/thumbnailers/fuzz.thumbnailer";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartOnce();
    const int fd = open(entryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(close(fd) == 0);

    const std::vector<ThumbnailerEntry> entries = DiscoverThumbnailers();
    FUZZ_CHECK(entries.size() <= 1);
    if (entries.empty()) return 0;
    const ThumbnailerEntry& entry = entries[0];
    FUZZ_CHECK(entry.file == entryPath);
    FUZZ_CHECK(!entry.exec.empty() && !entry.mimeTypes.empty());
    for (const std::string& type : entry.mimeTypes)
        FUZZ_CHECK(!type.empty() && type.find_first_of("; ") == std::string::npos);

    const std::vector<std::string> plain = ExpandThumbnailerExec(entry.exec, "/in", "file:///in", "/out", 128);
    FUZZ_CHECK(!plain.empty() && !plain[0].empty());
    const std::vector<std::string> spaced =
        ExpandThumbnailerExec(entry.exec, "/a b\t\"c\" %i $d", "file:///a%20b", "/o u t", 128);
    FUZZ_CHECK(spaced.size() == plain.size());
    FUZZ_CHECK(ChooseThumbnailer(entries, entry.mimeTypes[0]) == &entry);
    return 0;
}
