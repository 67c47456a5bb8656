// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file list's rules shared by the window and the command-line exporter: exact-comparison
// duplicates, what counts as a file, the files a folder adds and the files a drop adds. Paths are
// bytes throughout.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// `path` made absolute against `workingFolder` without resolving links: only empty and "."
// components go, since dropping ".." beside a link would change which file is meant.
std::string MakeAbsolute(const std::string& path, const std::string& workingFolder);
// The process's working folder; "/" when it cannot be told.
std::string WorkingFolder();

// True when some entry equals `path` byte for byte (no case folding, no normalisation).
bool IsListed(const std::vector<std::string>& list, const std::string& path);

// What `path` names, links followed, found with one look at the file system: nothing (the
// empty path included), a directory, or some other entry, which counts as a file.
enum class TPathKind { Missing, File, Folder };
TPathKind KindOfPath(const std::string& path);

// True when `path` names an existing entry that is not a directory (links followed).
bool IsFile(const std::string& path);

// The files directly in `folder` as "Add folder" takes them: one trailing "/" removed from the
// folder, each name joined with "/", in the order the file system lists them (its own listing,
// so names that are not valid UTF-8 are kept), hidden files included, directories and their
// contents left out, and every path containing "~$" skipped. Empty when the folder cannot be read.
std::vector<std::string> ListFolderFiles(const std::string& folder);

// True when a dropped path's name is one a drop lists: no "~$" anywhere in the path (an office
// program's lock file, or a folder of them), and an extension, that is a "." in the name after
// the last "/". Looks at the text only.
bool IsDroppableName(const std::string& path);

// The dropped paths a drop adds to `listed`, in drop order: each with a droppable name
// (IsDroppableName) that `isFile` accepts (IsFile: an existing entry that is not a directory) and
// that is neither listed nor dropped earlier. `isFile` is asked only for droppable names.
std::vector<std::string> DroppedFilesToAdd(const std::vector<std::string>& dropped,
                                           const std::vector<std::string>& listed,
                                           const std::function<bool(const std::string&)>& isFile = IsFile);

// Appends each path not yet listed, in order; returns how many were added.
size_t AddPathsToList(std::vector<std::string>& list, const std::vector<std::string>& paths);

// The files of `folder` and of every folder below it, each folder taken by ListFolderFiles's
// rules (hidden files in, paths containing "~$" out), in a stable order: a folder's own files
// sorted by name bytes, then each of its subfolders the same way, sorted by name bytes. Links to
// folders are neither listed nor entered, so a loop of links cannot trap the walk and every file
// is reached by one path only. Each file goes to `onFile` as it is found; a folder that cannot be
// read goes to `onError` with the errno value, and the walk goes on with the rest.
void WalkFolderTree(const std::string& folder, const std::function<void(std::string&& path)>& onFile,
                    const std::function<void(const std::string& folder, int error)>& onError);

// For each entry of `list`, true when no earlier entry equals it byte for byte. Sorting indices
// keeps this at four bytes an entry beside the list, for lists of any length.
std::vector<bool> FirstOccurrences(const std::vector<std::string>& list);
