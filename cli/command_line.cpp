// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading pictolith-cli's command line, and how its run ends.
#include "cli/command_line.h"

#include "export/collection.h"
#include "export/export_run.h"
#include "imageio/image_io.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

const char kCliUsageLine[] = "Usage: pictolith-cli [OPTION]... --dest DIR PATH...\n";
const char kTryHelp[] = "Try 'pictolith-cli --help' for more information.\n";

// The help text quotes limits that the parsers below enforce: 52 to 256 for --size (ParseSize),
// the type list checked by NormalizeType, and --null needing --from. A change to any of these must
// change the text too.
const char kCliUsage[] =
    "Usage: pictolith-cli [-t TYPE] [-s SIZE] -d DIR [-j N] [-q] [-r] [--mirror]\n"
    "                     [--from FILE [-0]] [--update] [--shard K/N] [--report FILE] PATH...\n"
    "Writes the thumbnail picture of every listed file into DIR, named after the file with the\n"
    "type's extension. A PATH that is a folder adds the files directly inside it.\n"
    "\n"
    "  -t, --type TYPE   .jpg, .jpeg, .bmp, .gif or .png (dot optional, any case; default .jpg)\n"
    "  -s, --size SIZE   the picture's longer side in pixels, a whole number from 52 to 256\n"
    "                    (default 128)\n"
    "  -d, --dest DIR    destination folder; it must exist and be writable\n"
    "  -j, --jobs N      files made at once (default: the number of cores)\n"
    "  -q, --quiet       no progress bar\n"
    "  -r, --recursive   a folder adds the files of its subfolders too, sorted by name, a folder's\n"
    "                    own files before its subfolders'; links to folders are not followed\n"
    "  --mirror          each output goes into DIR/<the file's folder relative to the listed\n"
    "                    folder>/, made as needed; a file listed by a relative path keeps the\n"
    "                    folders of that path; without it, every output goes directly into DIR\n"
    "  --from FILE       also list the paths in FILE, one per line ('-': standard input), after\n"
    "                    the PATH arguments; each is taken as a PATH argument is\n"
    "  -0, --null        the paths in --from's FILE end with NUL, not newline (find -print0)\n"
    "  --update          skip a file whose output exists and is at least as new as the file,\n"
    "                    counting it as done, so a repeated or interrupted run does only the rest\n"
    "  --shard K/N       make only shard K (1 to N) of N: the files whose path, as listed (made\n"
    "                    absolute, links not resolved), has a 64-bit FNV-1a hash of its bytes that\n"
    "                    modulo N is K-1; files sharing an output name all go with the last of them.\n"
    "                    N runs given the same list make disjoint parts of one whole run\n"
    "  --report FILE     write one JSON object per line and file: source, output, status\n"
    "                    (written, failed or skipped), picture (thumbnail or icon), reason, ms\n"
    "  -h, --help        show this text\n"
    "  -V, --version     show the version\n"
    "\n"
    "Two files giving one output name are warned about on standard error; the later one in the\n"
    "list wins (--mirror keeps files of different folders apart).\n"
    "Nothing is printed when every file was made. A file that fails (a listed path that names\n"
    "nothing too) is named on standard error with the reason, and the others are made.\n"
    "Exit status: 0 all files written (or up to date), 1 some files failed or a folder could not\n"
    "be read, 2 nothing done (bad arguments, no files, or the destination is not an existing,\n"
    "writable folder), 130 interrupted.\n";

// Returns the lowered extension with its dot, or an empty string for anything unknown; the caller
// turns empty into a refusal. One leading dot is optional, so "png" and ".png" are read alike.
// "..jpg" keeps a dot after the strip and is rejected.
std::string NormalizeType(const std::string& text) {
    const std::string type = text.empty() || text[0] != '.' ? text : text.substr(1);
    // No type's name holds a "." or a "/"; without them, all of "." + type is an extension,
    // lowered as the save lowers a file's.
    if (type.find_first_of("./") != std::string::npos) return std::string();
    // The result is accepted only if it appears in kOutputTypes.
    const std::string extension = ExtractLowerExtension("." + type);
    for (const char* known : kOutputTypes) {
        if (extension == known) return extension;
    }
    return std::string();
}

// Zero means invalid, so "0" is refused along with non-digits, signs and empty text. At most four
// digits keeps the value under 10000, so the unsigned arithmetic cannot overflow. "0012" reads as
// 12, and "1025" gives 0.
unsigned ParseJobs(const std::string& text) {
    if (text.empty() || text.size() > 4) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 1024 ? value : 0;
}

namespace {

// SuggestHelp is set only for getopt-level problems (unknown, ambiguous or missing option values),
// not for values that parsed as options but were rejected.
TCliCommand Refusal(std::string message, bool suggestHelp = false) {
    TCliCommand command;
    command.Action = TCliAction::Refuse;
    command.Message = std::move(message);
    command.SuggestHelp = suggestHelp;
    return command;
}

// Long options without a short form take values past every character.
enum { kMirror = 256, kFrom, kUpdate, kShard, kReport };
// Table for getopt_long, ended by the all-null entry it requires. OptionProblem scans this same
// table to rebuild getopt's messages, so a new option must be added here and, if it has a short
// letter, to the short-option string in ParseCliArguments.
const option kOptions[] = {
    {"type", required_argument, nullptr, 't'},
    {"size", required_argument, nullptr, 's'},
    {"dest", required_argument, nullptr, 'd'},
    {"jobs", required_argument, nullptr, 'j'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"recursive", no_argument, nullptr, 'r'},
    {"mirror", no_argument, nullptr, kMirror},
    {"from", required_argument, nullptr, kFrom},
    {"null", no_argument, nullptr, '0'},
    {"update", no_argument, nullptr, kUpdate},
    {"shard", required_argument, nullptr, kShard},
    {"report", required_argument, nullptr, kReport},
    {nullptr, 0, nullptr, 0},
};

// getopt has stepped past the word it stopped in (it may have moved paths ahead of it), except
// when the letter it stopped at has more letters of its cluster after it.
bool InCluster(int argc, char** argv, int letter) {
    // Long-only options report values of 256 and up, and an unknown long option reports 0, so
    // neither can sit in a cluster of short letters.
    if (optind >= argc || letter <= 0 || letter > 127) return false;
    const std::string word = argv[optind];
    return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(char(letter), 1) != std::string::npos;
}

// What getopt_long stopped at, in getopt's own words: `missing` when a value was missing, else
// an unknown, ambiguous or over-supplied option. `word` is the argument it stopped in.
std::string OptionProblem(const std::string& word, int letter, bool missing) {
    // A word not starting with "--" was a short option or cluster, and the message names only the
    // offending letter, e.g. "invalid option -- 'x'" for "-qx".
    if (word.rfind("--", 0) != 0) {
        const std::string quoted = std::string("'") + char(letter) + "'";
        return missing ? "option requires an argument -- " + quoted : "invalid option -- " + quoted;
    }
    // The name runs from after "--" up to any "="; with no "=", find gives npos and substr takes
    // the rest of the word.
    const std::string name = word.substr(2, word.find('=') - 2);
    if (missing) return "option '--" + name + "' requires an argument";
    std::vector<const option*> matches;
    for (const option* o = kOptions; o->name != nullptr; ++o) {
        // An exact name that is not a missing-value case can only mean a value was given to a
        // no-argument option, e.g. "--quiet=1".
        if (std::string(o->name) == name) return "option '--" + name + "' doesn't allow an argument";
        if (std::string(o->name).rfind(name, 0) == 0) matches.push_back(o);
    }
    // A single prefix match means getopt accepted the abbreviation, so the same over-supplied
    // value applies, e.g. "--qui=1" is reported as '--quiet'.
    if (matches.size() == 1) return "option '--" + std::string(matches[0]->name) + "' doesn't allow an argument";
    if (matches.empty()) return "unrecognized option '" + word + "'";
    // Several prefixes match: "--re" lists both '--recursive' and '--report'.
    std::string text = "option '--" + name + "' is ambiguous; possibilities:";
    for (const option* o : matches) text += std::string(" '--") + o->name + "'";
    return text;
}

}  // namespace

// At most nine digits keeps std::stoi within int. size is written even when out of range, so "300"
// sets 300 and returns false, while "052" gives 52 and returns true.
bool ParseSize(const std::string& text, int& size) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    size = std::stoi(text);
    return size >= 52 && size <= 256;
}

TCliCommand ParseCliArguments(int argc, char** argv) {
    TCliCommand command;
    TCliArguments& a = command.Arguments;
    opterr = 0;  // the caller prints the refusal
    optind = 0;  // a fresh scan, also when called again
    for (;;) {
        // The leading ':' tells a missing value (':') from an unknown option ('?').
        const int option = getopt_long(argc, argv, ":t:s:d:j:qr0hV", kOptions, nullptr);
        if (option == -1) break;
        switch (option) {
        // Only the last -t counts, and it is validated after the loop. An invalid earlier type
        // therefore passes if a later valid one replaces it.
        case 't': a.TypeText = optarg; break;
        case 's': {
            int size = 0;
            if (!ParseSize(optarg, size))
                return Refusal(std::string("--size wants a whole number from 52 to 256, not '") + optarg + "'");
            // Stored in canonical decimal form, so "0128" becomes "128".
            a.SizeText = std::to_string(size);
            break;
        }
        case 'd':
            a.Dest = optarg;
            a.HaveDest = true;
            break;
        case 'j':
            // ParseJobs returns 0 for any bad text, so "-j 0" is refused here too.
            a.Jobs = ParseJobs(optarg);
            if (a.Jobs == 0) return Refusal(std::string("--jobs wants a number from 1 to 1024, not '") + optarg + "'");
            break;
        case 'q': a.Quiet = true; break;
        case 'r': a.Recursive = true; break;
        case kMirror: a.Mirror = true; break;
        case kFrom:
            // Unlike -d or -t, which a later copy simply replaces, a second --from is an error.
            if (a.HaveFrom) return Refusal("--from may be given once");
            a.FromFile = optarg;
            a.HaveFrom = true;
            break;
        case '0': a.NullSeparated = true; break;
        case kUpdate: a.Update = true; break;
        case kShard:
            if (!ParseShard(optarg, a.ShardIndex, a.ShardCount))
                return Refusal(std::string("--shard wants K/N with 1 <= K <= N, not '") + optarg + "'");
            break;
        case kReport:
            a.ReportFile = optarg;
            a.HaveReport = true;
            break;
        // Help and version return at once. Options after them are never scanned, but an invalid
        // option before them has already caused a refusal.
        case 'h': command.Action = TCliAction::Help; return command;
        case 'V': command.Action = TCliAction::Version; return command;
        default: {
            // Both ':' (missing value) and '?' (unknown or ambiguous) land here. In "-xq", getopt
            // is still inside the word at optind because 'q' follows 'x'. Otherwise it has moved
            // on, and the word it stopped in is the one just before optind.
            const int at = InCluster(argc, argv, optopt) ? optind : optind - 1;
            // Out-of-range positions give an empty word, which OptionProblem treats as a short
            // option.
            const std::string word = at > 0 && at < argc ? argv[at] : "";
            return Refusal(OptionProblem(word, optopt, option == ':'), true);
        }
        }
    }

    a.Type = NormalizeType(a.TypeText);
    if (a.Type.empty()) return Refusal("unknown type '" + a.TypeText + "' (use .jpg, .jpeg, .bmp, .gif or .png)");
    if (a.NullSeparated && !a.HaveFrom) return Refusal("--null applies to the list of --from, which is missing");
    // getopt_long has permuted non-option words to the end, so paths given between options are
    // collected here as well, after any "--".
    for (int i = optind; i < argc; ++i) a.Paths.emplace_back(argv[i]);
    return command;
}

namespace {

// 0:42, 12:05, 1:02:03.
std::string Duration(int64_t seconds) {
    // 32 bytes hold the largest int64 hour count with its ":MM:SS" suffix.
    char text[32];
    // For 3723 seconds: 3723 / 3600 = 1, 3723 / 60 % 60 = 2 and 3723 % 60 = 3, giving "1:02:03".
    // Below an hour, minutes are not wrapped, so 725 gives "12:05".
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

// Time left is elapsed times remaining over done, rounded up to whole seconds. With done 25, total
// 100 and 10000 ms: 10000 * 75 / 25 = 30000, then (30000 + 999) / 1000 = 30, giving "0:30". A done
// count above total is clamped to zero remaining.
std::string ProgressLine(size_t done, size_t total, int percent, int64_t elapsedMs, int columns) {
    const std::string left =
        done == 0 ? "--:--"
                  : Duration((elapsedMs * static_cast<int64_t>(total - std::min(done, total)) / done + 999) / 1000);
    char counts[64];
    std::snprintf(counts, sizeof counts, "%3d%%  %zu/%zu", percent, done, total);
    const std::string withTime = std::string(counts) + "  " + left + " left";
    // One terminal column is left unused.
    const int room = columns - 1;
    constexpr int kLeastBar = 10;
    // The 3 covers "[", "]" and the space before the counts. At 80 columns the text " 25%  25/100
    // 0:30 left" is 23 characters, leaving 79 - 23 - 3 = 53, and 25 * 53 / 100 = 13 cells are
    // filled.
    const int barWidth = room - static_cast<int>(withTime.size()) - 3;
    if (barWidth >= kLeastBar) {
        const int filled = percent * barWidth / 100;
        return "[" + std::string(filled, '#') + std::string(barWidth - filled, ' ') + "] " + withTime;
    }
    // Too narrow for a bar of 10, the counts and time are shown alone. If even that does not fit,
    // the counts are cut to the room left, and nothing is shown when no room remains.
    if (static_cast<int>(withTime.size()) <= room) return withTime;
    const std::string plain = counts;
    return room <= 0 ? std::string() : plain.substr(0, static_cast<size_t>(room));
}

// An incomplete run with no failures still gets the failure status, but without a summary. The
// noun follows total, not failed, giving "1 of 1 file failed" and "2 of 5 files failed".
TCliEnding RunEnding(size_t failed, size_t total, bool incomplete) {
    TCliEnding ending;
    ending.Status = failed > 0 || incomplete ? kExitSomeFailed : kExitWritten;
    if (failed > 0)
        ending.Summary =
            std::to_string(failed) + " of " + std::to_string(total) + (total == 1 ? " file" : " files") + " failed";
    return ending;
}
