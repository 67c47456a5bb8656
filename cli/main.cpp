// pictolith-cli: writes the thumbnail pictures of the listed files into a folder, the same
// files the window's export writes for the same list and settings.
#include "export/collection.h"
#include "export/export_run.h"
#include "export/file_list.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/thumbnailers.h"

#include <QCoreApplication>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitWritten = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitRefused = 2;

constexpr char kUsage[] =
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

std::atomic<int> gSignal{0};

void OnSignal(int signal) { gSignal = signal; }

// File names may hold anything but '/' and NUL. Printed as they are, control characters could
// move the cursor, retitle the terminal or hide the line; they, bytes that are not UTF-8 and
// C1 controls are shown as \xNN instead, and a backslash as \\, so the text stays readable
// and unambiguous.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
        const unsigned char lead = byte(0);
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        bool valid = length > 0 && i + length <= text.size();
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(k) & 0xC0) == 0x80;
            code = code << 6 | (byte(k) & 0x3Fu);
        }
        // Overlong forms and surrogates are not UTF-8 either.
        if (valid && ((length == 2 && code < 0x80) || (length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
                      (length == 4 && (code < 0x10000 || code > 0x10FFFF))))
            valid = false;
        const size_t taken = valid ? length : 1;
        if (!valid || code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            for (size_t k = 0; k < taken; ++k) {
                out += "\\x";
                out += kHex[byte(k) >> 4];
                out += kHex[byte(k) & 15];
            }
        } else if (lead == '\\') {
            out += "\\\\";
        } else {
            out.append(text, i, taken);
        }
        i += taken;
    }
    return out;
}

void Refuse(const std::string& message) {
    std::fprintf(stderr, "pictolith-cli: %s\n", Printable(message).c_str());
}

// ".PNG", "png" and ".png" all give ".png"; empty when not one of the five types.
std::string NormalizeType(const std::string& text) {
    std::string type = text.empty() || text[0] != '.' ? text : text.substr(1);
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const char* known : {"jpg", "jpeg", "bmp", "gif", "png"}) {
        if (type == known) return "." + type;
    }
    return std::string();
}

// A positive decimal count of threads, at most 1024; 0 when the text is not one.
unsigned ParseJobs(const std::string& text) {
    if (text.empty() || text.size() > 4) return 0;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 1024 ? value : 0;
}

// The progress bar on standard error: redrawn in place, erased before any other text.
class TProgressBar {
public:
    explicit TProgressBar(bool enabled) : enabled_(enabled) {}

    void Show(int percent) {
        if (!enabled_) return;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
        bar += std::to_string(percent) + "%";
        std::fputs(bar.c_str(), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    void Erase() {
        if (!enabled_ || !shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
};

// The listed files and, for --mirror, where in each path the folders to keep begin: the output
// goes into DIR/<path from MirrorBase up to its last "/">. Two vectors, not one of structures,
// so a list of many thousand files costs its paths and four bytes each.
struct TListing {
    std::vector<std::string> Paths;
    std::vector<uint32_t> MirrorBase;
    bool FolderUnreadable = false;

    void Add(std::string&& path, size_t base) {
        Paths.push_back(std::move(path));
        MirrorBase.push_back(static_cast<uint32_t>(base));
    }
    // The folder part of entry `index` below its listed folder; "" for none.
    std::string Subfolder(size_t index) const {
        const std::string& path = Paths[index];
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos || slash < MirrorBase[index] ? std::string()
                                                                       : path.substr(MirrorBase[index], slash - MirrorBase[index]);
    }
    // Drops every entry equal to an earlier one, keeping the order.
    void RemoveDuplicates() {
        const std::vector<bool> first = FirstOccurrences(Paths);
        size_t kept = 0;
        for (size_t i = 0; i < Paths.size(); ++i) {
            if (!first[i]) continue;
            if (kept != i) {
                Paths[kept] = std::move(Paths[i]);
                MirrorBase[kept] = MirrorBase[i];
            }
            ++kept;
        }
        Paths.resize(kept);
        MirrorBase.resize(kept);
        Paths.shrink_to_fit();
        MirrorBase.shrink_to_fit();
    }
};

// True when the relative path `text` steps up with "..", so its folders cannot be kept below DIR.
bool ClimbsUp(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// Lists what one PATH names: a file as itself, a folder's files (all below it with
// `recursive`). False, with the message given, when the path names nothing.
bool ListPath(const std::string& text, bool recursive, TListing& listing) {
    const std::string path = MakeAbsolute(text, WorkingFolder());
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        Refuse(text + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        // A relative path keeps its folders under DIR with --mirror; an absolute one, or one
        // that climbs out of the working folder, goes directly into DIR.
        size_t base = path.find_last_of('/') + 1;
        if (!text.empty() && text[0] != '/' && !ClimbsUp(text)) {
            static const std::string here = MakeAbsolute(".", WorkingFolder());
            base = here == "/" ? 1 : here.size() + 1;
        }
        listing.Add(std::string(path), base);
        return true;
    }
    const size_t base = path == "/" ? 1 : path.size() + 1;
    if (!recursive) {
        for (std::string& file : ListFolderFiles(path)) listing.Add(std::move(file), base);
        return true;
    }
    WalkFolderTree(
        path, [&](std::string&& file) { listing.Add(std::move(file), base); },
        [&](const std::string& folder, int error) {
            Refuse("cannot read the folder " + folder + ": " + std::strerror(error));
            listing.FolderUnreadable = true;
        });
    return true;
}

// Lists every path in `file` ('-': standard input), separated by `separator`; empty entries are
// skipped. False, with the message given, when the file cannot be read or a path names nothing.
bool ListFromFile(const std::string& file, char separator, bool recursive, TListing& listing) {
    FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        Refuse("--from " + file + ": " + std::strerror(errno));
        return false;
    }
    char* line = nullptr;
    size_t capacity = 0;
    bool ok = true;
    for (;;) {
        errno = 0;
        const ssize_t length = getdelim(&line, &capacity, separator, in);
        if (length < 0) {
            if (errno != 0 || std::ferror(in)) {
                Refuse("--from " + file + ": " + std::strerror(errno != 0 ? errno : EIO));
                ok = false;
            }
            break;
        }
        std::string path(line, static_cast<size_t>(length));
        if (!path.empty() && path.back() == separator) path.pop_back();
        if (path.empty()) continue;
        if (!ListPath(path, recursive, listing)) {
            ok = false;
            break;
        }
    }
    std::free(line);
    if (in != stdin) std::fclose(in);
    return ok;
}

// One line of the report: a JSON object with every key always present.
std::string ReportLine(const std::string& source, const TFileExportResult& result) {
    const char* status = result.Written ? "written" : result.Skipped ? "skipped" : "failed";
    const char* picture = result.Picture == TPictureKind::Thumbnail ? "\"thumbnail\""
                          : result.Picture == TPictureKind::Icon    ? "\"icon\""
                                                                    : "null";
    std::string line = "{\"source\":" + JsonString(source);
    line += ",\"output\":" + (result.OutputPath.empty() ? std::string("null") : JsonString(result.OutputPath));
    line += std::string(",\"status\":\"") + status + "\",\"picture\":" + picture;
    line += ",\"reason\":" + (result.Written || result.Skipped ? std::string("null") : JsonString(result.Reason));
    line += ",\"ms\":" + std::to_string(result.Milliseconds) + "}\n";
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string typeText = ".jpg";
    std::string sizeText = "128";
    std::string dest;
    bool haveDest = false;
    unsigned jobs = 0;
    bool quiet = false;
    bool recursive = false;
    bool mirror = false;
    std::string fromFile;
    bool haveFrom = false;
    bool nullSeparated = false;
    bool update = false;
    unsigned shardIndex = 1, shardCount = 1;
    std::string reportFile;
    bool haveReport = false;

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
    opterr = 0;   // our own message below
    for (;;) {
        const int previous = optind;
        const int option = getopt_long(argc, argv, "r0", kOptions, nullptr);
        if (option == -1) break;
        switch (option) {
        case kType: typeText = optarg; break;
        case kSize: sizeText = optarg; break;
        case kDest:
            dest = optarg;
            haveDest = true;
            break;
        case kJobs:
            jobs = ParseJobs(optarg);
            if (jobs == 0) {
                Refuse(std::string("--jobs wants a number from 1 to 1024, not '") + optarg + "'");
                return kExitRefused;
            }
            break;
        case kQuiet: quiet = true; break;
        case 'r':
        case kRecursive: recursive = true; break;
        case kMirror: mirror = true; break;
        case kFrom:
            if (haveFrom) {
                Refuse("--from may be given once");
                return kExitRefused;
            }
            fromFile = optarg;
            haveFrom = true;
            break;
        case '0':
        case kNull: nullSeparated = true; break;
        case kUpdate: update = true; break;
        case kShard:
            if (!ParseShard(optarg, shardIndex, shardCount)) {
                Refuse(std::string("--shard wants K/N with 1 <= K <= N, not '") + optarg + "'");
                return kExitRefused;
            }
            break;
        case kReport:
            reportFile = optarg;
            haveReport = true;
            break;
        case kHelp: std::fputs(kUsage, stdout); return kExitWritten;
        case kVersion: std::printf("pictolith-cli %s\n", PICTOLITH_VERSION); return kExitWritten;
        default: {
            const char* word = previous < argc ? argv[previous] : "";
            Refuse(std::string("unknown option or missing value: ") + word);
            std::fputs("Try 'pictolith-cli --help'.\n", stderr);
            return kExitRefused;
        }
        }
    }

    const std::string type = NormalizeType(typeText);
    if (type.empty()) {
        Refuse("unknown type '" + typeText + "' (use .jpg, .jpeg, .bmp, .gif or .png)");
        return kExitRefused;
    }
    if (nullSeparated && !haveFrom) {
        Refuse("--null applies to the list of --from, which is missing");
        return kExitRefused;
    }

    TListing listing;
    for (int i = optind; i < argc; ++i) {
        if (!ListPath(argv[i], recursive, listing)) return kExitRefused;
    }
    if (haveFrom && !ListFromFile(fromFile, nullSeparated ? '\0' : '\n', recursive, listing)) return kExitRefused;
    listing.RemoveDuplicates();
    const std::vector<std::string>& list = listing.Paths;
    if (list.empty()) {
        Refuse(kMessageEmptyList);
        return kExitRefused;
    }
    if (!haveDest || !IsExistingDirectory(dest)) {
        Refuse(kMessageNoFolder);
        return kExitRefused;
    }
    // The report is opened (and emptied) before any work, so a name that cannot be written
    // refuses the run instead of losing its record at the end.
    std::unique_ptr<FILE, int (*)(FILE*)> report(nullptr, std::fclose);
    if (haveReport) {
        report.reset(std::fopen(reportFile.c_str(), "we"));
        if (!report) {
            Refuse("--report " + reportFile + ": " + std::strerror(errno));
            return kExitRefused;
        }
    }

    // An interrupt stops the run before the next file; files being made are finished and no
    // temporary file is left behind. The signal is then raised again so callers see it.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int caught : {SIGINT, SIGTERM, SIGHUP}) sigaction(caught, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TProgressBar bar(!quiet && isatty(STDERR_FILENO));
    TExportCallbacks callbacks;
    callbacks.Cancelled = [] { return gSignal != 0; };
    callbacks.FileFailed = [&bar](size_t, const std::string& path, const TFileExportResult& result) {
        bar.Erase();
        std::fprintf(stderr, "pictolith-cli: failed: %s: %s\n", Printable(path).c_str(),
                     Printable(result.Reason).c_str());
    };
    callbacks.FileFinished = [&bar](size_t, int percent) { bar.Show(percent); };
    callbacks.OutputShared = [&list](size_t earlier, size_t later, const std::string& output) {
        std::fprintf(stderr, "pictolith-cli: warning: %s is made from both %s and %s; the later one is kept\n",
                     Printable(output).c_str(), Printable(list[earlier]).c_str(), Printable(list[later]).c_str());
    };
    if (report) {
        callbacks.FileReported = [&report](size_t, const std::string& path, const TFileExportResult& result) {
            std::fputs(ReportLine(path, result).c_str(), report.get());
        };
    }

    TExportSettings settings;
    settings.SizeText = sizeText;
    settings.Type = type;
    settings.Folder = dest;
    TExportRunOptions options;
    if (mirror) options.Subfolder = [&listing](size_t index) { return listing.Subfolder(index); };
    options.Update = update;
    options.ShardIndex = shardIndex;
    options.ShardCount = shardCount;
    // The thumbnail layer uses Qt (MIME types, images, plugins), which wants its application
    // object alive for the whole run and torn down before the process exits.
    QCoreApplication application(argc, argv);
    SweepStaleThumbnailerFolders();  // what runs killed before they could clean up left behind
    TExportRunResult result = RunExportListParallel(list, settings, jobs, callbacks, options);
    StopIdleConfinedDecoders();  // nothing of ours outlives the run
    bar.Erase();

    if (report) {
        const bool written = std::fflush(report.get()) == 0 && !std::ferror(report.get());
        const int error = errno;
        if (std::fclose(report.release()) != 0 || !written) {
            Refuse("cannot write the report " + reportFile + ": " + std::strerror(written ? errno : error));
            result.ErrorFlag = true;
        }
    }
    if (result.Cancelled) {
        const int caught = gSignal.load();
        std::signal(caught, SIG_DFL);
        std::raise(caught);
        return kExitSomeFailed;
    }
    // A folder that could not be read left files out: the run did not do all it was asked to.
    if (listing.FolderUnreadable) result.ErrorFlag = true;
    // Success goes to standard output, the error summary beside the failed files' lines.
    if (result.ErrorFlag || !quiet) std::fprintf(result.ErrorFlag ? stderr : stdout, "%s\n", FinalMessage(result).c_str());
    return result.ErrorFlag ? kExitSomeFailed : kExitWritten;
}
