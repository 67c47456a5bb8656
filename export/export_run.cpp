// The export run: output path, size text, percentage, the destination folder, one file's export
// through a new file put in place when complete, and the sequential and parallel runs over a list.
#include "export/export_run.h"

#include "export/collection.h"
#include "imageio/image_io.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/file_thumb.h"
#include "thumbs/sandbox/cancel_scope.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

std::string BuildOutputPath(const std::string& folder, const std::string& source, const std::string& type) {
    std::string name = source.substr(source.find_last_of('/') + 1);   // npos + 1 == 0
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + type;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int ParseSizeText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return kDefaultExportSize;   // no digits at all

    // The magnitude may reach 2^31 only for a negative number.
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || digit >= base) return kDefaultExportSize;
        value = value * base + digit;
        if (value > limit) return kDefaultExportSize;
    }
    return static_cast<int>(negative ? -value : value);
}

int ExportPercent(size_t index, size_t count) {
    if (count == 0) return 0;
    // Exact integers: a half is a half, and it goes to the even neighbour.
    const uint64_t scaled = (static_cast<uint64_t>(index) + 1) * 100;
    uint64_t quotient = scaled / count;
    const uint64_t twiceRemainder = 2 * (scaled % count);
    if (twiceRemainder > count || (twiceRemainder == count && quotient % 2 == 1)) ++quotient;
    return static_cast<int>(quotient);
}

bool IsExistingDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

std::string SystemMessage(int error) { return std::strerror(error); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The output's name inside its folder.
std::string OutputName(const std::string& source, const std::string& type) {
    return BuildOutputPath(std::string(), source, type).substr(1);
}

}  // namespace

TDestinationFolder::TDestinationFolder(const std::string& folder) : folder_(folder) {
    // O_PATH: names are only reached through it, never listed, so a folder the user may write
    // but not read serves as it would by its path.
    fd_ = open(folder.empty() ? "/" : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot open the folder " + BuildOutputPath(folder, std::string(), std::string()) + ": " +
                 SystemMessage(errno);
    }
}

TDestinationFolder::~TDestinationFolder() {
    if (fd_ >= 0) close(fd_);
}

TListedSources::TListedSources(const std::vector<std::string>& paths)
    : owned_(std::make_shared<const std::vector<std::string>>(paths)), paths_(owned_.get()) {
    Index();
}

TListedSources TListedSources::Referring(const std::vector<std::string>& paths) {
    TListedSources listed;
    listed.paths_ = &paths;
    listed.Index();
    return listed;
}

void TListedSources::Index() {
    const std::vector<std::string>& paths = *paths_;
    sorted_.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) sorted_[i] = static_cast<uint32_t>(i);
    std::sort(sorted_.begin(), sorted_.end(), [&](uint32_t a, uint32_t b) { return paths[a] < paths[b]; });
    bytes_.assign(paths.size(), 0);
    auto add = [&](const struct stat& info) {
        identities_.push_back({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
    };
    for (size_t i = 0; i < paths.size(); ++i) {
        // The entry itself and, for a link, the file behind it: replacing either would change a
        // source. Only a link needs a second look.
        struct stat own {};
        if (lstat(paths[i].c_str(), &own) != 0) continue;
        add(own);
        struct stat target = own;
        if (S_ISLNK(own.st_mode)) {
            if (stat(paths[i].c_str(), &target) != 0) continue;
            add(target);
        }
        if (S_ISREG(target.st_mode)) bytes_[i] = target.st_size;
    }
    std::sort(identities_.begin(), identities_.end());
}

bool TListedSources::Contains(const TDestinationFolder& folder, const std::string& name,
                              const std::string& outputPath) const {
    return Contains(folder.Descriptor(), name, outputPath);
}

bool TListedSources::Contains(int folderDescriptor, const std::string& name, const std::string& outputPath) const {
    if (paths_ != nullptr) {
        const std::vector<std::string>& paths = *paths_;
        const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), outputPath,
                                         [&](uint32_t index, const std::string& text) { return paths[index] < text; });
        if (at != sorted_.end() && paths[*at] == outputPath) return true;
    }
    // The output name itself is replaced, never followed, so its own identity is what counts;
    // the folder is the one opened, so another spelling of a source's folder is caught.
    struct stat info {};
    if (folderDescriptor < 0 || fstatat(folderDescriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    const Identity identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return std::binary_search(identities_.begin(), identities_.end(), identity);
}

namespace {

// ".pictolith-" and ten random letters, then `extension`; empty when no randomness was had.
std::string RandomHiddenName(const std::string& extension) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char noise[10];
    if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) return std::string();
    std::string name = ".pictolith-";
    for (unsigned char byte : noise) name += kLetters[byte % (sizeof kLetters - 1)];
    return name + extension;
}

// A new output in the destination folder that takes its name only when Commit() is called.
// Normally an unnamed file: until it is linked in, the kernel drops it with its descriptor,
// however the process ends, so a save that fails or is killed leaves nothing. Where the file
// system cannot make one, or /proc is missing so it could never be linked, a hidden file
// created exclusively under a random name serves instead, removed by the destructor unless
// committed.
class TPendingOutput {
public:
    // Creates the file; on failure Descriptor() is -1 and Error() says why.
    TPendingOutput(int folder, const std::string& name, const std::string& outputPath)
        : folder_(folder), name_(name), outputPath_(outputPath) {
        // 0666 like any new output file, narrowed by the umask.
        fd_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd_ >= 0 && !ReachableThroughProc()) {
            close(fd_);
            fd_ = -1;
        }
        // File systems without unnamed files say so in different ways (EOPNOTSUPP, EISDIR, ...);
        // where the folder takes no new file at all, the named way fails too and gives the
        // reason in the usual words.
        if (fd_ < 0) CreateHidden();
    }

    ~TPendingOutput() {
        if (fd_ >= 0) close(fd_);
        if (!hidden_.empty() && !committed_) unlinkat(folder_, hidden_.c_str(), 0);
    }
    TPendingOutput(const TPendingOutput&) = delete;
    TPendingOutput& operator=(const TPendingOutput&) = delete;

    int Descriptor() const { return fd_; }
    const std::string& Error() const { return error_; }

    // Puts the finished file at the output name; false with Error() set when it cannot.
    bool Commit() {
        if (hidden_.empty()) {
            // A free name is taken at once. linkat never replaces a name, so an existing output
            // (or a link planted there) is replaced by a rename from a hidden name instead.
            const std::string self = ProcPath();
            if (linkat(AT_FDCWD, self.c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                committed_ = true;
                return true;
            }
            if (errno != EEXIST) {
                error_ = "cannot create " + outputPath_ + ": " + SystemMessage(errno);
                return false;
            }
            if (!LinkHidden(self)) return false;
        }
        // Only our own file may take the output's place: anything put at the hidden name
        // meanwhile (a link, another file) stays where it is.
        struct stat mine {}, now {};
        if (fstat(fd_, &mine) != 0 || fstatat(folder_, hidden_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(mine, now)) {
            error_ = "the temporary file " + FolderText() + hidden_ + " was replaced while it was written";
            hidden_.clear();   // not ours to remove
            return false;
        }
        // A rename replaces a link at the output name itself, leaving its target alone.
        if (renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) {
            error_ = "cannot replace " + outputPath_ + ": " + SystemMessage(errno);
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // The folder part of the output path, for messages.
    std::string FolderText() const { return outputPath_.substr(0, outputPath_.find_last_of('/') + 1); }

    // Hidden names keep the output's extension, so a file left by a killed run shows what it is.
    std::string Extension() const {
        const size_t dot = name_.find_last_of('.');
        return dot == std::string::npos ? std::string() : name_.substr(dot);
    }

    // Linking goes through the file's /proc name; without /proc the file could never be kept.
    bool ReachableThroughProc() const {
        struct stat byDescriptor {}, byName {};
        return fstat(fd_, &byDescriptor) == 0 && stat(ProcPath().c_str(), &byName) == 0 &&
               SameFile(byDescriptor, byName);
    }

    void CreateHidden() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = RandomHiddenName(Extension());
            if (candidate.empty()) {
                error_ = "cannot make a temporary name: " + SystemMessage(errno);
                return;
            }
            const int fd = openat(folder_, candidate.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd >= 0) {
                fd_ = fd;
                hidden_ = candidate;
                return;
            }
            if (errno != EEXIST) {
                error_ = "cannot create a temporary file in " + FolderText() + ": " + SystemMessage(errno);
                return;
            }
        }
        error_ = "cannot create a temporary file in " + FolderText() + ": every name tried exists";
    }

    // Gives the unnamed file a hidden name, to be renamed onto the output.
    bool LinkHidden(const std::string& self) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = RandomHiddenName(Extension());
            if (candidate.empty()) {
                error_ = "cannot make a temporary name: " + SystemMessage(errno);
                return false;
            }
            if (linkat(AT_FDCWD, self.c_str(), folder_, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                hidden_ = candidate;
                return true;
            }
            if (errno != EEXIST) {
                error_ = "cannot replace " + outputPath_ + ": " + SystemMessage(errno);
                return false;
            }
        }
        error_ = "cannot create a temporary file in " + FolderText() + ": every name tried exists";
        return false;
    }

    int folder_;
    std::string name_;
    std::string outputPath_;
    std::string hidden_;   // the file's hidden name, when it has one
    std::string error_;
    int fd_ = -1;
    bool committed_ = false;
};

// A descriptor closed when it goes.
class TOwnedDescriptor {
public:
    explicit TOwnedDescriptor(int fd = -1) : fd_(fd) {}
    ~TOwnedDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    TOwnedDescriptor(const TOwnedDescriptor&) = delete;
    TOwnedDescriptor& operator=(const TOwnedDescriptor&) = delete;
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens the folder `subfolder` below the folder `base` one name at a time, each relative to the
// one above and never through a link, making missing ones when `create`. The descriptor, or -1
// with errno set and `reached` the part of `subfolder` that failed.
int OpenSubfolder(int base, const std::string& subfolder, bool create, std::string& reached) {
    TOwnedDescriptor current(fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (current.Get() < 0) return -1;
    size_t start = 0;
    while (start < subfolder.size()) {
        size_t end = subfolder.find('/', start);
        if (end == std::string::npos) end = subfolder.size();
        const std::string part = subfolder.substr(start, end - start);
        reached = subfolder.substr(0, end);
        // Only plain names: "." or ".." would leave the tree the output belongs in.
        if (part.empty() || part == "." || part == "..") {
            errno = EINVAL;
            return -1;
        }
        if (create && mkdirat(current.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        // O_NOFOLLOW with O_DIRECTORY refuses a link in the folder's place (ENOTDIR).
        const int next = openat(current.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        current.Reset(next);
        start = end + 1;
    }
    return current.Release();
}

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// 0 when `source` can be read now; otherwise why not (an errno value).
int UnreadableBecause(const std::string& source) {
    struct stat info {};
    if (stat(source.c_str(), &info) != 0) return errno;
    if (faccessat(AT_FDCWD, source.c_str(), R_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

}  // namespace

std::string JoinFolder(const std::string& folder, const std::string& subfolder) {
    if (subfolder.empty()) return folder;
    return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + subfolder;
}

TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed, const TDestinationFolder& destination) {
    return ExportFile(source, settings, listed, destination, std::string());
}

TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed, const TDestinationFolder& destination,
                             const std::string& subfolder) {
    TFileExportResult result;
    try {
        const std::string name = OutputName(source, settings.Type);
        result.OutputPath = BuildOutputPath(JoinFolder(destination.Folder(), subfolder), source, settings.Type);
        // A file that cannot be read when its turn comes (gone since it was listed, a dangling
        // link, no permission) fails: its type's icon would pass for a picture of it.
        if (const int error = UnreadableBecause(source); error != 0) {
            result.Reason = SystemMessage(error);
            return result;
        }

        // The output's own folder: the destination, or a folder below it. One that is not there
        // yet holds no source, so the path alone is compared; it is made once there is a picture.
        TOwnedDescriptor ownFolder;
        int folder = destination.Descriptor();
        if (!subfolder.empty() && folder >= 0) {
            std::string reached;
            ownFolder.Reset(OpenSubfolder(folder, subfolder, false, reached));
            folder = ownFolder.Get();
        }
        // Cheap refusals come before the picture, which may cost a decode.
        if (listed.Contains(folder, name, result.OutputPath)) {
            result.Reason = "the output " + result.OutputPath + " would replace a listed file";
            return result;
        }
        const TIOFileFormatInfo* format = FindSaveFormat(ExtractLowerExtension(settings.Type));
        if (format == nullptr || format->WriteFunction == nullptr) {
            result.Reason = TIOSaveFailure{TIOFailureKind::UnknownType, std::string()}.Text();
            return result;
        }

        // The component, its buffer and I/O object die with this frame, also on an exception.
        TImageView view;
        bool ownThumbnail = false;
        ThumbnailToImage(source, ParseSizeText(settings.SizeText), view, ownThumbnail);
        // Work the caller abandoned (the window's Cancel) came back as the icon picture; it is
        // not the file's picture and is not written.
        if (CancelRequested()) {
            result.Reason = "cancelled";
            return result;
        }
        result.Picture = ownThumbnail ? TPictureKind::Thumbnail : TPictureKind::Icon;
        TImageIO* io = view.GetIO();
        const TBitmap* picture = io->GetBitmap();
        if (picture == nullptr || picture->Width() <= 0 || picture->Height() <= 0) {
            result.Reason = "no picture could be made";
            return result;
        }
        if (destination.Descriptor() < 0) {
            result.Reason = destination.Error();
            return result;
        }
        if (!subfolder.empty() && folder < 0) {
            std::string reached;
            ownFolder.Reset(OpenSubfolder(destination.Descriptor(), subfolder, true, reached));
            folder = ownFolder.Get();
            if (folder < 0) {
                result.Reason = "cannot make the folder " + JoinFolder(destination.Folder(), reached) + ": " +
                                SystemMessage(errno);
                return result;
            }
        }

        TPendingOutput output(folder, name, result.OutputPath);
        if (output.Descriptor() < 0) {
            result.Reason = output.Error();
            return result;
        }
        io->SaveToDescriptor(output.Descriptor(), result.OutputPath, *format);
        // A short write, a failed close or an empty buffer leave the flag set, with the reason.
        if (io->AbortRequested != 0) {
            result.Reason = io->SaveFailure().Text();
            if (result.Reason.empty()) result.Reason = "the image could not be written completely";
            return result;
        }
        if (!output.Commit()) {
            result.Reason = output.Error();
            return result;
        }
        result.Written = true;
    } catch (const std::exception& error) {
        result.Reason = error.what();
    } catch (...) {
        result.Reason = "unknown error";
    }
    return result;
}

TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed) {
    const TDestinationFolder destination(settings.Folder);
    return ExportFile(source, settings, listed, destination);
}

namespace {

// A finished file in the run's totals; a failed one is also reported to the caller.
void CountFile(TExportRunResult& run, size_t index, const std::string& path, const TFileExportResult& file,
               const TExportCallbacks& callbacks) {
    if (file.Written || file.Skipped) {
        ++(file.Written ? run.Written : run.Skipped);
        return;
    }
    ++run.Failed;
    run.ErrorFlag = true;
    if (callbacks.FileFailed) callbacks.FileFailed(index, path, file);
}

}  // namespace

TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks) {
    return RunExportListParallel(paths, settings, jobs, callbacks, TExportRunOptions());
}

namespace {

// The entries of a run in the order they are made: group after group, where a group holds the
// entries sharing one output path (ASCII case ignored), in list order. Four bytes an entry and
// eight a group, so a list of many thousand files costs little beside its paths.
struct TRunPlan {
    std::vector<uint32_t> Entries;     // entry indices, group by group
    std::vector<uint32_t> GroupEnds;   // where each group ends in Entries
};

// Groups the entries by output path and keeps the groups of the wanted shard. Names are grouped
// regardless of ASCII case: on a case-insensitive file system (a FAT stick) "A.png" and "a.png"
// are one file, and elsewhere grouping them only costs a little parallelism. With more than one
// thread the groups are taken largest input first: a big photo taken last would keep one thread
// busy long after the others ran out of files, and the file size is a fair guess at the
// decoding time, as the listed sources' status gave it. One thread takes them in the order of
// their first entries.
TRunPlan PlanRun(const std::vector<std::string>& paths, const TListedSources& listed,
                 const std::function<std::string(size_t)>& outputOf, const TExportRunOptions& options, unsigned jobs) {
    // Hashes bring equal outputs side by side without keeping their texts; equal hashes are
    // then told apart by the texts themselves, so no two outputs are ever taken for one.
    std::vector<std::pair<uint64_t, uint32_t>> keys(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) keys[i] = {PathHash(LowerAscii(outputOf(i))), static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end());

    struct TGroup {
        uint32_t Begin, End;   // in `members`
    };
    std::vector<uint32_t> members;
    members.reserve(paths.size());
    std::vector<TGroup> groups;
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        while (end < keys.size() && keys[end].first == keys[run].first) ++end;
        if (end - run == 1) {
            groups.push_back({static_cast<uint32_t>(members.size()), static_cast<uint32_t>(members.size() + 1)});
            members.push_back(keys[run].second);
        } else {
            std::vector<std::pair<std::string, uint32_t>> texts;
            for (size_t k = run; k < end; ++k) texts.emplace_back(LowerAscii(outputOf(keys[k].second)), keys[k].second);
            std::sort(texts.begin(), texts.end());
            for (size_t k = 0; k < texts.size(); ++k) {
                if (k == 0 || texts[k].first != texts[k - 1].first)
                    groups.push_back({static_cast<uint32_t>(members.size()), static_cast<uint32_t>(members.size())});
                members.push_back(texts[k].second);
                ++groups.back().End;
            }
        }
        run = end;
    }
    keys = {};

    // A group goes with its last entry, the one whose picture stays.
    if (options.ShardCount > 1) {
        std::erase_if(groups, [&](const TGroup& g) {
            return ShardOfPath(paths[members[g.End - 1]], options.ShardCount) != options.ShardIndex;
        });
    }
    if (std::min<size_t>(jobs, groups.size()) > 1) {
        std::vector<std::pair<int64_t, uint32_t>> bytes(groups.size());   // minus the size, first entry
        for (size_t g = 0; g < groups.size(); ++g) {
            int64_t total = 0;
            for (uint32_t k = groups[g].Begin; k < groups[g].End; ++k) total += listed.FileBytes(members[k]);
            bytes[g] = {-total, members[groups[g].Begin]};
        }
        std::vector<uint32_t> order(groups.size());
        for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<uint32_t>(g);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return bytes[a] < bytes[b]; });
        std::vector<TGroup> sorted(groups.size());
        for (size_t g = 0; g < order.size(); ++g) sorted[g] = groups[order[g]];
        groups = std::move(sorted);
    } else {
        std::sort(groups.begin(), groups.end(),
                  [&](const TGroup& a, const TGroup& b) { return members[a.Begin] < members[b.Begin]; });
    }

    TRunPlan plan;
    size_t taken = 0;
    for (const TGroup& g : groups) taken += g.End - g.Begin;
    plan.Entries.reserve(taken);
    plan.GroupEnds.reserve(groups.size());
    for (const TGroup& g : groups) {
        plan.Entries.insert(plan.Entries.end(), members.begin() + g.Begin, members.begin() + g.End);
        plan.GroupEnds.push_back(static_cast<uint32_t>(plan.Entries.size()));
    }
    return plan;
}

bool NotOlder(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// For each entry of one group (`entries`, with their output paths), whether its output is up to
// date: a regular file, reached without a link, at least as new as every source naming it.
std::vector<bool> UpToDate(const std::vector<std::string>& paths, const std::vector<uint32_t>& entries,
                           const std::vector<std::string>& outputs, const TDestinationFolder& destination,
                           const std::function<std::string(size_t)>& subfolderOf, const std::string& type) {
    std::vector<bool> current(entries.size(), false);
    // Each source's time is looked at once, when an output first needs it.
    std::vector<std::optional<struct timespec>> times(entries.size());
    std::vector<bool> looked(entries.size(), false);
    auto timeOf = [&](size_t j) -> const std::optional<struct timespec>& {
        if (!looked[j]) {
            looked[j] = true;
            struct stat source {};
            if (stat(paths[entries[j]].c_str(), &source) == 0) times[j] = source.st_mtim;
        }
        return times[j];
    };
    for (size_t k = 0; k < entries.size(); ++k) {
        struct stat output {};
        TOwnedDescriptor ownFolder;
        int folder = destination.Descriptor();
        if (const std::string subfolder = subfolderOf ? subfolderOf(entries[k]) : std::string(); !subfolder.empty()) {
            std::string reached;
            ownFolder.Reset(OpenSubfolder(folder, subfolder, false, reached));
            folder = ownFolder.Get();
        }
        if (folder < 0 || fstatat(folder, OutputName(paths[entries[k]], type).c_str(), &output, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(output.st_mode))
            continue;
        bool newer = true;
        for (size_t j = 0; j < entries.size() && newer; ++j) {
            if (outputs[j] != outputs[k]) continue;
            const std::optional<struct timespec>& time = timeOf(j);
            newer = time && NotOlder(output.st_mtim, *time);
        }
        current[k] = newer;
    }
    return current;
}

// One file's work: its entry index, and whether its output is up to date.
using TFileJob = std::function<TFileExportResult(size_t index, bool upToDate)>;
// Which entries of one group have up-to-date outputs; unset: none.
using TGroupCheck = std::function<std::vector<bool>(const std::vector<uint32_t>& entries)>;

// The loop of every run. `threadCount` threads, the calling one among them, take the plan's
// groups one at a time and their entries in order: cancel check and FileStarted, the file's
// work, then its count, FileReported and FileFinished. The callbacks are called one at a time
// under a lock; FileFinished's index counts finished files, so with one thread it is the entry's
// own index. Cancelled is asked before every file; files already started are finished.
TExportRunResult RunPlan(const std::vector<std::string>& paths, const TRunPlan& plan, size_t threadCount,
                         const TExportCallbacks& callbacks, const TGroupCheck& upToDate, const TFileJob& job) {
    TExportRunResult run;
    const size_t taken = plan.Entries.size();
    std::mutex lock;   // guards run, finished and every callback
    size_t finished = 0;
    std::atomic<size_t> nextGroup{0};
    std::atomic<bool> stop{false};

    auto work = [&] {
        for (size_t g = nextGroup++; g < plan.GroupEnds.size() && !stop; g = nextGroup++) {
            const uint32_t begin = g == 0 ? 0 : plan.GroupEnds[g - 1];
            const std::vector<uint32_t> entries(plan.Entries.begin() + begin, plan.Entries.begin() + plan.GroupEnds[g]);
            const std::vector<bool> current = upToDate ? upToDate(entries) : std::vector<bool>(entries.size(), false);
            for (size_t k = 0; k < entries.size(); ++k) {
                const size_t i = entries[k];
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (stop || (callbacks.Cancelled && callbacks.Cancelled())) {
                        stop = true;
                        run.Cancelled = true;
                        return;
                    }
                    if (callbacks.FileStarted) callbacks.FileStarted(i, paths[i]);
                }
                const auto start = std::chrono::steady_clock::now();
                TFileExportResult file;
                try {
                    file = job(i, current[k]);
                } catch (const std::exception& error) {
                    file.Reason = error.what();
                }
                file.Milliseconds = MillisecondsSince(start);
                std::lock_guard<std::mutex> guard(lock);
                CountFile(run, i, paths[i], file, callbacks);
                if (callbacks.FileReported) callbacks.FileReported(i, paths[i], file);
                if (callbacks.FileFinished) callbacks.FileFinished(finished, taken, ExportPercent(finished, taken));
                ++finished;
            }
        }
    };

    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t) threads.emplace_back(work);
    work();   // the calling thread is one of the workers
    for (std::thread& thread : threads) thread.join();
    return run;
}

}  // namespace

TExportRunResult RunExportList(const std::vector<std::string>& paths, const TExportCallbacks& callbacks) {
    const TListedSources listed(paths);
    // Every entry is its own group, in list order: the settings are read anew for each file, so
    // outputs are not known before.
    TRunPlan plan;
    plan.Entries.resize(paths.size());
    plan.GroupEnds.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) plan.Entries[i] = plan.GroupEnds[i] = static_cast<uint32_t>(i);
    for (uint32_t& end : plan.GroupEnds) ++end;
    // The settings may name another folder for any file; the one opened is kept while they do not.
    std::unique_ptr<TDestinationFolder> destination;
    const TFileJob job = [&](size_t i, bool) {
        const TExportSettings settings = callbacks.ReadSettings ? callbacks.ReadSettings() : TExportSettings{};
        // A folder that could not be opened is tried again for the next file.
        if (!destination || destination->Folder() != settings.Folder || destination->Descriptor() < 0)
            destination = std::make_unique<TDestinationFolder>(settings.Folder);
        return ExportFile(paths[i], settings, listed, *destination);
    };
    return RunPlan(paths, plan, 1, callbacks, TGroupCheck(), job);
}

TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks,
                                       const TExportRunOptions& options) {
    const TListedSources listed = TListedSources::Referring(paths);
    const TDestinationFolder destination(settings.Folder);
    const auto subfolderOf = [&](size_t i) { return options.Subfolder ? options.Subfolder(i) : std::string(); };
    const auto outputOf = [&](size_t i) {
        return BuildOutputPath(JoinFolder(settings.Folder, subfolderOf(i)), paths[i], settings.Type);
    };

    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    // Entries sharing an output path form one group, made in list order by one thread, so the
    // last of them is renamed into place last, exactly as in a sequential run.
    const TRunPlan plan = PlanRun(paths, listed, outputOf, options, jobs);

    if (callbacks.OutputShared) {
        uint32_t begin = 0;
        for (const uint32_t end : plan.GroupEnds) {
            if (end - begin > 1) {
                std::unordered_map<std::string, uint32_t> lastOf;
                for (uint32_t k = begin; k < end; ++k) {
                    const uint32_t i = plan.Entries[k];
                    const auto [slot, added] = lastOf.try_emplace(outputOf(i), i);
                    if (!added) {
                        callbacks.OutputShared(slot->second, i, slot->first);
                        slot->second = i;
                    }
                }
            }
            begin = end;
        }
    }

    TGroupCheck upToDate;
    if (options.Update) {
        upToDate = [&](const std::vector<uint32_t>& entries) {
            std::vector<std::string> outputs;
            for (const uint32_t i : entries) outputs.push_back(outputOf(i));
            return UpToDate(paths, entries, outputs, destination, options.Subfolder, settings.Type);
        };
    }
    const TFileJob job = [&](size_t i, bool current) {
        if (!current) return ExportFile(paths[i], settings, listed, destination, subfolderOf(i));
        TFileExportResult file;
        file.Skipped = true;
        file.OutputPath = outputOf(i);
        return file;
    };

    const size_t threadCount = std::min<size_t>(jobs, plan.GroupEnds.size());
    // The decoding workers start while the threads prepare their first files.
    std::thread starter([threadCount] {
        if (threadCount > 0) StartConfinedDecoders(threadCount);
    });
    const TExportRunResult run = RunPlan(paths, plan, threadCount, callbacks, upToDate, job);
    starter.join();
    return run;
}

std::string FinalMessage(const TExportRunResult& result) {
    if (result.Cancelled) return std::string();
    return result.ErrorFlag ? kMessageErrors : kMessageDone;
}
