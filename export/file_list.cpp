// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file list's shared rules: exact duplicates, files, the files of one folder and of a drop.
#include "export/file_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_set>

std::string MakeAbsolute(const std::string& path, const std::string& workingFolder) {
    const std::string joined = !path.empty() && path[0] == '/' ? path : workingFolder + "/" + path;
    std::string result;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string part = joined.substr(start, end - start);
        if (!part.empty() && part != ".") result += "/" + part;
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

std::string WorkingFolder() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool IsListed(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

TPathKind KindOfPath(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return TPathKind::Missing;
    return S_ISDIR(info.st_mode) ? TPathKind::Folder : TPathKind::File;
}

bool IsFile(const std::string& path) { return KindOfPath(path) == TPathKind::File; }

std::vector<std::string> ListFolderFiles(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() == '/') base.pop_back();
    // The root "/" loses its only "/" above; it is still listed, and names join as "/name".
    const std::string listed = base.empty() && !folder.empty() ? "/" : base;

    std::vector<std::string> files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(listed.c_str()), closedir);
    if (!dir) return files;
    while (const dirent* entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string path = base + "/" + entry->d_name;
        if (path.find("~$") != std::string::npos) continue;
        // The entry's own type where the file system gives it; a link, or a type not given, is
        // looked at: a link to a folder is a folder here, a dangling link an entry that is not one.
        if (entry->d_type == DT_DIR) continue;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        }
        files.push_back(std::move(path));
    }
    return files;
}

bool IsDroppableName(const std::string& path) {
    if (path.find("~$") != std::string::npos) return false;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::vector<std::string> DroppedFilesToAdd(const std::vector<std::string>& dropped,
                                           const std::vector<std::string>& listed,
                                           const std::function<bool(const std::string&)>& isFile) {
    std::vector<std::string> added;
    for (const std::string& path : dropped) {
        if (!IsDroppableName(path) || !isFile(path)) continue;
        if (IsListed(listed, path) || IsListed(added, path)) continue;
        added.push_back(path);
    }
    return added;
}

size_t AddPathsToList(std::vector<std::string>& list, const std::vector<std::string>& paths) {
    // A set keeps a folder of many thousand files from costing a quadratic number of compares.
    std::unordered_set<std::string> listed(list.begin(), list.end());
    size_t added = 0;
    for (const std::string& path : paths) {
        if (!listed.insert(path).second) continue;
        list.push_back(path);
        ++added;
    }
    return added;
}

namespace {

// What one folder holds: its files' and its real subfolders' names, each sorted by bytes.
struct TFolderEntries {
    std::vector<std::string> Files;
    std::vector<std::string> Folders;
};

// Reads `folder` through a descriptor opened without following a link at its last step, so a
// folder swapped for a link while the walk goes on is not entered. 0 or the errno value.
int ReadFolderEntries(const std::string& folder, TFolderEntries& entries) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        close(fd);
        return error;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, closedir);
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // The entry's own type where the file system gives it; a link is looked through to see
        // whether it names a folder (then it is skipped, as ListFolderFiles does).
        bool isFolder = entry->d_type == DT_DIR;
        bool isLink = entry->d_type == DT_LNK;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat own {};
            if (fstatat(fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
                isFolder = S_ISDIR(own.st_mode);
                isLink = S_ISLNK(own.st_mode);
            }
        }
        if (isLink) {
            struct stat target {};
            if (fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode)) continue;
        }
        (isFolder ? entries.Folders : entries.Files).emplace_back(name);
        errno = 0;
    }
    if (errno != 0) return errno;
    std::sort(entries.Files.begin(), entries.Files.end());
    std::sort(entries.Folders.begin(), entries.Folders.end());
    return 0;
}

}  // namespace

void WalkFolderTree(const std::string& folder, const std::function<void(std::string&& path)>& onFile,
                    const std::function<void(const std::string& folder, int error)>& onError) {
    std::string top = folder;
    if (top.size() > 1 && top.back() == '/') top.pop_back();
    // Folders still to read, the next one last; subfolders go on in reverse so the first is next.
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        TFolderEntries entries;
        if (const int error = ReadFolderEntries(current, entries); error != 0) {
            if (onError) onError(current, error);
            continue;
        }
        const std::string base = current == "/" ? std::string() : current;
        for (const std::string& name : entries.Files) {
            std::string path = base + "/" + name;
            if (path.find("~$") != std::string::npos) continue;
            onFile(std::move(path));
        }
        // Below a folder whose path holds "~$" every file would be left out anyway.
        for (auto it = entries.Folders.rbegin(); it != entries.Folders.rend(); ++it) {
            std::string path = base + "/" + *it;
            if (path.find("~$") == std::string::npos) pending.push_back(std::move(path));
        }
    }
}

std::vector<bool> FirstOccurrences(const std::vector<std::string>& list) {
    std::vector<uint32_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    // Equal paths end up side by side, the earliest first.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return list[a] < list[b]; });
    std::vector<bool> first(list.size(), true);
    for (size_t k = 1; k < order.size(); ++k) {
        if (list[order[k]] == list[order[k - 1]]) first[order[k]] = false;
    }
    return first;
}
