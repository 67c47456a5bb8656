// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Where a run's outputs go: their paths, the destination folder opened once, the listed sources no
// output may replace, the folders below the destination, and each new output, which takes its
// name only once it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TImageIO;
struct TIOFileFormatInfo;

// The output path of `source`: `folder`, one "/" unless it already ends with one, and the
// source's name (after its last "/") with the extension from its last "." replaced by `type`.
// photo.jpeg -> photo.png, archive.tar.gz -> archive.tar.png, README -> README.png,
// .profile -> .png. Paths are bytes; nothing is resolved.
std::string BuildOutputPath(const std::string& folder, const std::string& source, const std::string& type);

// True when `path` names an existing directory (links followed).
bool IsExistingDirectory(const std::string& path);

// The output folder of an entry below the destination: `folder`, then `subfolder` (names
// joined by "/", "" for the destination itself). "" and "/" both stand for the root.
std::string JoinFolder(const std::string& folder, const std::string& subfolder);

// The destination folder, opened once as a descriptor. Every output of a run is created, put in
// place and checked through it, so a folder replaced (by a link to another, say) while the run
// goes on changes nothing: the outputs keep going to the folder opened here. Links on the way
// to the folder are followed once, when it is opened.
class TDestinationFolder {
public:
    // Opens `folder` (the empty text is "/", as in BuildOutputPath); on failure Descriptor() is
    // -1 and Error() says why.
    explicit TDestinationFolder(const std::string& folder);
    ~TDestinationFolder();
    TDestinationFolder(const TDestinationFolder&) = delete;
    TDestinationFolder& operator=(const TDestinationFolder&) = delete;

    const std::string& Folder() const { return folder_; }  // the text it was opened by
    int Descriptor() const { return fd_; }
    const std::string& Error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
    int fd_ = -1;
};

// The listed source files by identity (device and inode, through links and of the link itself)
// and by exact path, so that no output ever replaces one of them.
class TListedSources {
public:
    TListedSources() = default;
    // Keeps a copy of `paths`.
    explicit TListedSources(const std::vector<std::string>& paths);
    // Refers to `paths`, which must outlive it and stay unchanged: a run over a long list keeps
    // a few integers an entry here instead of a second copy of every path.
    static TListedSources Referring(const std::vector<std::string>& paths);
    // True when `outputPath` is a listed path or the entry `name` in `folder` (the output's
    // name in its destination, not followed if a link) is one of the sources.
    bool Contains(const TDestinationFolder& folder, const std::string& name, const std::string& outputPath) const;
    // The same with the output's folder given by an open descriptor (-1: by path alone).
    bool Contains(int folderDescriptor, const std::string& name, const std::string& outputPath) const;
    // The size of path `index` as the listing found it (links followed): its bytes when it was a
    // regular file, else 0.
    int64_t FileBytes(size_t index) const { return index < bytes_.size() ? bytes_[index] : 0; }

private:
    struct Identity {
        uint64_t Device;
        uint64_t Inode;
        bool operator<(const Identity& other) const {
            return Device != other.Device ? Device < other.Device : Inode < other.Inode;
        }
    };
    void Index();

    std::shared_ptr<const std::vector<std::string>> owned_;  // the copy, when one was made
    const std::vector<std::string>* paths_ = nullptr;        // owned_ or the caller's
    std::vector<uint32_t> sorted_;                           // indices into *paths_, by path
    std::vector<Identity> identities_;                       // sorted
    std::vector<int64_t> bytes_;                             // by path index
};

// The output's name inside its folder.
std::string OutputName(const std::string& source, const std::string& type);

// The text of a system error number.
std::string SystemMessage(int error);

// A descriptor closed when it goes.
class TOwnedDescriptor {
public:
    explicit TOwnedDescriptor(int fd = -1) : fd_(fd) {}
    ~TOwnedDescriptor();
    TOwnedDescriptor(const TOwnedDescriptor&) = delete;
    TOwnedDescriptor& operator=(const TOwnedDescriptor&) = delete;
    void Reset(int fd);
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
int OpenSubfolder(int base, const std::string& subfolder, bool create, std::string& reached);

// A new output in the destination folder that takes its name only when Commit() is called.
// Normally an unnamed file: until it is linked in, the kernel drops it with its descriptor,
// however the process ends, so a save that fails or is killed leaves nothing. Where the file
// system cannot make one, or /proc is missing so it could never be linked, a hidden file
// created exclusively under a random name serves instead, removed by the destructor unless
// committed.
class TPendingOutput {
public:
    // Creates the file; on failure Descriptor() is -1 and Error() says why.
    TPendingOutput(int folder, const std::string& name, const std::string& outputPath);
    ~TPendingOutput();
    TPendingOutput(const TPendingOutput&) = delete;
    TPendingOutput& operator=(const TPendingOutput&) = delete;

    int Descriptor() const { return fd_; }
    const std::string& Error() const { return error_; }

    // Puts the finished file at the output name; false with Error() set when it cannot.
    bool Commit();

private:
    std::string ProcPath() const { return "/proc/self/fd/" + std::to_string(fd_); }
    // The folder part of the output path, for messages.
    std::string FolderText() const { return outputPath_.substr(0, outputPath_.find_last_of('/') + 1); }
    // Hidden names keep the output's extension, so a file left by a killed run shows what it is.
    std::string Extension() const;
    // Linking goes through the file's /proc name; without /proc the file could never be kept.
    bool ReachableThroughProc() const;
    void CreateHidden();
    // Gives the unnamed file a hidden name, to be renamed onto the output.
    bool LinkHidden(const std::string& self);

    int folder_;
    std::string name_;
    std::string outputPath_;
    std::string hidden_;  // the file's hidden name, when it has one
    std::string error_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes the picture of `io` as `format` into a new file that takes the name `name` in the
// folder open as `folder` only once it is complete (TPendingOutput); `outputPath` names it in
// messages. Empty when written, else why not; a failed save leaves nothing behind and an
// existing file of that name as it was. Throws what the writer throws.
std::string SaveAsNewOutput(TImageIO& io, const TIOFileFormatInfo& format, int folder, const std::string& name,
                            const std::string& outputPath);
