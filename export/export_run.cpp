// The export run: output path, size text, percentage, the destination folder, one file's export
// through a new file put in place when complete, and the sequential and parallel runs over a list.
#include "export/export_run.h"

#include "imageio/image_io.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/file_thumb.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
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

TListedSources::TListedSources(const std::vector<std::string>& paths) : paths_(paths) {
    std::sort(paths_.begin(), paths_.end());
    for (const std::string& path : paths) {
        struct stat info {};
        // The file behind a link and the link itself: replacing either would change a source.
        if (stat(path.c_str(), &info) == 0) {
            identities_.push_back({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
        }
        if (lstat(path.c_str(), &info) == 0) {
            identities_.push_back({static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)});
        }
    }
    std::sort(identities_.begin(), identities_.end());
}

bool TListedSources::Contains(const TDestinationFolder& folder, const std::string& name,
                              const std::string& outputPath) const {
    if (std::binary_search(paths_.begin(), paths_.end(), outputPath)) return true;
    // The output name itself is replaced, never followed, so its own identity is what counts;
    // the folder is the one opened, so another spelling of a source's folder is caught.
    struct stat info {};
    if (folder.Descriptor() < 0 || fstatat(folder.Descriptor(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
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

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A new output in the destination folder that takes its name only when Commit() is called.
// Normally an unnamed file: until it is linked in, the kernel drops it with its descriptor,
// however the process ends, so a save that fails or is killed leaves nothing. Where the file
// system cannot make one, or /proc is missing so it could never be linked, a hidden file
// created exclusively under a random name serves instead, removed by the destructor unless
// committed.
class TPendingOutput {
public:
    // Creates the file; on failure Descriptor() is -1 and Error() says why.
    TPendingOutput(const TDestinationFolder& destination, const std::string& name, const std::string& outputPath)
        : folder_(destination.Descriptor()), name_(name), outputPath_(outputPath) {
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

}  // namespace

TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed, const TDestinationFolder& destination) {
    TFileExportResult result;
    try {
        // The component, its buffer and I/O object die with this frame, also on an exception.
        TImageView view;
        const int size = ParseSizeText(settings.SizeText);
        ThumbnailToImage(source, size, view);

        const std::string name = OutputName(source, settings.Type);
        result.OutputPath = BuildOutputPath(destination.Folder(), source, settings.Type);
        if (listed.Contains(destination, name, result.OutputPath)) {
            result.Reason = "the output " + result.OutputPath + " would replace a listed file";
            return result;
        }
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

        TPendingOutput output(destination, name, result.OutputPath);
        if (output.Descriptor() < 0) {
            result.Reason = output.Error();
            return result;
        }
        io->SaveToDescriptor(output.Descriptor(), result.OutputPath);
        // A short write, a failed close, an unknown type or an empty buffer leave the flag set.
        if (io->AbortRequested != 0) {
            result.Reason = "the image could not be written completely (disk full, write error or unknown type)";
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
    if (file.Written) {
        ++run.Written;
        return;
    }
    ++run.Failed;
    run.ErrorFlag = true;
    if (callbacks.FileFailed) callbacks.FileFailed(index, path, file);
}

}  // namespace

TExportRunResult RunExportList(const std::vector<std::string>& paths, const TExportCallbacks& callbacks) {
    TExportRunResult run;
    const TListedSources listed(paths);
    // The settings may name another folder for any file; the one opened is kept while they do not.
    std::unique_ptr<TDestinationFolder> destination;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (callbacks.Cancelled && callbacks.Cancelled()) {
            run.Cancelled = true;
            break;
        }
        if (callbacks.FileStarted) callbacks.FileStarted(i, paths[i]);
        TFileExportResult file;
        try {
            const TExportSettings settings = callbacks.ReadSettings ? callbacks.ReadSettings() : TExportSettings{};
            // A folder that could not be opened is tried again for the next file.
            if (!destination || destination->Folder() != settings.Folder || destination->Descriptor() < 0)
                destination = std::make_unique<TDestinationFolder>(settings.Folder);
            file = ExportFile(paths[i], settings, listed, *destination);
        } catch (const std::exception& error) {
            file.Reason = error.what();
        }
        CountFile(run, i, paths[i], file, callbacks);
        if (callbacks.FileFinished) callbacks.FileFinished(i, ExportPercent(i, paths.size()));
    }
    return run;
}

TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks) {
    TExportRunResult run;
    const TListedSources listed(paths);
    const TDestinationFolder destination(settings.Folder);

    // Entries sharing an output path form one group, made in list order by one thread, so the
    // last of them is renamed into place last, exactly as in a sequential run. Names are grouped
    // regardless of ASCII case: on a case-insensitive file system (a FAT stick) "A.png" and
    // "a.png" are one file, and elsewhere grouping them only costs a little parallelism.
    std::vector<std::vector<size_t>> groups;
    std::unordered_map<std::string, size_t> groupOfOutput;
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string key = BuildOutputPath(settings.Folder, paths[i], settings.Type);
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        const auto [slot, added] = groupOfOutput.try_emplace(std::move(key), groups.size());
        if (added) groups.emplace_back();
        groups[slot->second].push_back(i);
    }

    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    const size_t threadCount = std::min<size_t>(jobs, groups.size());
    if (threadCount > 1) {
        // Largest inputs first: a big photo taken last would keep one thread busy long after
        // the others ran out of files. The file size is a fair guess at the decoding time.
        std::vector<std::pair<int64_t, size_t>> order;   // bytes, group
        for (size_t g = 0; g < groups.size(); ++g) {
            int64_t bytes = 0;
            for (size_t i : groups[g]) {
                struct stat info {};
                if (stat(paths[i].c_str(), &info) == 0 && S_ISREG(info.st_mode)) bytes += info.st_size;
            }
            order.emplace_back(bytes, g);
        }
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::vector<size_t>> sorted;
        sorted.reserve(groups.size());
        for (const auto& entry : order) sorted.push_back(std::move(groups[entry.second]));
        groups = std::move(sorted);
    }

    std::mutex lock;   // guards run, finished and every callback
    size_t finished = 0;
    std::atomic<size_t> nextGroup{0};
    std::atomic<bool> stop{false};

    auto work = [&] {
        for (size_t g = nextGroup++; g < groups.size() && !stop; g = nextGroup++) {
            for (size_t i : groups[g]) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (stop || (callbacks.Cancelled && callbacks.Cancelled())) {
                        stop = true;
                        run.Cancelled = true;
                        return;
                    }
                    if (callbacks.FileStarted) callbacks.FileStarted(i, paths[i]);
                }
                const TFileExportResult file = ExportFile(paths[i], settings, listed, destination);
                std::lock_guard<std::mutex> guard(lock);
                CountFile(run, i, paths[i], file, callbacks);
                if (callbacks.FileFinished) callbacks.FileFinished(finished, ExportPercent(finished, paths.size()));
                ++finished;
            }
        }
    };

    // The decoding workers start while the threads prepare their first files.
    std::thread starter([threadCount] { StartConfinedDecoders(threadCount); });
    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t) threads.emplace_back(work);
    work();   // the calling thread is one of the workers
    for (std::thread& thread : threads) thread.join();
    starter.join();
    return run;
}

std::string FinalMessage(const TExportRunResult& result) {
    if (result.Cancelled) return std::string();
    return result.ErrorFlag ? kMessageErrors : kMessageDone;
}
