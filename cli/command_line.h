// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-cli's decisions apart from its work: the command line read into what the run is
// asked to do, the text of --help, and how a run that went ahead ends. Nothing here touches a
// file or the process; the exporter's main acts on the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kExitWritten = 0;
inline constexpr int kExitSomeFailed = 1;
inline constexpr int kExitRefused = 2;

extern const char kCliUsage[];      // --help's text
extern const char kCliUsageLine[];  // its first line, shown when nothing is listed
extern const char kTryHelp[];       // the hint after a refused command line

// What the command line asks for, every option checked. Paths are the arguments left after the
// options, as given.
struct TCliArguments {
    std::string TypeText = ".jpg";  // as given
    std::string Type = ".jpg";      // TypeText normalised: one of the five output types
    std::string SizeText = "128";
    std::string Dest;
    bool HaveDest = false;
    unsigned Jobs = 0;  // 0: one per core
    bool Quiet = false;
    bool Recursive = false;
    bool Mirror = false;
    std::string FromFile;
    bool HaveFrom = false;
    bool NullSeparated = false;
    bool Update = false;
    unsigned ShardIndex = 1;
    unsigned ShardCount = 1;
    std::string ReportFile;
    bool HaveReport = false;
    std::vector<std::string> Paths;
};

// What main does with a command line: run, show --help or --version, or refuse it with
// Message (then SuggestHelp adds the line that points at --help).
enum class TCliAction { Run, Help, Version, Refuse };

struct TCliCommand {
    TCliAction Action = TCliAction::Run;
    TCliArguments Arguments;
    std::string Message;
    bool SuggestHelp = false;
};

// Reads the command line with getopt_long, GNU style: options and paths in any order, "--" ends
// the options, long names may be shortened while they stay unambiguous, short forms (-t -s -d
// -j -q -r -0 -h -V) may be clustered, and a problem is named in getopt's own words. The first problem met
// refuses the line, and --help or --version answers at once, in the order they come; after the
// options, an unknown type and --null without --from refuse it. May reorder argv[1..argc) as
// getopt_long does. Not thread-safe: getopt_long keeps its state in globals.
TCliCommand ParseCliArguments(int argc, char** argv);

// ".PNG", "png" and ".png" all give ".png"; empty when not one of the five types.
std::string NormalizeType(const std::string& text);

// A whole number of pixels from 52 to 256, digits only; false for anything else.
bool ParseSize(const std::string& text, int& size);

// A positive decimal count of threads, at most 1024; 0 when the text is not one.
unsigned ParseJobs(const std::string& text);

// The progress bar's line for a terminal `columns` wide, never wider than columns - 1 (so the
// terminal never wraps it): "[####    ]  37%  185/500  0:42 left", the bar dropped, then the
// time, where the width does not hold them. `done` of `total` files finished after `elapsedMs`;
// the time left is the time per file so far times the files left ("--:--" before the first).
std::string ProgressLine(size_t done, size_t total, int percent, int64_t elapsedMs, int columns);

// How a run that went ahead (not cancelled) ends: its exit status, and a summary for standard
// error (empty: none). Success says nothing.
struct TCliEnding {
    int Status = kExitWritten;
    std::string Summary;
};
// `failed` of the `total` files the run took failed; `incomplete`: something failed that was
// already told (a folder that could not be read, the report), or a file failed.
TCliEnding RunEnding(size_t failed, size_t total, bool incomplete);
