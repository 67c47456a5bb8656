// Reading pictolith-cli's command line, and how its run ends.
#include "cli/command_line.h"

#include "export/collection.h"
#include "export/export_run.h"
#include "imageio/image_io.h"

#include <getopt.h>

const char kCliUsage[] =
    "Usage: pictolith-cli [--type TYPE] [--size TEXT] --dest DIR [--jobs N] [--quiet] [--recursive] [--mirror]\n"
    "                     [--from FILE [--null]] [--update] [--shard K/N] [--report FILE] PATH...\n"
    "Writes the thumbnail picture of every listed file into DIR, named after the file with the\n"
    "type's extension. A PATH that is a folder adds the files directly inside it.\n"
    "\n"
    "  --type TYPE       .jpg, .jpeg, .bmp, .gif or .png (dot optional, any case; default .jpg)\n"
    "  --size TEXT       side of the square picture, 52 to 256 (default 128; not a number: 52)\n"
    "  --dest DIR        destination folder; it must exist\n"
    "  --jobs N          files made at once (default: the number of cores)\n"
    "  --quiet           no progress bar, and nothing on standard output when all went well\n"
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
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Two files giving one output name are warned about on standard error; the later one in the\n"
    "list wins (--mirror keeps files of different folders apart).\n"
    "Exit status: 0 all files written (or up to date), 1 some files failed or a folder could not\n"
    "be read, 2 nothing done (bad arguments, no files, or the destination is not an existing folder).\n";

std::string NormalizeType(const std::string& text) {
    const std::string type = text.empty() || text[0] != '.' ? text : text.substr(1);
    // No type's name holds a "." or a "/"; without them, all of "." + type is an extension,
    // lowered as the save lowers a file's.
    if (type.find_first_of("./") != std::string::npos) return std::string();
    const std::string extension = ExtractLowerExtension("." + type);
    for (const char* known : kOutputTypes) {
        if (extension == known) return extension;
    }
    return std::string();
}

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

TCliCommand Refusal(std::string message, bool suggestHelp = false) {
    TCliCommand command;
    command.Action = TCliAction::Refuse;
    command.Message = std::move(message);
    command.SuggestHelp = suggestHelp;
    return command;
}

}  // namespace

TCliCommand ParseCliArguments(int argc, char** argv) {
    TCliCommand command;
    TCliArguments& a = command.Arguments;
    enum { kType = 1, kSize, kDest, kJobs, kQuiet, kHelp, kVersion, kRecursive, kMirror, kFrom, kNull, kUpdate, kShard, kReport };
    static const option kOptions[] = {
        {"type", required_argument, nullptr, kType},   {"size", required_argument, nullptr, kSize},
        {"dest", required_argument, nullptr, kDest},   {"jobs", required_argument, nullptr, kJobs},
        {"quiet", no_argument, nullptr, kQuiet},       {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},   {"recursive", no_argument, nullptr, kRecursive},
        {"mirror", no_argument, nullptr, kMirror},     {"from", required_argument, nullptr, kFrom},
        {"null", no_argument, nullptr, kNull},         {"update", no_argument, nullptr, kUpdate},
        {"shard", required_argument, nullptr, kShard}, {"report", required_argument, nullptr, kReport},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;   // the caller prints the refusal
    optind = 0;   // a fresh scan, also when called again
    for (;;) {
        const int option = getopt_long(argc, argv, "r0", kOptions, nullptr);
        if (option == -1) break;
        switch (option) {
        case kType: a.TypeText = optarg; break;
        case kSize: a.SizeText = optarg; break;
        case kDest:
            a.Dest = optarg;
            a.HaveDest = true;
            break;
        case kJobs:
            a.Jobs = ParseJobs(optarg);
            if (a.Jobs == 0) return Refusal(std::string("--jobs wants a number from 1 to 1024, not '") + optarg + "'");
            break;
        case kQuiet: a.Quiet = true; break;
        case 'r':
        case kRecursive: a.Recursive = true; break;
        case kMirror: a.Mirror = true; break;
        case kFrom:
            if (a.HaveFrom) return Refusal("--from may be given once");
            a.FromFile = optarg;
            a.HaveFrom = true;
            break;
        case '0':
        case kNull: a.NullSeparated = true; break;
        case kUpdate: a.Update = true; break;
        case kShard:
            if (!ParseShard(optarg, a.ShardIndex, a.ShardCount))
                return Refusal(std::string("--shard wants K/N with 1 <= K <= N, not '") + optarg + "'");
            break;
        case kReport:
            a.ReportFile = optarg;
            a.HaveReport = true;
            break;
        case kHelp: command.Action = TCliAction::Help; return command;
        case kVersion: command.Action = TCliAction::Version; return command;
        default: {
            // getopt has stepped past the word it stopped at (it may have moved paths ahead of
            // it); inside a cluster of short options the letter itself is named.
            std::string word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
            if (optopt > ' ' && optopt < 127 && word.rfind("--", 0) != 0) word = std::string("-") + char(optopt);
            return Refusal("unknown option or missing value: " + word, true);
        }
        }
    }

    a.Type = NormalizeType(a.TypeText);
    if (a.Type.empty()) return Refusal("unknown type '" + a.TypeText + "' (use .jpg, .jpeg, .bmp, .gif or .png)");
    if (a.NullSeparated && !a.HaveFrom) return Refusal("--null applies to the list of --from, which is missing");
    for (int i = optind; i < argc; ++i) a.Paths.emplace_back(argv[i]);
    return command;
}

TCliEnding RunEnding(bool failed, bool quiet) {
    TCliEnding ending;
    ending.Status = failed ? kExitSomeFailed : kExitWritten;
    // Success goes to standard output, and --quiet keeps it empty; failure is always told.
    ending.ShowMessage = failed || !quiet;
    ending.OnStandardError = failed;
    return ending;
}
