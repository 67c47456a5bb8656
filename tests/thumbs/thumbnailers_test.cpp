// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Installed thumbnailers: discovery, the choice by type, the command line, and confined runs of
// well-behaved and hostile thumbnailers written by the tests.
#include "test_support.h"
#include "tests/support/restore_guard.h"
#include "tests/support/process_markers.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/sandbox/process.h"
#include "thumbs/thumbnailers.h"

#include <QBuffer>
#include <QByteArray>

#include <atomic>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Passed as the background colour to every thumbnail call; with all three channels at 255, the
// blue-green-red order makes no difference.
const TIOColorBGR kWhite{255, 255, 255};

// lstat does not follow links, so a planted or dangling symlink counts as existing. The sweep test
// relies on this to check that links themselves are kept.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

using process_markers::Marker;
using process_markers::ProcessesWith;
using process_markers::SurvivorsOf;

// A small PNG in base64, for scripts that have no picture tools: 16 x 8, opaque red.
std::string RedPngBase64() {
    // Format_RGB32 has no alpha channel, so the picture is opaque. Base64 lets a script write it
    // with echo and `base64 -d` alone.
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

// Each test gets a fresh temporary tree: a data folder whose thumbnailers subfolder is searched
// first, a user data home and a files folder for inputs. The environment guard and the temporary
// directory live as long as the fixture.
class ThumbnailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        data_ = root_ + "/data";
        MakeDirs(data_ + "/thumbnailers");
        MakeDirs(root_ + "/home");
        MakeDirs(root_ + "/files");
        // The system folder stays for the MIME database; its thumbnailers take none of the types
        // the tests use.
        environment_.Set("XDG_DATA_DIRS", data_ + ":/usr/share");
        environment_.Set("XDG_DATA_HOME", root_ + "/home");
        // Skipping here also skips the test body; the environment changes made above are still
        // held by the guard.
        if (ConfinedDecoderSandbox() == "unavailable") GTEST_SKIP() << "no confined decoding worker could start";
    }
    // The time limit outlives a single test. Passing 0 must restore the 15000 ms default, because
    // DefaultLimitIsFifteenSeconds runs after tests that set 700 ms and 60000 ms.
    void TearDown() override { SetThumbnailerTimeLimitMs(0); }

    // A thumbnailer for `mimeTypes` running the shell script `body`; `$1` is the input, `$2`
    // the output, `$3` the size.
    void AddThumbnailer(const std::string& name, const std::string& body, const std::string& mimeTypes = "text/plain;",
                        const std::string& folder = {}) {
        // The script lives outside the thumbnailers folder and is named by absolute path in both
        // TryExec and Exec. Adding the same name again overwrites both files, which tests use to
        // swap a thumbnailer's behaviour between runs.
        const std::string script = root_ + "/" + name + ".sh";
        WriteFile(script, "#!/bin/sh\n" + body + "\n");
        // Mode 0755 makes the script executable, so TryExec finds it and it can run.
        chmod(script.c_str(), 0755);
        const std::string target = (folder.empty() ? data_ : folder) + "/thumbnailers";
        MakeDirs(target);
        // `%i %o %s` in Exec become $1, $2 and $3 in the script.
        WriteFile(target + "/" + name + ".thumbnailer", "[Thumbnailer Entry]\nTryExec=" + script + "\nExec=" + script +
                                                            " %i %o %s\nMimeType=" + mimeTypes + "\n");
    }

    // The default text contains "text marker", which scripts grep for to prove they were given the
    // real content. Writing the same name again overwrites the file.
    std::string WriteText(const std::string& name, const std::string& text = "pictolith text marker\n") {
        const std::string path = root_ + "/files/" + name;
        WriteFile(path, text);
        return path;
    }

    // Returns a shell fragment, not a file: it decodes the red PNG into the output path $2.
    std::string WriteRedPng() { return "echo '" + RedPngBase64() + "' | base64 -d > \"$2\""; }

    TEnvironmentGuard environment_;
    QTemporaryDir dir_;
    std::string root_, data_;
};

// Reads 24-bit rows three bytes per pixel; red must appear as 0, 0, 255, so the bitmap stores
// blue, green, red. A bitmap with no pixels counts as red.
bool IsRed(const TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x) {
            if (row[3 * x] != 0 || row[3 * x + 1] != 0 || row[3 * x + 2] != 255) return false;
        }
    }
    return true;
}

}  // namespace

TEST(ThumbnailerSandbox, HiddenBubblewrapMeansTheFallback) {
    // Set by tests/support/without-bubblewrap, which runs this suite with bwrap covered.
    if (!std::getenv("PICTOLITH_TEST_NO_BUBBLEWRAP")) GTEST_SKIP() << "bubblewrap is not hidden in this run";
    // With bubblewrap hidden, some other confinement must still be chosen rather than none at all.
    EXPECT_NE(ConfinedDecoderSandbox(), "bubblewrap");
    EXPECT_NE(ConfinedDecoderSandbox(), "unavailable");
}

TEST(ThumbnailerExec, FieldCodesAndQuotingBecomeArgumentsWithoutAShell) {
    struct Case {
        const char* exec;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"/usr/bin/t -s %s %u %o", {"/usr/bin/t", "-s", "128", "file:///in/input.mp4", "/out/t.png"}},
        {"t  %i   %o", {"t", "/in/input.mp4", "/out/t.png"}},
        {"t \"a b\" \"%i\" 100%% %x", {"t", "a b", "/in/input.mp4", "100%", ""}},
        {"t \"q\\\"uote \\$HOME \\\\\" $(id) ;rm", {"t", "q\"uote $HOME \\", "$(id)", ";rm"}},
        {"t --size=%s", {"t", "--size=128"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExpandThumbnailerExec(c.exec, "/in/input.mp4", "file:///in/input.mp4", "/out/t.png", 128), c.expected)
            << c.exec;
    }
    // An unclosed quote or a lone trailing % makes the whole line invalid: the result is empty,
    // not a partial argument list.
    EXPECT_TRUE(ExpandThumbnailerExec("t \"unclosed %i", "i", "u", "o", 1).empty());
    EXPECT_TRUE(ExpandThumbnailerExec("t %", "i", "u", "o", 1).empty());
}

// Expected order and filtering: XDG_DATA_HOME comes before XDG_DATA_DIRS, and the earlier data
// folder wins for a repeated file name, which hides the second "same". Entries are dropped for a
// TryExec program that is not there, for a missing Exec, for the wrong group and for a file
// without the .thumbnailer suffix.
TEST_F(ThumbnailerTest, DiscoveryHonoursFolderOrderTryExecAndRequiredKeys) {
    const std::string second = root_ + "/second";
    environment_.Set("XDG_DATA_DIRS", data_ + ":" + second);
    AddThumbnailer("same", "exit 0", "text/x-first;");
    AddThumbnailer("same", "exit 0", "text/x-second;", second);
    AddThumbnailer("later", "exit 0", "text/x-later;", second);
    AddThumbnailer("home", "exit 0", "text/x-home;", root_ + "/home");
    WriteFile(data_ + "/thumbnailers/missing.thumbnailer",
              "[Thumbnailer Entry]\nTryExec=/nonexistent/program\nExec=/bin/true %i %o\nMimeType=text/x-missing;\n");
    WriteFile(data_ + "/thumbnailers/noexec.thumbnailer", "[Thumbnailer Entry]\nMimeType=text/x-noexec;\n");
    WriteFile(data_ + "/thumbnailers/othergroup.thumbnailer",
              "[Desktop Entry]\nExec=/bin/true %i %o\nMimeType=text/x-other;\n");
    WriteFile(data_ + "/thumbnailers/notathumbnailer.txt",
              "[Thumbnailer Entry]\nExec=/bin/true %i %o\nMimeType=text/x-txt;\n");

    const std::vector<ThumbnailerEntry> entries = DiscoverThumbnailers();
    std::vector<std::string> types;
    // at(0) throws for an entry with no MIME types, which fails the test instead of reading out of
    // range.
    for (const ThumbnailerEntry& entry : entries) types.push_back(entry.mimeTypes.at(0));
    EXPECT_EQ(types, (std::vector<std::string>{"text/x-home", "text/x-first", "text/x-later"}));
}

TEST_F(ThumbnailerTest, ExactTypeWinsOverParentAndParentsAreTried) {
    AddThumbnailer("a-plain", "exit 0", "text/plain;");
    AddThumbnailer("b-csrc", "exit 0", "text/x-csrc;");
    AddThumbnailer("c-xml", "exit 0", "application/xml;");
    std::vector<ThumbnailerEntry> entries = DiscoverThumbnailers();
    // System folders may add thumbnailers of their own; rfind(root_, 0) is a prefix test that
    // keeps only this tree's three entries.
    std::erase_if(entries, [&](const ThumbnailerEntry& entry) { return entry.file.rfind(root_, 0) != 0; });
    ASSERT_EQ(entries.size(), 3u);
    // ChooseThumbnailer returns a pointer into `entries`, so the vector must not change between
    // the call and the comparison. The exact type text/x-csrc picks b even though its ancestor
    // text/plain is also registered.
    EXPECT_EQ(ChooseThumbnailer(entries, "text/x-csrc"), &entries[1]);
    EXPECT_EQ(ChooseThumbnailer(entries, "text/x-c++src"), &entries[1]) << "text/x-csrc is the nearest parent";
    EXPECT_EQ(ChooseThumbnailer(entries, "text/markdown"), &entries[0]) << "text/plain is its parent";
    EXPECT_EQ(ChooseThumbnailer(entries, "image/svg+xml"), &entries[2]) << "application/xml is its parent";
    EXPECT_EQ(ChooseThumbnailer(entries, "text/xml"), &entries[2]) << "an alias of application/xml";
    EXPECT_EQ(ChooseThumbnailer(entries, "video/mp4"), nullptr);
}

TEST_F(ThumbnailerTest, WorkingThumbnailerGivesItsPictureThroughTheDecoder) {
    // The script exits 3 unless the size is 100 and the input holds the marker, so a picture
    // proves that %s and %i were filled in correctly.
    AddThumbnailer("red", "[ \"$3\" = 100 ] && grep -q 'text marker' \"$1\" || exit 3\n" + WriteRedPng());
    const std::optional<TBitmap> picture = ThumbnailWithInstalledThumbnailer(WriteText("a.txt"), 100, kWhite);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Width(), 16);
    EXPECT_EQ(picture->Height(), 8);
    // 24 bits per pixel: the opaque PNG arrives without an alpha channel.
    EXPECT_EQ(picture->BitsPerPixel(), 24);
    EXPECT_TRUE(IsRed(*picture));
    // Scaled to fit when larger than asked.
    const std::optional<TBitmap> small = ThumbnailWithInstalledThumbnailer(WriteText("b.txt"), 4, kWhite);
    // The 4-pixel request passes 4 as $3, so the size check in the script fails and nothing comes
    // back.
    EXPECT_FALSE(small) << "the script only answers for size 100";
    // Re-adding "red" replaces the script with one that always writes the picture.
    AddThumbnailer("red", WriteRedPng());
    const std::optional<TBitmap> fitted = ThumbnailWithInstalledThumbnailer(WriteText("c.txt"), 4, kWhite);
    ASSERT_TRUE(fitted);
    // The 16 x 8 picture fitted into 4 keeps its 2:1 shape and becomes 4 x 2.
    EXPECT_EQ(fitted->Width(), 4);
    EXPECT_EQ(fitted->Height(), 2);
}

TEST_F(ThumbnailerTest, FailingThumbnailersGiveNothing) {
    struct Case {
        const char* what;
        std::string body;
    };
    // Each body must give nothing: no output file, text, a PNG signature followed by rubbish, a
    // JPEG, a valid picture followed by a non-zero exit, a valid picture followed by death from a
    // signal, and an output that is a symlink rather than a file.
    const Case cases[] = {
        {"exits 0 without output", "exit 0"},
        {"writes garbage", "echo 'not a picture at all' > \"$2\""},
        {"writes a PNG signature and garbage", "printf '\\211PNG\\r\\n\\032\\nrubbish' > \"$2\""},
        {"writes a JPEG, not a PNG",
         "echo '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0a' | base64 -d > \"$2\""},
        {"fails after writing a picture", WriteRedPng() + "\nexit 1"},
        {"crashes after writing a picture", WriteRedPng() + "\nkill -SEGV $$"},
        {"writes a link to a picture elsewhere", "ln -s /proc/self/exe \"$2\""},
    };
    // Every round overwrites the same "bad" thumbnailer and input, so only the body changes.
    for (const Case& c : cases) {
        AddThumbnailer("bad", c.body);
        EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(WriteText("x.txt"), 64, kWhite)) << c.what;
    }
    // A control case: the same name and input with a working body succeed, so the failures above
    // come from the bodies alone.
    AddThumbnailer("bad", WriteRedPng());
    EXPECT_TRUE(ThumbnailWithInstalledThumbnailer(WriteText("x.txt"), 64, kWhite)) << "the same set-up works";
}

TEST_F(ThumbnailerTest, HangingThumbnailerIsKilledWithItsChildrenWithinTheLimit) {
    // The marker serves as the sleep length and is unique to this test, so SurvivorsOf can find
    // those sleeps by their argument afterwards.
    const std::string marker = Marker("987654.");
    // The picture is already written before the script hangs, with one sleep in the background and
    // one in the foreground. The timeout must discard the picture and end both sleeps.
    AddThumbnailer("hang", WriteRedPng() + "\nsleep " + marker + " &\nsleep " + marker);
    SetThumbnailerTimeLimitMs(700);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(WriteText("h.txt"), 64, kWhite));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The run may not end before the 700 ms limit and must end well inside 5 s.
    EXPECT_GE(elapsed, std::chrono::milliseconds(700));
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    EXPECT_TRUE(SurvivorsOf(marker).empty());
}

TEST_F(ThumbnailerTest, AbandonedRunIsKilledAtOnce) {
    const std::string marker = Marker("987646.");
    // setsid puts the background sleep in a new session, so ending the cancelled run must reach
    // beyond the script's own session.
    AddThumbnailer("hang", WriteRedPng() + "\nsetsid sleep " + marker + " &\nsleep " + marker);
    std::atomic<bool> abandoned{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abandoned = true;
    });
    const auto start = std::chrono::steady_clock::now();
    {
        // The braces end the scope right after the call and before `elapsed` is measured.
        const CancelScope scope(abandoned);
        EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(WriteText("a.txt"), 64, kWhite));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();
    // The cancel comes at 300 ms, so the whole run must end within 800 ms.
    EXPECT_LT(elapsed, std::chrono::milliseconds(300 + 500)) << "given up within half a second of the cancel";
    EXPECT_TRUE(SurvivorsOf(marker).empty());
}

// The test runs with no limit set, so it waits the full default of at least 15 seconds.
TEST_F(ThumbnailerTest, DefaultLimitIsFifteenSeconds) {
    EXPECT_EQ(ThumbnailerTimeLimitMs(), 15000);
    const std::string marker = Marker("987653.");
    AddThumbnailer("hang", "sleep " + marker);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(WriteText("h.txt"), 64, kWhite));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The run must not end before 15000 ms, and it must end within 5 s after that.
    EXPECT_GE(elapsed, std::chrono::milliseconds(15000));
    EXPECT_LT(elapsed, std::chrono::milliseconds(20000));
    EXPECT_TRUE(SurvivorsOf(marker).empty());
}

TEST_F(ThumbnailerTest, ChildThatLeavesTheSessionDoesNotSurvive) {
    const std::string marker = Marker("987652.");
    // The escaped sleep leaves the session and detaches from its inputs and outputs. The run still
    // succeeds because the picture comes after 0.2 s, so cleanup must happen after a successful
    // run as well.
    AddThumbnailer("escape", "setsid sleep " + marker + " > /dev/null 2>&1 < /dev/null &\nsleep 0.2\n" + WriteRedPng());
    EXPECT_TRUE(ThumbnailWithInstalledThumbnailer(WriteText("s.txt"), 64, kWhite));
    EXPECT_TRUE(SurvivorsOf(marker).empty());
}

TEST_F(ThumbnailerTest, WritingOutsideItsFolderReadingTheUsersAndTheNetworkAreDenied) {
    // Non-blocking, so accept at the end returns at once with an error when no connection is
    // waiting.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so the kernel picks a free loopback port; getsockname below
    // reads it back for the script.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const std::string outside = root_ + "/outside-marker";
    const std::string input = WriteText("w.txt");

    // The script answers with a picture only when every attempt failed, so a success shows the
    // attempts ran and were refused.
    AddThumbnailer("escape", "echo x > '" + outside +
                                 "' 2>/dev/null\n"
                                 "echo x > /usr/escape-marker 2>/dev/null && exit 4\n"
                                 "echo x >> \"$1\" 2>/dev/null && exit 5\n"
                                 "echo x > '" +
                                 input +
                                 "' 2>/dev/null && exit 6\n"
                                 "cat /etc/passwd > /dev/null 2>&1 && exit 8\n"
                                 "python3 -c \"import socket; socket.create_connection(('127.0.0.1', " +
                                 port + "), 2)\" 2>/dev/null && exit 7\n" + WriteRedPng());
    // The script writes its picture only if every attempt failed: writing outside its folder,
    // under /usr, into the input through $1 or through its real path, reading /etc/passwd and
    // connecting to the listener. A success therefore shows that every attempt was refused.
    EXPECT_TRUE(ThumbnailWithInstalledThumbnailer(input, 64, kWhite));
    EXPECT_FALSE(Exists(outside));
    std::ifstream in(input);
    // The input must still hold exactly the default text, so neither of the two writes reached it.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "pictolith text marker\n");
    // A negative result from the non-blocking accept means no connection is waiting.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a connection reached the host";
    close(listener);
}

TEST_F(ThumbnailerTest, SandboxPastItsMemoryOrProcessLimitIsKilledWhole) {
    struct Case {
        const char* what;
        std::string body;
    };
    // Each would write its picture after a long sleep; a kill leaves none, and nothing of it.
    const std::string marker = Marker("987649.");
    // The cases cover memory (six processes of 300 MB each), process count (forty sleeps) and file
    // space (twenty files of 30000000 bytes in $TMPDIR and twenty in the working folder). Each
    // case ends with a sleep and only then a picture.
    const Case cases[] = {
        {"six processes of 300 MB",
         "for i in 1 2 3 4 5 6; do python3 -c 'import time; b = bytearray(300 << 20); time.sleep(" + marker +
             ")' & done\nsleep 30\n" + WriteRedPng()},
        {"forty processes", "for i in $(seq 40); do sleep " + marker + " & done\nsleep 30\n" + WriteRedPng()},
        // Files in its temporary and output folders: memory where those are on tmpfs.
        {"600 MB of files",
         "for i in $(seq 20); do yes | head -c 30000000 > \"$TMPDIR/f$i\"; "
         "yes | head -c 30000000 > g$i; done 2>/dev/null\nsleep " +
             marker + "\n" + WriteRedPng()},
    };
    // The 60 s limit and each case's 30 s sleep both go past the 20 s check, so only a resource
    // limit can end a run in time.
    SetThumbnailerTimeLimitMs(60000);
    for (const Case& c : cases) {
        AddThumbnailer("hog", c.body);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(WriteText("hog.txt"), 64, kWhite)) << c.what;
        // A run may take up to 20 s; the sleeps in each case, and the 60 s limit, run longer than
        // that.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
            << c.what << ": killed for its limit, not at the end of its time";
        EXPECT_TRUE(SurvivorsOf(marker).empty()) << c.what;
    }
}

TEST_F(ThumbnailerTest, OnlyTwoRunAtOnceWhateverTheCallers) {
    // The marker doubles as the sleep length; each thumbnailer sleeps this long before writing its
    // picture.
    const std::string marker = Marker("0.6");  // about 0.6 s
    AddThumbnailer("slow", "sleep " + marker + "\n" + WriteRedPng());
    std::atomic<int> pictures{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 5; ++i) {
        const std::string input = WriteText("slow" + std::to_string(i) + ".txt");
        // Each input is captured by value. The counter is captured by reference, which is sound
        // because every thread is joined before the test returns.
        callers.emplace_back([&, input] {
            if (ThumbnailWithInstalledThumbnailer(input, 64, kWhite)) ++pictures;
        });
    }
    size_t most = 0;
    std::thread watcher([&] {
        while (!done) {
            // The NUL separates the program name from its argument, so only sleeps run with this
            // marker are counted. The watcher samples every 20 ms and keeps the largest count.
            most = std::max(most, ProcessesWith(std::string("sleep") + '\0' + marker).size());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (std::thread& caller : callers) caller.join();
    done = true;
    watcher.join();
    // All five calls succeed, so callers beyond the two running wait their turn instead of
    // failing.
    EXPECT_EQ(pictures, 5) << "every caller got its turn";
    EXPECT_GE(most, 1u) << "the watcher saw the thumbnailers run";
    EXPECT_LE(most, 2u);
}

// Only folders in $TMPDIR with the pictolith-thumbnailer- prefix are swept. Folders locked with
// flock are skipped, and a symlink carrying the prefix is left alone. Links inside a stale folder
// are removed without being followed, so root_ and keep.txt survive.
TEST_F(ThumbnailerTest, StalePrivateFoldersAreSweptButNotOnesInUse) {
    const std::string tmp = root_ + "/tmp";
    MakeDirs(tmp);
    environment_.Set("TMPDIR", tmp);
    // Left by a killed run: a folder with what its thumbnailer wrote, and a link planted inside.
    MakeDirs(tmp + "/pictolith-thumbnailer-stale1/out");
    WriteFile(tmp + "/pictolith-thumbnailer-stale1/out/thumbnail.png", "half");
    const std::string keep = root_ + "/files/keep.txt";
    WriteFile(keep, "not to be touched\n");
    ASSERT_EQ(symlink(root_.c_str(), (tmp + "/pictolith-thumbnailer-stale1/out/link").c_str()), 0);
    // In use by a running program, which holds its lock.
    MakeDirs(tmp + "/pictolith-thumbnailer-busy1");
    // flock locks the open directory itself; the lock lasts until `busy` is closed at the end of
    // the test.
    const int busy = open((tmp + "/pictolith-thumbnailer-busy1").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    // Not ours: another name, and a link that merely has our prefix.
    MakeDirs(tmp + "/someone-else");
    ASSERT_EQ(symlink(root_.c_str(), (tmp + "/pictolith-thumbnailer-link1").c_str()), 0);

    SweepStaleThumbnailerFolders();
    EXPECT_FALSE(Exists(tmp + "/pictolith-thumbnailer-stale1"));
    EXPECT_TRUE(Exists(tmp + "/pictolith-thumbnailer-busy1"));
    EXPECT_TRUE(Exists(tmp + "/someone-else"));
    EXPECT_TRUE(Exists(tmp + "/pictolith-thumbnailer-link1"));
    EXPECT_TRUE(Exists(keep)) << "the sweep followed a link";
    close(busy);
}

TEST_F(ThumbnailerTest, HostileFileNamesNeverReachTheThumbnailer) {
    const std::string touched = root_ + "/files/pwned";
    // The script answers only when it was given the neutral name with the file's extension.
    AddThumbnailer("name",
                   "case \"$1\" in */input.txt) ;; *) exit 3 ;; esac\n"
                   "case \"$1\" in *' '*|*'%'*|*'$'*|*pwned*|*-rf*) exit 4 ;; esac\n"
                   "grep -q 'text marker' \"$1\" || exit 5\n" +
                       WriteRedPng());
    // From the files' folder, so a command substitution that ran would leave "pwned" there.
    const QString previous = QDir::currentPath();
    // Changes the working directory of the whole process. The loop uses only EXPECT, so the
    // restore below always runs.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(root_ + "/files")));
    for (const std::string& name : std::vector<std::string>{"-rf name with spaces.txt", "100% $(touch pwned) %i %o.txt",
                                                            "-- --help `touch pwned`.txt"}) {
        EXPECT_TRUE(ThumbnailWithInstalledThumbnailer(WriteText(name), 64, kWhite)) << name;
    }
    QDir::setCurrent(previous);
    // With no "pwned" file in the files folder, no command substitution from any of the names ran.
    EXPECT_FALSE(Exists(touched));
}

TEST_F(ThumbnailerTest, OnlyRegularFilesAreHandedOn) {
    // The entry accepts fifo, directory and generic byte types as well, so each refusal below
    // comes from the file checks, not from a missing thumbnailer.
    AddThumbnailer("any", WriteRedPng(), "text/plain;inode/fifo;inode/directory;application/octet-stream;");
    const std::string fifo = root_ + "/files/pipe.txt";
    // The fifo carries a .txt name, so only its file type, not its name, can stop it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(fifo, 64, kWhite));
    EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(root_ + "/files", 64, kWhite));
    // An empty regular file is refused as well.
    EXPECT_FALSE(ThumbnailWithInstalledThumbnailer(WriteText("empty.txt", ""), 64, kWhite));
}

// The thumbnailers the install script adds, on real files.
class RealThumbnailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // With both variables unset, discovery uses the default data folders and the thumbnailers
        // installed on the system.
        for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME"}) environment_.Unset(name);
        if (ConfinedDecoderSandbox() == "unavailable") GTEST_SKIP() << "no confined decoding worker could start";
    }
    // X_OK checks that the program exists and is executable by this process.
    static bool Installed(const char* program) { return access(program, X_OK) == 0; }
    static int DistinctColours(const TBitmap& bitmap) {
        std::set<uint32_t> colours;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const auto* row = static_cast<const uint8_t*>(bitmap.ScanLine(y));
            for (int x = 0; x < bitmap.Width(); ++x)
                colours.insert(row[3 * x] | (row[3 * x + 1] << 8) | (uint32_t(row[3 * x + 2]) << 16));
        }
        return static_cast<int>(colours.size());
    }

    TEnvironmentGuard environment_;
    QTemporaryDir dir_;
};

TEST_F(RealThumbnailerTest, ShortVideoGetsAFrame) {
    if (!Installed("/usr/bin/ffmpegthumbnailer"))
        GTEST_SKIP() << "ffmpegthumbnailer is not installed (scripts/install-deps adds it)";
    if (!Installed("/usr/bin/ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed to make the test video (scripts/install-deps adds it)";
    // The space in the name tests the path handling; in the shell command it is covered by single
    // quotes.
    const std::string video = dir_.path().toStdString() + "/clip of mine.mp4";
    const std::string command =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=1 "
        "-pix_fmt yuv420p '" +
        video + "' < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::optional<TBitmap> picture = ThumbnailWithInstalledThumbnailer(video, 128, kWhite);
    ASSERT_TRUE(picture) << "ffmpegthumbnailer gave no picture of the video";
    // The 160 x 120 frame fitted into 128 scales by 0.8, giving 128 x 96.
    EXPECT_EQ(picture->Width(), 128);
    EXPECT_EQ(picture->Height(), 96);
    EXPECT_GT(DistinctColours(*picture), 20) << "the test pattern has many colours";
}

TEST_F(RealThumbnailerTest, FontGetsASample) {
    if (!Installed("/usr/bin/gnome-thumbnail-font"))
        GTEST_SKIP() << "gnome-thumbnail-font is not installed (scripts/install-deps adds gnome-font-viewer)";
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!Exists(font)) GTEST_SKIP() << font << " is not installed (fonts-dejavu-core)";
    const std::optional<TBitmap> picture = ThumbnailWithInstalledThumbnailer(font, 128, kWhite);
    ASSERT_TRUE(picture) << "gnome-thumbnail-font gave no picture of the font";
    // The sample's layout depends on the installed program, so only a minimum width and some
    // smoothed glyph colours are checked.
    EXPECT_GT(picture->Width(), 32);
    EXPECT_GT(DistinctColours(*picture), 2) << "glyphs on a background, smoothed";
}
