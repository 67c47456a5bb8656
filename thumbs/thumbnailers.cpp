// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Installed thumbnailers: their key files, the choice by MIME type, the command line without a
// shell, and one confined run per file.
#include "thumbs/thumbnailers.h"

#include "thumbs/confined_decoder.h"
#include "thumbs/file_types.h"
#include "thumbs/sandbox/confinement.h"
#include "thumbs/sandbox/memory_budget.h"
#include "thumbs/sandbox/worker_pool.h"

#include <QFile>
#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The output file's name inside the out folder. The thumbnailer is told to write it, and
// OpenOutput reads it back from the host side.
constexpr const char* kOutputName = "thumbnail.png";
// The search path given to every thumbnailer run. ResolveProgram also falls back to it when PATH
// is unset or empty.
constexpr const char* kSandboxPath = "/usr/local/bin:/usr/bin:/bin";

// Kept atomic because SetThumbnailerTimeLimitMs may change it while other threads read it for
// their runs.
std::atomic<int> timeLimitMs{kThumbnailerTimeLimitMs};

// PrivateFolder names its folders with this prefix and SweepStaleThumbnailerFolders looks for it,
// so a folder left by a killed run is found by a later sweep.
constexpr const char* kPrivateFolderPrefix = "pictolith-thumbnailer-";
// At most this many thumbnailers run at once, whatever the number of jobs: each may take its
// whole memory share, and they are rare next to the decoders.
constexpr std::ptrdiff_t kThumbnailersAtOnce = 2;

// All slots start free. Each ThumbnailerSlot holds one for as long as it lives.
std::counting_semaphore<kThumbnailersAtOnce> thumbnailerSlots{kThumbnailersAtOnce};

// A relative or empty TMPDIR falls back to /tmp.
std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] == '/' ? tmp : "/tmp";
}

// The private folder of one run, locked while in use so that a sweep by another run leaves it
// alone, and removed with whatever the thumbnailer left in it (links are removed, never
// followed).
class PrivateFolder {
public:
    // On any failure path_ stays empty, and callers treat an empty Path() as having no folder.
    PrivateFolder() {
        std::string pattern = TemporaryFolder() + "/" + kPrivateFolderPrefix + "XXXXXX";
        // mkdtemp rewrites the XXXXXX in the pattern's own buffer, so pattern afterwards holds the
        // created folder's real name.
        if (!mkdtemp(pattern.data())) return;
        // The lock is taken on a descriptor of the folder itself. O_NOFOLLOW makes the open fail
        // if a link stands under that name.
        lock_ = Descriptor(open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // The lock lasts while lock_ stays open. The destructor's body runs before members are
        // destroyed, so the folder is still locked while it is being removed.
        if (lock_.Get() >= 0 && flock(lock_.Get(), LOCK_EX | LOCK_NB) == 0) {
            path_ = pattern;
        } else {
            // A folder that could not be locked is removed at once. It is still empty here, so
            // rmdir is enough.
            rmdir(pattern.c_str());
        }
    }
    // Removal errors are ignored. Anything left behind still carries the prefix, so a later sweep
    // can take it once the lock is gone.
    ~PrivateFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    Descriptor lock_;
};

// A turn among the few thumbnailers that may run at once; the wait moves the file's deadline.
class ThumbnailerSlot {
public:
    // Waits in kCancelCheckMs slices so CancelRequested is checked between them. With a run limit
    // L and a stop grace G, it gives up after 2(L+G) milliseconds, even if the file's own deadline
    // is shorter.
    explicit ThumbnailerSlot(FileDeadline& deadline) {
        const int64_t start = SteadyMilliseconds();
        // Waiting is bounded by the longest the others may take, not by this file's time; in
        // slices, so that work abandoned meanwhile stops waiting.
        const int64_t until = start + 2 * (ThumbnailerTimeLimitMs() + kSandboxStopGraceMs);
        // The loop stops as soon as a slot is held, work is cancelled or the bound passes. Held()
        // tells the caller which of these happened.
        while (!held_ && !CancelRequested() && SteadyMilliseconds() < until)
            held_ = thumbnailerSlots.try_acquire_for(std::chrono::milliseconds(kCancelCheckMs));
        // All the time spent waiting moves the file's deadline, whether or not a slot was
        // obtained, so queueing does not use up this file's own time.
        deadline.Postpone(SteadyMilliseconds() - start);
    }
    // Gives back only a slot that was actually taken. A timed-out or cancelled wait leaves the
    // count alone.
    ~ThumbnailerSlot() {
        if (held_) thumbnailerSlots.release();
    }
    ThumbnailerSlot(const ThumbnailerSlot&) = delete;
    ThumbnailerSlot& operator=(const ThumbnailerSlot&) = delete;
    bool Held() const { return held_; }

private:
    bool held_ = false;
};

// An absolute program path, or the name looked up in $PATH; empty when it is not an executable.
std::string ResolveProgram(const std::string& program) {
    // A name containing '/' is checked as given. A bare name is searched along PATH (or
    // kSandboxPath when PATH is empty), and the first executable match wins.
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
    const char* pathVariable = std::getenv("PATH");
    for (const std::string& folder : SplitSearchPath(pathVariable && *pathVariable ? pathVariable : kSandboxPath)) {
        if (IsExecutableFile(folder + "/" + program)) return folder + "/" + program;
    }
    return {};
}

// The value escapes of key files: \s \n \t \r \\.
std::string UnescapeValue(const std::string& value) {
    // A lone backslash at the end is kept. Any other escape, such as \" or \$, keeps both
    // characters so ExpandThumbnailerExec can apply its own quoting rules.
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:  // the quoting escapes Exec handles itself
            out += '\\';
            out += next;
            break;
        }
    }
    return out;
}

// Splits on ';' and drops spaces wherever they occur, so "image/png; image/jpeg;" gives
// "image/png" and "image/jpeg". Empty items are not added.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    for (char c : value) {
        if (c == ';') {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else if (c != ' ') {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

// Reads keys only inside the [Thumbnailer Entry] group, and a repeated key replaces the earlier
// value. An entry is rejected when it lacks Exec or MimeType, when its TryExec cannot be resolved,
// or when the program named by its Exec cannot be resolved.
std::optional<ThumbnailerEntry> ReadThumbnailerFile(const std::string& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    ThumbnailerEntry entry;
    entry.file = file;
    bool inGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        // Strips a CR so files with CRLF line ends are read the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header turns reading off until the entry's own group appears again.
            inGroup = line == "[Thumbnailer Entry]";
            continue;
        }
        if (!inGroup) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        size_t valueStart = equals + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
        // The key loses its trailing spaces and the value its leading ones, so "Exec = cmd" reads
        // the same as "Exec=cmd".
        const std::string value = UnescapeValue(line.substr(valueStart));
        if (key == "TryExec")
            entry.tryExec = value;
        else if (key == "Exec")
            entry.exec = value;
        else if (key == "MimeType")
            entry.mimeTypes = SplitList(value);
    }
    if (entry.exec.empty() || entry.mimeTypes.empty()) return std::nullopt;
    if (!entry.tryExec.empty() && ResolveProgram(entry.tryExec).empty()) return std::nullopt;
    // Expands Exec with placeholder values only to learn the program name. A malformed Exec (an
    // unclosed quote or a lone '%' at the end) gives an empty list and rejects the entry.
    const std::vector<std::string> probe = ExpandThumbnailerExec(entry.exec, "i", "u", "o", 1);
    if (probe.empty() || ResolveProgram(probe[0]).empty()) return std::nullopt;
    return entry;
}

// Maps the field codes %i, %u, %o and %s to their values. Any other code expands to nothing.
std::string FieldValue(char code, const std::string& input, const std::string& inputUri, const std::string& output,
                       int size) {
    switch (code) {
    case 'i': return input;
    case 'u': return inputUri;
    case 'o': return output;
    case 's': return std::to_string(size);
    default: return {};
    }
}

// ".ext" of the file's name when it is short and plain (letters and digits), so the neutral
// name keeps what thumbnailers that look at extensions need and nothing else of the name.
std::string NeutralExtension(const std::string& path) {
    // For example, "/x/Photo.JPG" gives ".JPG" and "archive.tar.gz" gives ".gz". ".bashrc" (dot
    // first) and "name." (dot last) give nothing.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    const std::string extension = name.substr(dot + 1);
    // An extension longer than 16 characters, or one containing any byte that is not an ASCII
    // letter or digit, is dropped entirely.
    if (extension.size() > 16) return {};
    for (char c : extension) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {};
    }
    return "." + extension;
}

// The thumbnailer's output when it is a regular, non-empty PNG file of sane size, open.
int OpenOutput(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a link. The checks
    // below then run on the opened descriptor, so the descriptor returned is the one that was
    // checked.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8] = {};
    // The output must be a regular file of at least 8 bytes and no more than
    // kThumbnailerOutputLimit, and its first 8 bytes, read with pread at offset 0, must match the
    // PNG signature.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 8 ||
        static_cast<rlim_t>(info.st_size) > kThumbnailerOutputLimit || pread(fd, head, 8, 0) != 8 ||
        std::memcmp(head, kSignature, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Zero or a negative value restores kThumbnailerTimeLimitMs.
void SetThumbnailerTimeLimitMs(int milliseconds) {
    timeLimitMs = milliseconds > 0 ? milliseconds : kThumbnailerTimeLimitMs;
}

int ThumbnailerTimeLimitMs() { return timeLimitMs; }

// Lists the user's data folder first (an absolute XDG_DATA_HOME, else HOME/.local/share), then
// each entry of XDG_DATA_DIRS or the default pair. The order matters because DiscoverThumbnailers
// lets an earlier folder's file win.
std::vector<std::string> ThumbnailerFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && dataHome[0] == '/')
        folders.push_back(dataHome);
    else if (home && home[0] == '/')
        folders.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    for (std::string& folder : SplitSearchPath(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share"))
        folders.push_back(std::move(folder));
    // Trailing slashes are trimmed before the suffix is added, so "/usr/share/" gives
    // "/usr/share/thumbnailers".
    for (std::string& folder : folders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += "/thumbnailers";
    }
    return folders;
}

// A name is recorded as seen before its file is read. A rejected file therefore still hides a file
// of the same name in any later folder.
std::vector<ThumbnailerEntry> DiscoverThumbnailers() {
    std::vector<ThumbnailerEntry> entries;
    std::set<std::string> seen;
    for (const std::string& folder : ThumbnailerFolders()) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> names;
        while (dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            constexpr std::string_view suffix = ".thumbnailer";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name);
        }
        closedir(dir);
        // Sorting makes the order of entries, and so ChooseThumbnailer's pick among equal matches,
        // independent of readdir's order.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (!seen.insert(name).second) continue;  // an earlier folder's file of this name wins
            if (auto entry = ReadThumbnailerFile(folder + "/" + name)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Groups are tried in order, with all entries checked for each group, so an entry for the type
// itself beats any entry for an ancestor. Within one group, the first entry in discovery order
// wins.
const ThumbnailerEntry* ChooseThumbnailer(const std::vector<ThumbnailerEntry>& entries, const std::string& mimeType) {
    QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(QString::fromStdString(mimeType));
    // The type itself, then its ancestors nearest first; each with its aliases.
    std::vector<QMimeType> candidates;
    if (type.isValid()) {
        candidates.push_back(type);
        for (const QString& parent : type.allAncestors()) candidates.push_back(database.mimeTypeForName(parent));
    }
    std::vector<std::vector<std::string>> names;
    // A type the database does not know is matched only by its exact name, without ancestors or
    // aliases.
    if (candidates.empty()) names.push_back({mimeType});
    for (const QMimeType& candidate : candidates) {
        std::vector<std::string> group = {candidate.name().toStdString()};
        for (const QString& alias : candidate.aliases()) group.push_back(alias.toStdString());
        names.push_back(std::move(group));
    }
    for (const std::vector<std::string>& group : names) {
        for (const ThumbnailerEntry& entry : entries) {
            for (const std::string& listed : entry.mimeTypes) {
                // Each listed type is also compared in its canonical form, so an entry that lists
                // an alias still matches the type's real name.
                QMimeType listedType = database.mimeTypeForName(QString::fromStdString(listed));
                const std::string canonical = listedType.isValid() ? listedType.name().toStdString() : listed;
                if (std::find(group.begin(), group.end(), listed) != group.end() ||
                    std::find(group.begin(), group.end(), canonical) != group.end())
                    return &entry;
            }
        }
    }
    return nullptr;
}

// Splits Exec on spaces and tabs outside double quotes. Inside quotes, a backslash escapes only
// the characters " ` $ and \. For example, 'conv -s %s "%i" %o' with size 128 gives conv, -s, 128,
// the input and the output.
std::vector<std::string> ExpandThumbnailerExec(const std::string& exec, const std::string& input,
                                               const std::string& inputUri, const std::string& output, int size) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() && std::strchr("\"`$\\", exec[i + 1])) {
                current += exec[++i];
            } else if (c == '%' && i + 1 < exec.size()) {
                const char code = exec[++i];
                current += code == '%' ? std::string("%") : FieldValue(code, input, inputUri, output, size);
            } else {
                current += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        // This is set before a quote is looked at, so "" on its own still yields one empty
        // argument.
        inArgument = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            current += code == '%' ? std::string("%") : FieldValue(code, input, inputUri, output, size);
        } else if (c == '%') {
            // A '%' that ends the line outside quotes makes the whole command empty, as an
            // unclosed quote does below.
            return {};
        } else {
            current += c;
        }
    }
    if (quoted) return {};
    if (inArgument) args.push_back(current);
    return args;
}

// Removes only folders under the temporary folder that carry the run prefix, belong to this user,
// are not links, and whose lock can be taken, meaning no live PrivateFolder holds them.
void SweepStaleThumbnailerFolders() {
    const std::string parent = TemporaryFolder();
    const Descriptor dir(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) return;
    // fdopendir takes ownership of the duplicate, so closing the listing leaves `dir` open for the
    // openat calls below.
    DIR* listing = fdopendir(dup(dir.Get()));
    if (!listing) return;
    std::vector<std::string> names;
    while (dirent* item = readdir(listing)) {
        if (std::string_view(item->d_name).starts_with(kPrivateFolderPrefix)) names.push_back(item->d_name);
    }
    closedir(listing);
    for (const std::string& name : names) {
        // Ours only: a folder of this user, not a link, whose lock no running program holds.
        const Descriptor folder(openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // The lock taken here is held through `folder` until after remove_all, because `folder`
        // closes only at the end of the iteration.
        if (folder.Get() < 0 || fstat(folder.Get(), &info) != 0 || info.st_uid != geteuid() ||
            flock(folder.Get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        std::error_code ignored;
        std::filesystem::remove_all(parent + "/" + name, ignored);
    }
}

namespace {

// What the thumbnailer folders hold now: every *.thumbnailer file's name, time and size, so a
// change to any of them is seen on the next file without reading them all again; and the search
// path their programs are found on.
std::string ThumbnailerFolderState() {
    // PATH is part of the state because it decides whether TryExec and Exec programs resolve.
    const char* path = std::getenv("PATH");
    std::string state = path ? path : "";
    state += '\n';
    for (const std::string& folder : ThumbnailerFolders()) {
        state += folder;
        state += '\n';
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<std::string> lines;
        while (dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            struct stat info {};
            // Records name, nanosecond mtime and size, so a file rewritten within the same second
            // still changes the state. The lines are sorted so a different readdir order alone is
            // not seen as a change.
            if (name.find(".thumbnailer") == std::string::npos || fstatat(dirfd(dir), item->d_name, &info, 0) != 0)
                continue;
            lines.push_back(name + ' ' + std::to_string(info.st_mtim.tv_sec) + '.' +
                            std::to_string(info.st_mtim.tv_nsec) + ' ' + std::to_string(info.st_size) + '\n');
        }
        closedir(dir);
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) state += line;
    }
    return state;
}

// The discovered entries, read again only when the folders changed.
std::shared_ptr<const std::vector<ThumbnailerEntry>> InstalledThumbnailers() {
    // The folder scan runs before the mutex is taken, so only a re-read blocks other threads.
    // Callers keep their own shared_ptr, so a re-read on another thread leaves their list intact.
    static std::mutex mutex;
    static std::string knownState;
    static std::shared_ptr<const std::vector<ThumbnailerEntry>> known;
    std::string state = ThumbnailerFolderState();
    const std::lock_guard<std::mutex> lock(mutex);
    if (!known || state != knownState) {
        known = std::make_shared<const std::vector<ThumbnailerEntry>>(DiscoverThumbnailers());
        knownState = std::move(state);
    }
    return known;
}

}  // namespace

// Finds the file's type itself, then takes the path below.
std::optional<TBitmap> ThumbnailWithInstalledThumbnailer(const std::string& path, int size, TIOColorBGR background,
                                                         FileDeadline& deadline) {
    return ThumbnailWithInstalledThumbnailer(path, MimeTypeOfFile(path), size, background, deadline);
}

std::optional<TBitmap> ThumbnailWithInstalledThumbnailer(const std::string& path, const std::string& mimeType, int size,
                                                         TIOColorBGR background, FileDeadline& deadline) {
    // Sizes from 1 to 1024 are accepted, 1024 being the largest cache flavour.
    if (size < 1 || size > 1024) return std::nullopt;
    // Asking for the sandbox decides the pool's plan if nothing has decided it yet, which may
    // start a worker.
    const WorkerSandbox sandbox = WorkerPool::Instance().Sandbox();
    if (sandbox == WorkerSandbox::Unavailable) return std::nullopt;  // nothing could read its output

    // The input is opened before anything else, and the run reads the file through this
    // descriptor. A file that cannot be opened as a regular file ends the attempt here.
    const Descriptor input(OpenRegularFile(path));
    if (input.Get() < 0) return std::nullopt;
    const std::shared_ptr<const std::vector<ThumbnailerEntry>> entries = InstalledThumbnailers();
    const ThumbnailerEntry* entry = ChooseThumbnailer(*entries, mimeType);
    if (!entry) return std::nullopt;

    // Every file of the run lives in this folder, which is removed with its contents on each
    // return path.
    const PrivateFolder folder;
    if (folder.Path().empty()) return std::nullopt;
    const std::string outFolder = folder.Path() + "/out";
    const std::string inFolder = folder.Path() + "/in";
    if (mkdir(outFolder.c_str(), 0700) != 0 || mkdir(inFolder.c_str(), 0700) != 0) return std::nullopt;
    // The thumbnailer sees only "input" plus a plain extension, never the file's real name.
    const std::string inputName = "input" + NeutralExtension(path);

    const bool bubblewrap = sandbox == WorkerSandbox::Bubblewrap;
    // Under bubblewrap the paths are the fixed folders mapped into the sandbox; otherwise they are
    // the real in and out folders.
    const std::string seenInput = (bubblewrap ? std::string(kThumbnailerInputFolder) : inFolder) + "/" + inputName;
    const std::string seenOutput = (bubblewrap ? std::string(kThumbnailerOutputFolder) : outFolder) + "/" + kOutputName;
    std::vector<std::string> command =
        ExpandThumbnailerExec(entry->exec, seenInput, "file://" + seenInput, seenOutput, size);
    if (command.empty()) return std::nullopt;
    command[0] = ResolveProgram(command[0]);
    if (command[0].empty()) return std::nullopt;

    // These four variables are the run's whole environment. Without bubblewrap, HOME and TMPDIR
    // point at the out folder so whatever the thumbnailer writes lands in the private folder.
    const std::vector<std::string> environment = {"HOME=" + std::string(bubblewrap ? "/tmp" : outFolder),
                                                  "TMPDIR=" + std::string(bubblewrap ? "/tmp" : outFolder),
                                                  std::string("PATH=") + kSandboxPath, "LANG=C.UTF-8"};
    // Its private folder (its output, and without bubblewrap its home and temporary folder)
    // counts as its memory: it may be on a memory file system.
    const Descriptor scratch(open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (scratch.Get() < 0) return std::nullopt;
    std::vector<std::string> argv = command, env = environment;
    Descriptor ruleset;
    // With bubblewrap the command and environment become bubblewrap's own arguments, and the
    // started program gets an empty env.
    if (bubblewrap) {
        argv = ThumbnailerBubblewrapArguments(seenInput, outFolder, command, environment);
        env.clear();
    } else {
        // The neutral name points at the descriptor the thumbnailer inherits as 3.
        if (symlink("/proc/self/fd/3", seenInput.c_str()) != 0) return std::nullopt;
        // The ruleset is built from the private folder, the input descriptor and the resolved
        // program.
        ruleset = ThumbnailerLandlockRuleset(folder.Path(), input.Get(), command[0]);
    }
    // The time limit in whole seconds is rounded up: 15000 ms gives 15 and 15001 ms gives 16.
    const ChildLimits limits =
        ThumbnailerSandboxLimits(bubblewrap, command[0], folder.Path(), input.Get(), scratch.Get(), ruleset.Get(),
                                 static_cast<rlim_t>((ThumbnailerTimeLimitMs() + 999) / 1000));

    bool succeeded = false;
    {
        // The slot is held until the end of this block, after the run has been stopped.
        const ThumbnailerSlot slot(deadline);
        if (!slot.Held()) return std::nullopt;
        const int64_t waitStart = SteadyMilliseconds();
        // The wait for the memory grant moves the deadline just as the slot's wait did. Without a
        // grant, or once the deadline has passed, no run is started.
        std::optional<MemoryGrant> memory =
            ReserveRunMemory(kThumbnailerMemoryBytes, deadline.End() + ThumbnailerTimeLimitMs());
        deadline.Postpone(SteadyMilliseconds() - waitStart);
        if (!memory || deadline.Passed()) return std::nullopt;
        std::unique_ptr<Sandbox> run = StartSandbox(argv, env, limits);
        // The parent's copy of the ruleset is closed right after the start, whether or not the
        // start succeeded.
        ruleset.Reset();
        if (!run) return std::nullopt;
        int status = -1;
        // Success needs an exit with status 0 within the stage's time. A timeout and a non-zero
        // status both count as failure.
        succeeded = run->WaitUntil(deadline.StageEnd(ThumbnailerTimeLimitMs()), &status) && status == 0;
        // The whole set is gone before its memory share and slot go to the next one.
        run->Stop();
    }
    if (!succeeded) return std::nullopt;

    // The output is opened from the host side of the out folder, whatever path the thumbnailer was
    // given.
    const Descriptor output(OpenOutput(outFolder + "/" + kOutputName));
    if (output.Get() < 0) return std::nullopt;
    // Decoded in a confined worker like any other picture; the path names the checked descriptor.
    return DecodeFileConfined("/proc/self/fd/" + std::to_string(output.Get()), size, background, deadline).picture;
}

// Gives a deadline of one thumbnailer run plus one confined decode, since the output is decoded
// afterwards.
std::optional<TBitmap> ThumbnailWithInstalledThumbnailer(const std::string& path, int size, TIOColorBGR background) {
    FileDeadline deadline(ThumbnailerTimeLimitMs() + kConfinedDecodeTimeLimitMs);
    return ThumbnailWithInstalledThumbnailer(path, size, background, deadline);
}
