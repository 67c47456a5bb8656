// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file list's rules: exact duplicates, the files a folder adds and the files a drop adds.
#include "export/file_list.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <set>

namespace {

// Sorts a copy, for comparisons where the file system's listing order is not fixed.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Paths are compared as exact strings, with no case folding and no normalising, so
// "/a/./photo.jpg" counts as new. The second "/a/Photo.jpg" matches the one added earlier in the
// same call. The count is therefore 2, and new paths are appended in the order given.
TEST(FileListTest, DuplicatesAreExactMatchesOnly) {
    std::vector<std::string> list{"/a/photo.jpg"};
    EXPECT_EQ(AddPathsToList(list, {"/a/photo.jpg", "/a/Photo.jpg", "/a/./photo.jpg", "/a/Photo.jpg"}), 2u);
    EXPECT_EQ(list, (std::vector<std::string>{"/a/photo.jpg", "/a/Photo.jpg", "/a/./photo.jpg"}));
    EXPECT_TRUE(IsListed(list, "/a/Photo.jpg"));
    EXPECT_FALSE(IsListed(list, "/a/PHOTO.jpg"));
}

// Listing is not recursive, so "sub/inner.txt" is absent.
TEST(FileListTest, FolderGivesItsOwnFilesOnly) {
    TTempDir dir;
    WriteBytes(dir / "visible.txt", "v");
    WriteBytes(dir / ".hidden", "h");
    WriteBytes(dir / "~$report.docx", "lock");
    WriteBytes(dir / "not-utf8-\xff\xfe.bin", "x");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    WriteBytes(dir / "sub/inner.txt", "i");
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link-to-sub").c_str()), 0);
    ASSERT_EQ(symlink((dir / "visible.txt").c_str(), (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

    // Hidden names, names that are not UTF-8, links to files and dangling links are kept. Folders,
    // links to folders and names containing "~$" are left out.
    const std::vector<std::string> expected = Sorted(
        {dir / "visible.txt", dir / ".hidden", dir / "not-utf8-\xff\xfe.bin", dir / "link-to-file", dir / "dangling"});
    EXPECT_EQ(Sorted(ListFolderFiles(dir.Path())), expected);
    // One trailing "/" is dropped before names are joined.
    EXPECT_EQ(Sorted(ListFolderFiles(dir.Path() + "/")), expected);
}

// The "~$" test looks at the whole path, so a plain file inside such a folder is skipped too.
TEST(FileListTest, TildeDollarAnywhereInThePathSkipsTheFile) {
    TTempDir dir;
    const std::string folder = dir / "~$folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteBytes(folder + "/plain.txt", "p");
    EXPECT_TRUE(ListFolderFiles(folder).empty());
}

TEST(FileListTest, EmptyMissingAndFolderOnlyFoldersGiveNothing) {
    TTempDir dir;
    EXPECT_TRUE(ListFolderFiles(dir.Path()).empty());
    ASSERT_EQ(mkdir((dir / "only").c_str(), 0755), 0);
    EXPECT_TRUE(ListFolderFiles(dir.Path()).empty());
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ListFolderFiles(dir / "missing").empty());
}

// The expected list is built from "/" itself. It takes names without "~$" that do not stat as
// folders, following links as ListFolderFiles does. Joining with "/" + name checks that no double
// slash appears.
TEST(FileListTest, RootJoinsNamesWithOneSlash) {
    std::vector<std::string> expected;
    for (const std::string& name : FolderNames("/")) {
        struct stat info {};
        if (name.find("~$") == std::string::npos && !(stat(("/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode)))
            expected.push_back("/" + name);
    }
    // If "/" held no plain files, empty would equal empty and the test would prove nothing.
    if (expected.empty()) GTEST_SKIP() << "no files directly in /";
    EXPECT_EQ(Sorted(ListFolderFiles("/")), expected);
}

TEST(FileListTest, IsFileRejectsFoldersAndMissingPaths) {
    TTempDir dir;
    WriteBytes(dir / "f", "");
    EXPECT_TRUE(IsFile(dir / "f"));
    EXPECT_FALSE(IsFile(dir.Path()));
    EXPECT_FALSE(IsFile(dir / "missing"));
    // An empty path counts as not a file.
    EXPECT_FALSE(IsFile(""));
}

TEST(FileListTest, KindOfPathFollowsLinks) {
    TTempDir dir;
    WriteBytes(dir / "f", "");
    ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink((dir / "f").c_str(), (dir / "link-to-file").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    EXPECT_EQ(KindOfPath(dir / "f"), TPathKind::File);
    EXPECT_EQ(KindOfPath(dir / "link-to-file"), TPathKind::File);
    EXPECT_EQ(KindOfPath(dir.Path()), TPathKind::Folder);
    EXPECT_EQ(KindOfPath(dir / "link-to-folder"), TPathKind::Folder);
    // A link whose target is gone is reported as Missing, not as a file.
    EXPECT_EQ(KindOfPath(dir / "dangling"), TPathKind::Missing);
    EXPECT_EQ(KindOfPath(dir / "missing"), TPathKind::Missing);
    EXPECT_EQ(KindOfPath(""), TPathKind::Missing);
}

// The expected order lists a folder's files before its subfolders, each group sorted by bytes, so
// "B.txt" precedes "top.txt" and ".hidden" precedes "top-link". Hidden folders such as "b/.git"
// are entered. Anything with "~$" is skipped, and the link "b/loop" is neither entered nor listed.
TEST(FileListTest, WalkTakesEveryFolderInAStableOrderWithoutFollowingLinks) {
    TTempDir dir;
    // Made out of order, so the file system's own listing order cannot pass for sorted.
    for (const char* folder : {"b", "a", "a/z", "a/y", "~$tmp", "b/.git"})
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
    for (const char* file : {"b/2.txt", "b/1.txt", "top.txt", "a/z/deep.txt", "a/y/deep.txt", "a/.hidden", "a/x~$.txt",
                             "~$tmp/inside.txt", "b/.git/config", "B.txt"})
        WriteBytes(dir / file, "f");
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "b/loop").c_str()), 0);            // a folder: not entered
    ASSERT_EQ(symlink((dir / "top.txt").c_str(), (dir / "a/top-link").c_str()), 0);  // a file: listed

    // With or without a trailing slash, the joined paths must come out identical.
    for (const std::string& given : {dir.Path(), dir.Path() + "/"}) {
        std::vector<std::string> files;
        WalkFolderTree(
            given, [&](std::string&& path) { files.push_back(std::move(path)); },
            [](const std::string& folder, int error) { ADD_FAILURE() << folder << ": " << error; });
        std::vector<std::string> expected;
        for (const char* file : {"B.txt", "top.txt", "a/.hidden", "a/top-link", "a/y/deep.txt", "a/z/deep.txt",
                                 "b/1.txt", "b/2.txt", "b/.git/config"})
            expected.push_back(dir / file);
        EXPECT_EQ(files, expected);
    }
}

TEST(FileListTest, WalkNamesAFolderItCannotReadAndGoesOn) {
    TTempDir dir;
    WriteBytes(dir / "kept.txt", "k");
    std::vector<std::string> files;
    std::vector<std::pair<std::string, int>> errors;
    const auto walk = [&](const std::string& folder) {
        files.clear();
        errors.clear();
        WalkFolderTree(
            folder, [&](std::string&& path) { files.push_back(std::move(path)); },
            [&](const std::string& where, int error) { errors.emplace_back(where, error); });
    };
    // A missing start folder is reported once with ENOENT and yields no files.
    walk(dir / "missing");
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{dir / "missing", ENOENT}}));
    // A link given as the folder itself is not entered either.
    ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "self").c_str()), 0);
    walk(dir / "self");
    EXPECT_TRUE(files.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, dir / "self");
    // A link given as the start folder is reported with ENOTDIR rather than followed.
    EXPECT_EQ(errors[0].second, ENOTDIR);
}

// One dropped path: whether it names a file (the test's stand-in for the file system) and
// whether the drop lists it.
struct DropCase {
    const char* path;
    bool isFile;
    bool listed;
};

// Lets gtest print a failing case by its path and file state instead of raw struct bytes.
void PrintTo(const DropCase& c, std::ostream* out) { *out << c.path << (c.isFile ? " (a file)" : " (no file)"); }

class DropFilterTest : public ::testing::TestWithParam<DropCase> {};

// A name can be dropped when its last component holds a dot, even a leading or trailing one, and
// no "~$" occurs anywhere. A dot only in a folder part, as in "/in.d/README", does not count.
TEST_P(DropFilterTest, ListsFilesWithAnExtensionAndNoTildeDollar) {
    const DropCase& c = GetParam();
    std::vector<std::string> asked;
    const auto isFile = [&](const std::string& path) {
        asked.push_back(path);
        return c.isFile;
    };
    const std::vector<std::string> added = DroppedFilesToAdd({c.path}, {}, isFile);
    EXPECT_EQ(added, c.listed ? std::vector<std::string>{c.path} : std::vector<std::string>{});
    // For file cases this means the name is droppable exactly when the path is added. Both
    // non-file cases have droppable names and fail only on the file check.
    EXPECT_EQ(IsDroppableName(c.path), c.listed || !c.isFile);
    // The file system is asked only about names the drop could take.
    EXPECT_EQ(asked.size(), IsDroppableName(c.path) ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DropFilterTest,
    ::testing::Values(DropCase{"/in/photo.jpg", true, true}, DropCase{"/in/archive.tar.gz", true, true},
                      DropCase{"/in/.profile", true, true}, DropCase{"/in/trailing.", true, true},
                      DropCase{"relative.png", true, true}, DropCase{"/in/README", true, false},
                      DropCase{"/in.d/README", true, false}, DropCase{"/in/~$report.docx", true, false},
                      DropCase{"/a~$b/photo.jpg", true, false}, DropCase{"/in/photo~$.jpg", true, false},
                      DropCase{"/in/missing.jpg", false, false}, DropCase{"/in/folder.d", false, false}));

// Traced: "/a/3.jpg" is added. "/a/1.jpg" is already listed, and the repeated "/a/3.jpg" is
// skipped. "/a/2.JPG" and "/a/2.jpg" differ by case and both pass. "/a/4.jpg" is not a file. The
// result keeps the drop's order.
TEST(FileListTest, DropSkipsListedPathsAndRepeatsAndKeepsItsOrder) {
    const std::set<std::string> files{"/a/1.jpg", "/a/2.jpg", "/a/3.jpg", "/a/2.JPG"};
    const auto isFile = [&](const std::string& path) { return files.count(path) != 0; };
    EXPECT_EQ(DroppedFilesToAdd({"/a/3.jpg", "/a/1.jpg", "/a/3.jpg", "/a/2.JPG", "/a/2.jpg", "/a/4.jpg"}, {"/a/1.jpg"},
                                isFile),
              (std::vector<std::string>{"/a/3.jpg", "/a/2.JPG", "/a/2.jpg"}));
    EXPECT_TRUE(DroppedFilesToAdd({}, {"/a/1.jpg"}, isFile).empty());
}

// Without a checker, the real file system decides: a folder named like a file and a missing path
// are both dropped.
TEST(FileListTest, DropAsksTheFileSystemByDefault) {
    TTempDir dir;
    WriteBytes(dir / "photo.jpg", "p");
    ASSERT_EQ(mkdir((dir / "album.d").c_str(), 0755), 0);
    EXPECT_EQ(DroppedFilesToAdd({dir / "album.d", dir / "photo.jpg", dir / "gone.jpg"}, {}),
              (std::vector<std::string>{dir / "photo.jpg"}));
}

// One flag per entry, true only for the first of each exact string. "/A" and "/a" differ, as do
// "/b/" and "/b", and an empty list gives no flags.
TEST(FileListTest, FirstOccurrencesKeepsTheEarliestOfEqualPaths) {
    const std::vector<std::string> list{"/b", "/a", "/b", "/A", "/a", "/b/", "/a"};
    EXPECT_EQ(FirstOccurrences(list), (std::vector<bool>{true, true, false, true, false, true, false}));
    EXPECT_TRUE(FirstOccurrences({}).empty());
}

}  // namespace
