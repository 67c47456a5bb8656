// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-cli: writes the thumbnail pictures of the listed files into a folder, the same
// files the window's export writes for the same list and settings.
#include "cli/command_line.h"
#include "export/collection.h"
#include "export/export_run.h"
#include "export/file_list.h"
#include "export/licence_notice.h"
#include "thumbs/thumbnail_session.h"

#include <QCoreApplication>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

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
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        bool valid = length > 0 && i + length <= text.size();
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (size_t k = 1; valid && k < length; ++k) {
            valid = (byte(k) & 0xC0) == 0x80;
            code = code << 6 | (byte(k) & 0x3Fu);
        }
        // Overlong forms and surrogates are not UTF-8 either.
        if (valid &&
            ((length == 2 && code < 0x80) || (length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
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

void Refuse(const std::string& message) { std::fprintf(stderr, "pictolith-cli: %s\n", Printable(message).c_str()); }

// Why `folder` cannot take the outputs ("does not exist", "is not a folder", ...); empty when it
// can, as far as can be told before writing.
std::string DestinationProblem(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return errno == ENOENT ? "does not exist" : std::string("cannot be reached: ") + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "is not writable";
    return std::string();
}

// The progress bar on standard error: redrawn in place, erased before any other text, fitted
// to the terminal's width at every redraw, and redrawn at once when the terminal is resized (a
// thread of its own waits for SIGWINCH, which every other thread keeps blocked: the bar is made
// before the run starts its threads).
class TProgressBar {
public:
    explicit TProgressBar(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {
        if (!enabled_) return;
        sigset_t resize;
        sigemptyset(&resize);
        sigaddset(&resize, SIGWINCH);
        if (pthread_sigmask(SIG_BLOCK, &resize, nullptr) != 0) return;
        resizes_ = signalfd(-1, &resize, SFD_CLOEXEC | SFD_NONBLOCK);
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (resizes_ >= 0 && stop_ >= 0) watcher_ = std::thread([this] { RedrawOnResize(); });
    }
    ~TProgressBar() {
        if (watcher_.joinable()) {
            const uint64_t one = 1;
            if (write(stop_, &one, sizeof one) == sizeof one)
                watcher_.join();
            else
                watcher_.detach();
        }
        for (const int fd : {resizes_, stop_})
            if (fd >= 0) close(fd);
    }
    TProgressBar(const TProgressBar&) = delete;
    TProgressBar& operator=(const TProgressBar&) = delete;

    void Show(size_t done, size_t total, int percent) {
        if (!enabled_) return;
        std::lock_guard<std::mutex> guard(lock_);
        done_ = done;
        total_ = total;
        percent_ = percent;
        shown_ = true;
        Draw();
    }
    void Erase() {
        if (!enabled_) return;
        std::lock_guard<std::mutex> guard(lock_);
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    void Draw() {
        winsize size{};
        const int columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
        const std::string line = "\r" + ProgressLine(done_, total_, percent_, elapsed, columns) + "\033[K";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    void RedrawOnResize() {
        for (;;) {
            pollfd waits[2] = {{resizes_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;  // an interrupt handled on this thread
                return;
            }
            if (waits[1].revents != 0) return;
            signalfd_siginfo info{};
            if (read(resizes_, &info, sizeof info) != sizeof info) continue;  // never waits
            std::lock_guard<std::mutex> guard(lock_);
            if (shown_) Draw();
        }
    }

    const bool enabled_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex lock_;  // the state below and standard error's line
    bool shown_ = false;
    size_t done_ = 0, total_ = 0;
    int percent_ = 0;
    int resizes_ = -1, stop_ = -1;
    std::thread watcher_;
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
        return slash == std::string::npos || slash < MirrorBase[index]
                   ? std::string()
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

// Lists what one PATH names: a folder's files (all below it with `recursive`), anything else as
// itself. A path that names nothing (or nothing this user may see) is listed too: at its turn
// it fails with the reason, and the other files are made.
void ListPath(const std::string& text, bool recursive, TListing& listing) {
    const std::string path = MakeAbsolute(text, WorkingFolder());
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // A relative path keeps its folders under DIR with --mirror; an absolute one, or one
        // that climbs out of the working folder, goes directly into DIR.
        size_t base = path.find_last_of('/') + 1;
        if (!text.empty() && text[0] != '/' && !ClimbsUp(text)) {
            static const std::string here = MakeAbsolute(".", WorkingFolder());
            base = here == "/" ? 1 : here.size() + 1;
        }
        listing.Add(std::string(path), base);
        return;
    }
    const size_t base = path == "/" ? 1 : path.size() + 1;
    if (!recursive) {
        for (std::string& file : ListFolderFiles(path)) listing.Add(std::move(file), base);
        return;
    }
    WalkFolderTree(
        path, [&](std::string&& file) { listing.Add(std::move(file), base); },
        [&](const std::string& folder, int error) {
            Refuse("cannot read the folder " + folder + ": " + std::strerror(error));
            listing.FolderUnreadable = true;
        });
}

// Lists every path in `file` ('-': standard input), separated by `separator`; empty entries are
// skipped. False, with the message given, when the file cannot be read.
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
        if (!path.empty()) ListPath(path, recursive, listing);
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

// Lists the PATH arguments, then the paths of --from, and drops repeats. False, with the message
// given, when --from's file cannot be read.
bool ListArguments(const TCliArguments& arguments, TListing& listing) {
    for (const std::string& path : arguments.Paths) ListPath(path, arguments.Recursive, listing);
    if (arguments.HaveFrom &&
        !ListFromFile(arguments.FromFile, arguments.NullSeparated ? '\0' : '\n', arguments.Recursive, listing))
        return false;
    listing.RemoveDuplicates();
    return true;
}

using TReportFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// The report is opened (and emptied) before any work, so a name that cannot be written refuses
// the run instead of losing its record at the end. False, with the message given, on failure.
bool OpenReport(const std::string& name, TReportFile& report) {
    report.reset(std::fopen(name.c_str(), "we"));
    if (!report) Refuse("--report " + name + ": " + std::strerror(errno));
    return report != nullptr;
}

// Flushes and closes the report; false, with the message given, when some of it was not written.
bool CloseReport(const std::string& name, TReportFile& report) {
    const bool written = std::fflush(report.get()) == 0 && !std::ferror(report.get());
    const int error = errno;
    if (std::fclose(report.release()) != 0 || !written) {
        Refuse("cannot write the report " + name + ": " + std::strerror(written ? errno : error));
        return false;
    }
    return true;
}

// An interrupt stops the run before the next file; files being made are finished and no
// temporary file is left behind. The signal is then raised again so callers see it.
void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int caught : {SIGINT, SIGTERM, SIGHUP}) sigaction(caught, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void RaiseCaughtSignal() {
    const int caught = gSignal.load();
    std::signal(caught, SIG_DFL);
    std::raise(caught);
}

// What the run tells as it goes: the bar, failed files and shared outputs on standard error, and
// a line of the report for every file when there is one.
TExportCallbacks RunCallbacks(TProgressBar& bar, const std::vector<std::string>& list, FILE* report) {
    TExportCallbacks callbacks;
    callbacks.Cancelled = [] { return gSignal != 0; };
    callbacks.FileFailed = [&bar](size_t, const std::string& path, const TFileExportResult& result) {
        bar.Erase();
        std::fprintf(stderr, "pictolith-cli: failed: %s: %s\n", Printable(path).c_str(),
                     Printable(result.Reason).c_str());
    };
    callbacks.FileFinished = [&bar](size_t finished, size_t total, int percent) {
        bar.Show(finished + 1, total, percent);
    };
    callbacks.OutputShared = [&list](size_t earlier, size_t later, const std::string& output) {
        std::fprintf(stderr, "pictolith-cli: warning: %s is made from both %s and %s; the later one is kept\n",
                     Printable(output).c_str(), Printable(list[earlier]).c_str(), Printable(list[later]).c_str());
    };
    if (report) {
        callbacks.FileReported = [report](size_t, const std::string& path, const TFileExportResult& result) {
            std::fputs(ReportLine(path, result).c_str(), report);
        };
    }
    return callbacks;
}

}  // namespace

int main(int argc, char** argv) {
    const TCliCommand command = ParseCliArguments(argc, argv);
    switch (command.Action) {
    case TCliAction::Help: std::fputs(kCliUsage, stdout); return kExitWritten;
    case TCliAction::Version:
        std::printf("pictolith-cli %s\n%s", PICTOLITH_VERSION, kLicenceNotice);
        return kExitWritten;
    case TCliAction::Refuse:
        Refuse(command.Message);
        if (command.SuggestHelp) std::fputs(kTryHelp, stderr);
        return kExitRefused;
    case TCliAction::Run: break;
    }
    const TCliArguments& arguments = command.Arguments;

    if (arguments.Paths.empty() && !arguments.HaveFrom) {
        Refuse("no files listed");
        std::fprintf(stderr, "%s%s", kCliUsageLine, kTryHelp);
        return kExitRefused;
    }
    if (!arguments.HaveDest) {
        Refuse("no destination folder: give it with --dest DIR");
        std::fputs(kTryHelp, stderr);
        return kExitRefused;
    }
    if (const std::string problem = DestinationProblem(arguments.Dest); !problem.empty()) {
        Refuse("destination '" + arguments.Dest + "' " + problem);
        return kExitRefused;
    }
    TListing listing;
    if (!ListArguments(arguments, listing)) return kExitRefused;
    const std::vector<std::string>& list = listing.Paths;
    if (list.empty()) {
        Refuse("no files in what was listed");
        return kExitRefused;
    }
    TReportFile report(nullptr, std::fclose);
    if (arguments.HaveReport && !OpenReport(arguments.ReportFile, report)) return kExitRefused;

    CatchInterrupts();
    TProgressBar bar(!arguments.Quiet && isatty(STDERR_FILENO));
    const TExportCallbacks callbacks = RunCallbacks(bar, list, report.get());
    TExportSettings settings;
    settings.SizeText = arguments.SizeText;
    settings.Type = arguments.Type;
    settings.Folder = arguments.Dest;
    TExportRunOptions options;
    if (arguments.Mirror) options.Subfolder = [&listing](size_t index) { return listing.Subfolder(index); };
    options.Update = arguments.Update;
    options.ShardIndex = arguments.ShardIndex;
    options.ShardCount = arguments.ShardCount;
    // The thumbnail layer uses Qt (MIME types, images, plugins), which wants its application
    // object alive for the whole run and torn down before the process exits.
    QCoreApplication application(argc, argv);
    TExportRunResult result;
    {
        const TThumbnailSession session({.AdoptOrphans = true});
        result = RunExportListParallel(list, settings, arguments.Jobs, callbacks, options);
    }
    bar.Erase();

    if (report && !CloseReport(arguments.ReportFile, report)) result.ErrorFlag = true;
    if (result.Cancelled) {
        RaiseCaughtSignal();
        return kExitSomeFailed;
    }
    // A folder that could not be read left files out: the run did not do all it was asked to.
    const TCliEnding ending = RunEnding(result.Failed, result.Written + result.Skipped + result.Failed,
                                        result.ErrorFlag || listing.FolderUnreadable);
    if (!ending.Summary.empty()) Refuse(ending.Summary);
    return ending.Status;
}
