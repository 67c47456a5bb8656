// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Thumbnail cache names: GLib's file URI escaping, the MD5 file names and the size folders.
#include "thumbs/thumbnail_cache.h"

#include "tests/support/restore_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include <unistd.h>

namespace {

// One case of the parameterised URI test: `label` becomes the generated test's name, `path` is the
// raw file name and `uri` the form GLibFileUri must return.
struct UriCase {
    const char* label;
    std::string path;
    std::string uri;
};
// gtest prints a failing parameter through PrintTo; printing only the label keeps raw control
// bytes and non-UTF-8 bytes out of the report.
void PrintTo(const UriCase& c, std::ostream* os) { *os << c.label; }

class GLibUriTest : public ::testing::TestWithParam<UriCase> {};

// The expected URIs are those GLib's own `gio info` reports for the same names.
TEST_P(GLibUriTest, EscapesLikeGLib) { EXPECT_EQ(GLibFileUri(GetParam().path), GetParam().uri); }

// The name generator uses each label as the test's suffix, so labels must be unique identifiers.
// The cases pin the escaping: space, ';', '[', ']', '#', '%', '?', braces, '^', '`', '|', '<',
// '>', '"', '\\' and control bytes are percent-encoded, while '/', '~', '!', '$', '&', quote,
// parentheses, '*', '+', ',', '=' and '@' stay. Bytes above 0x7F are escaped one at a time,
// whether or not they form valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, GLibUriTest,
    ::testing::Values(
        UriCase{"Plain", "/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        UriCase{"Space", "/tmp/a b.png", "file:///tmp/a%20b.png"},
        UriCase{"SemicolonAndBrackets", "/tmp/semi;colon[1].png", "file:///tmp/semi%3Bcolon%5B1%5D.png"},
        UriCase{
            "EveryPunctuationAndNonUtf8", "/tmp/gtest/semi;colon[1] x#%?\xc3\xa9\xe9{}^`|<>\"\\~!$&'()*+,=@.png",
            "file:///tmp/gtest/semi%3Bcolon%5B1%5D%20x%23%25%3F%C3%A9%E9%7B%7D%5E%60%7C%3C%3E%22%5C~!$&'()*+,=@.png"},
        UriCase{"ControlBytes", "/x/tab\there\x7f", "file:///x/tab%09here%7F"}),
    [](const ::testing::TestParamInfo<UriCase>& info) { return std::string(info.param.label); });

// Candidates run from the smallest size folder whose edge covers the request up to the largest. A
// request of 100 or 128 starts at normal, 129 starts at large, and 256 also starts at large, which
// leaves three folders.
TEST(ThumbnailCache, CandidatesAreMd5NamesFromTheSmallestLargeEnoughSize) {
    TEnvironmentGuard environment;
    environment.Set("XDG_CACHE_HOME", "/cache-root");
    // The MD5 of this URI is the freedesktop cache's own worked example.
    const std::string name = "c6ee772d9e49320e97ec29a7eb5b1697.png";
    EXPECT_EQ(ThumbnailCacheCandidates("file:///home/jens/photos/me.png", 100),
              (std::vector<std::string>{"/cache-root/thumbnails/normal/" + name, "/cache-root/thumbnails/large/" + name,
                                        "/cache-root/thumbnails/x-large/" + name,
                                        "/cache-root/thumbnails/xx-large/" + name}));
    EXPECT_EQ(ThumbnailCacheCandidates("file:///home/jens/photos/me.png", 128).front(),
              "/cache-root/thumbnails/normal/" + name);
    EXPECT_EQ(ThumbnailCacheCandidates("file:///home/jens/photos/me.png", 129).front(),
              "/cache-root/thumbnails/large/" + name);
    EXPECT_EQ(ThumbnailCacheCandidates("file:///home/jens/photos/me.png", 256).size(), 3u);
    // The escaped name, not the raw one, is hashed.
    EXPECT_EQ(ThumbnailCacheCandidates("file:///tmp/semi%3Bcolon%5B1%5D.png", 52).front(),
              "/cache-root/thumbnails/normal/98be566bb2f89030d02e8adfb7e985e8.png");
}

// A relative XDG_CACHE_HOME is treated like an unset one, so both fall back to $HOME/.cache; only
// an absolute value replaces it.
TEST(ThumbnailCache, CacheFolderFallsBackToHome) {
    TEnvironmentGuard environment;
    environment.Set("HOME", "/home/someone");
    environment.Set("XDG_CACHE_HOME", "relative/not/allowed");
    EXPECT_EQ(ThumbnailCacheDir(), "/home/someone/.cache/thumbnails");
    environment.Unset("XDG_CACHE_HOME");
    EXPECT_EQ(ThumbnailCacheDir(), "/home/someone/.cache/thumbnails");
    environment.Set("XDG_CACHE_HOME", "/elsewhere");
    EXPECT_EQ(ThumbnailCacheDir(), "/elsewhere/thumbnails");
}

TEST(ThumbnailCache, PathsAreMadeAbsoluteAndCanonical) {
    // Single dots and doubled slashes vanish and each '..' removes one segment, so /a/./b/../c//d
    // becomes /a/c/d. A '..' at the root stays at the root.
    EXPECT_EQ(AbsoluteFilePath("/a/./b/../c//d"), "/a/c/d");
    EXPECT_EQ(AbsoluteFilePath("/../x"), "/x");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // When the working directory is the root, joining "/" and "/pic.png" would give a double
    // slash, so the expected prefix becomes empty.
    EXPECT_EQ(AbsoluteFilePath("pic.png"), (here == "/" ? "" : here) + "/pic.png");
    EXPECT_EQ(AbsoluteFilePath("./sub/../pic.png"), (here == "/" ? "" : here) + "/pic.png");
}

}  // namespace
