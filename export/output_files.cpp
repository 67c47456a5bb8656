// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Output paths, the destination folder and its subfolders, the listed sources, and new outputs put
// in place only when complete.
#include "export/output_files.h"

#include "imageio/image_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::string BuildOutputPath(const std::string& folder, const std::string& source, const std::string& type) {
    std::string name = source.substr(source.find_last_of('/') + 1);  // npos + 1 == 0
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + type;
}

bool IsExistingDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string SystemMessage(int error) { return std::strerror(error); }

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string OutputName(const std::string& source, const std::string& type) {
    return BuildOutputPath(std::string(), source, type).substr(1);
}

std::string JoinFolder(const std::string& folder, const std::string& subfolder) {
    if (subfolder.empty()) return folder;
    return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + subfolder;
}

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
    if (folderDescriptor < 0 || fstatat(folderDescriptor, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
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

}  // namespace

TOwnedDescriptor::~TOwnedDescriptor() {
    if (fd_ >= 0) close(fd_);
}

void TOwnedDescriptor::Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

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

TPendingOutput::TPendingOutput(int folder, const std::string& name, const std::string& outputPath)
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

TPendingOutput::~TPendingOutput() {
    if (fd_ >= 0) close(fd_);
    if (!hidden_.empty() && !committed_) unlinkat(folder_, hidden_.c_str(), 0);
}

bool TPendingOutput::Commit() {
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
    struct stat mine {
    }, now{};
    if (fstat(fd_, &mine) != 0 || fstatat(folder_, hidden_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(mine, now)) {
        error_ = "the temporary file " + FolderText() + hidden_ + " was replaced while it was written";
        hidden_.clear();  // not ours to remove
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

std::string TPendingOutput::Extension() const {
    const size_t dot = name_.find_last_of('.');
    return dot == std::string::npos ? std::string() : name_.substr(dot);
}

bool TPendingOutput::ReachableThroughProc() const {
    struct stat byDescriptor {
    }, byName{};
    return fstat(fd_, &byDescriptor) == 0 && stat(ProcPath().c_str(), &byName) == 0 && SameFile(byDescriptor, byName);
}

void TPendingOutput::CreateHidden() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = RandomHiddenName(Extension());
        if (candidate.empty()) {
            error_ = "cannot make a temporary name: " + SystemMessage(errno);
            return;
        }
        const int fd =
            openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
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

bool TPendingOutput::LinkHidden(const std::string& self) {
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

std::string SaveAsNewOutput(TImageIO& io, const TIOFileFormatInfo& format, int folder, const std::string& name,
                            const std::string& outputPath) {
    TPendingOutput output(folder, name, outputPath);
    if (output.Descriptor() < 0) return output.Error();
    io.SaveToDescriptor(output.Descriptor(), outputPath, format);
    // A short write, a failed close or an empty buffer leave the flag set, with the reason.
    if (io.AbortRequested != 0) {
        const std::string reason = io.SaveFailure().Text();
        return reason.empty() ? "the image could not be written completely" : reason;
    }
    return output.Commit() ? std::string() : output.Error();
}
