// pictolith-cli run as a program on real files in private folders: its arguments, exit
// statuses, messages, outputs read back with Qt's readers, and its failure handling.
#include "export/collection.h"
#include "imageio/image_io.h"
#include "thumbs/file_thumb.h"
#include "tests/export/test_files.h"
#include "tests/export/test_process.h"

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr char kDone[] = "Images has been generated!\n";
constexpr char kErrors[] = "Some errors happened because bad file format or file is opend by other application\n";

QString Q(const std::string& path) { return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())); }

void MakeImage(const std::string& path, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(Q(path), "PNG")) << path;
}

bool HasWriter(const std::string& type) {
    const TIOWriterTable& writers = Writers();
    if (type == ".png") return writers.Png != nullptr;
    if (type == ".jpg" || type == ".jpeg") return writers.Jpeg != nullptr;
    if (type == ".gif") return writers.Gif != nullptr;
    if (type == ".bmp") return writers.Bmp != nullptr;
    return false;
}

#define REQUIRE_WRITERS(...)                                                    \
    for (const char* required : {__VA_ARGS__}) {                                \
        if (!HasWriter(required)) GTEST_SKIP() << "no writer for " << required; \
    }

// Some tests read a photo's own pixels back; they need a thumbnail maker that decodes images
// rather than one that gives every file its type's icon.
bool ThumbnailMakerDecodesImages(const std::string& folder) {
    const std::string probe = folder + "/decode-probe.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (!image.save(Q(probe), "PNG")) return false;
    TImageView view;
    ThumbnailToImage(probe, 128, view);
    const TBitmap* picture = view.GetIO()->GetBitmap();
    unlink(probe.c_str());
    return picture != nullptr && picture->Width() == 40 && picture->Height() == 30;
}

// The thumbnail maker's own picture of a file, to compare a written file with.
QImage ThumbnailPicture(const std::string& path, int size) {
    TImageView view;
    ThumbnailToImage(path, size, view);
    const TBitmap& bitmap = *view.GetIO()->GetBitmap();
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TIOColorBGR c = bitmap.PixelColor(x, y);
            image.setPixel(x, y, qRgb(c.R, c.G, c.B));
        }
    }
    return image;
}

TRun RunCli(const std::vector<std::string>& args, const TRunOptions& options = {}) {
    std::vector<std::string> argv = {PICTOLITH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.Path().empty());
        // Reachable by the unprivileged user some tests run as.
        ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    }

    TTempDir root;
    std::string in = root / "in";
    std::string out = root / "out";
};

TEST_F(CliTest, HelpAndVersion) {
    const TRun help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: pictolith-cli [--type TYPE] [--size TEXT] --dest DIR [--jobs N] [--quiet] [--recursive]", 0), 0u);
    for (const char* option : {"--type", "--size", "--dest", "--jobs", "--quiet", "-r, --recursive", "--mirror", "--from",
                               "-0, --null", "--update", "--shard K/N", "--report", "--help", "--version"})
        EXPECT_TRUE(Contains(help.out, std::string("  ") + option)) << option;
    EXPECT_TRUE(Contains(help.out, "FNV-1a"));   // how other tools can split a list the same way
    const TRun version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("pictolith-cli ") + PICTOLITH_VERSION + "\n");
}

TEST_F(CliTest, RefusesBeforeAnyWork) {
    WriteBytes(in + "/a.txt", "a");
    WriteBytes(root / "plain-file", "");
    const std::string empty = root / "empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((empty + "/only-a-folder").c_str(), 0755), 0);
    const std::string noFiles = "Please select files you want to extract Thumbnail  !";
    const std::string noFolder = "Please select image output folder!";

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--dest", out}, noFiles},
        {{"--dest", out, empty}, noFiles},
        {{empty}, noFiles},   // the list is tested before the folder
        {{in + "/a.txt"}, noFolder},
        {{"--dest", root / "missing", in + "/a.txt"}, noFolder},
        {{"--dest", root / "plain-file", in + "/a.txt"}, noFolder},
        {{"--dest", out, in + "/missing.txt"}, "missing.txt"},
        {{"--type", ".tiff", "--dest", out, in + "/a.txt"}, ".tiff"},
        {{"--type", "", "--dest", out, in + "/a.txt"}, "unknown type"},
        {{"--jobs", "0", "--dest", out, in + "/a.txt"}, "--jobs"},
        {{"--jobs", "2x", "--dest", out, in + "/a.txt"}, "--jobs"},
        {{"--bogus", "--dest", out, in + "/a.txt"}, "--bogus"},
        {{"--dest"}, "--dest"},
        {{"--shard", "0/3", "--dest", out, in + "/a.txt"}, "--shard"},
        {{"--shard", "4/3", "--dest", out, in + "/a.txt"}, "--shard"},
        {{"--shard", "2", "--dest", out, in + "/a.txt"}, "--shard"},
        {{"--null", "--dest", out, in + "/a.txt"}, "--null"},
        {{"--from", root / "no-list", "--dest", out}, "no-list"},
        {{"--from", "-", "--from", "-", "--dest", out}, "--from"},
        {{"--from", root / "plain-file", "--dest", out}, noFiles},   // an empty list
        {{"--report", root / "missing/report", "--dest", out, in + "/a.txt"}, "missing/report"},
    };
    for (const auto& [args, message] : cases) {
        std::string shown;
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Contains(run.err, message)) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(FolderNames(out).empty());
    }
}

TEST_F(CliTest, EveryTypeFromRealFilesToReadableImages) {
    const bool decodes = ThumbnailMakerDecodesImages(root.Path());
    MakeImage(in + "/photo.png", 40, 30, QColor(10, 120, 230));
    WriteBytes(in + "/notes.txt", kTextWithoutPicture);
    ASSERT_EQ(mkdir((in + "/sub").c_str(), 0755), 0);
    WriteBytes(in + "/sub/skipped.txt", "not taken: folders are not entered");
    WriteBytes(in + "/~$lock.txt", "not taken");

    const std::map<std::string, std::string> types{
        {"jpg", ".jpg"}, {".JPEG", ".jpeg"}, {"Bmp", ".bmp"}, {".gif", ".gif"}, {"PNG", ".png"}};
    size_t typesTried = 0;
    for (const auto& [given, extension] : types) {
        if (!HasWriter(extension)) continue;
        ++typesTried;
        SCOPED_TRACE(given);
        TTempDir dest;
        const TRun run = RunCli({"--type", given, "--size", "0x40", "--dest", dest.Path(), in});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, kDone);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FolderNames(dest.Path()), (std::vector<std::string>{"notes" + extension, "photo" + extension}));
        const QImage photo(Q(dest / ("photo" + extension)));
        const QImage notes(Q(dest / ("notes" + extension)));
        EXPECT_EQ(notes.size(), QSize(64, 64));
        if (!decodes) {
            EXPECT_EQ(photo.size(), QSize(64, 64));
            continue;
        }
        EXPECT_EQ(photo.size(), QSize(40, 30));
        // The photo's colour survives every writer (JPEG within its loss).
        const QColor centre = photo.pixelColor(20, 15);
        EXPECT_NEAR(centre.red(), 10, 8);
        EXPECT_NEAR(centre.green(), 120, 8);
        EXPECT_NEAR(centre.blue(), 230, 8);
    }
    if (typesTried == 0) GTEST_SKIP() << "no writers yet";
    if (!HasWriter(".jpg")) return;
    // Default type .jpg and size 128.
    const TRun run = RunCli({"--dest", out, in + "/notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(QImage(Q(out + "/notes.jpg")).size(), QSize(128, 128));
}

TEST_F(CliTest, FailedFilesAreNamedWithTheirReasonAndTheOthersWritten) {
    REQUIRE_WRITERS(".bmp")
    for (const char* name : {"a", "b", "c"}) WriteBytes(in + "/" + name + ".txt", name);
    ASSERT_EQ(mkdir((out + "/b.bmp").c_str(), 0755), 0);
    // Relative paths are made absolute; "./c.txt" and "c.txt" are one entry.
    TRunOptions options;
    options.workingFolder = in;
    const TRun run = RunCli({"--type", "bmp", "--dest", out, "a.txt", "b.txt", "./b.txt", "c.txt", "./c.txt"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pictolith-cli: failed: " + in + "/b.txt: cannot replace " + out + "/b.bmp: Is a directory\n" +
                           kErrors);
    EXPECT_TRUE(QImage(Q(out + "/a.bmp")).width() > 0);
    EXPECT_TRUE(QImage(Q(out + "/c.bmp")).width() > 0);
}

TEST_F(CliTest, NamesThatCouldSteerATerminalArePrintedEscaped) {
    REQUIRE_WRITERS(".bmp")
    // Each name fails (its output is taken by a folder), so it is printed with the reason.
    const struct {
        std::string name, shown;
    } cases[] = {
        {"clear\x1b[2J", "clear\\x1b[2J"},           // an escape sequence
        {"line\nbreak", "line\\x0abreak"},           // a forged second line
        {"latin\xe9", "latin\\xe9"},                 // not UTF-8
        {"c1\xc2\x9b", "c1\\xc2\\x9b"},             // a C1 control, properly encoded
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},              // ordinary UTF-8 stays as it is
    };
    std::vector<std::string> args = {"--type", "bmp", "--dest", out};
    for (const auto& c : cases) {
        WriteBytes(in + "/" + c.name + ".txt", "x");
        ASSERT_EQ(mkdir((out + "/" + c.name + ".bmp").c_str(), 0755), 0);
        args.push_back(in + "/" + c.name + ".txt");
    }
    const TRun run = RunCli(args);
    EXPECT_EQ(run.status, 1);
    for (const auto& c : cases) {
        EXPECT_TRUE(Contains(run.err, "failed: " + in + "/" + c.shown + ".txt: cannot replace " + out + "/" + c.shown +
                                          ".bmp: Is a directory\n"))
            << c.shown << "\n" << run.err;
    }
    for (const char raw : {'\x1b', '\xe9', '\x9b'}) EXPECT_EQ(run.err.find(raw), std::string::npos);
    // One line for each failed file and the summary: no name forged a line of its own.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), static_cast<long>(std::size(cases)) + 1);
}

TEST_F(CliTest, LaterEntryWinsASharedOutputName) {
    REQUIRE_WRITERS(".bmp")
    for (const char* folder : {"/one", "/two", "/three"}) ASSERT_EQ(mkdir((in + folder).c_str(), 0755), 0);
    WriteBytes(in + "/one/x.txt", "the earlier entry");
    MakeImage(in + "/two/x.gif.png", 30, 30, Qt::green);
    MakeImage(in + "/three/x.png", 30, 30, Qt::blue);
    MakeImage(in + "/three/y.png", 30, 30, Qt::yellow);
    const QImage later = ThumbnailPicture(in + "/three/x.png", 128);
    ASSERT_NE(ThumbnailPicture(in + "/one/x.txt", 128), later);
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        TTempDir dest;
        const TRun run = RunCli({"--type", "bmp", "--jobs", jobs, "--dest", dest.Path(), in + "/one/x.txt",
                                 in + "/three/x.png", in + "/three/y.png", in + "/two/x.gif.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "pictolith-cli: warning: " + dest / "x.bmp" + " is made from both " + in + "/one/x.txt and " + in +
                               "/three/x.png; the later one is kept\n");
        EXPECT_EQ(FolderNames(dest.Path()), (std::vector<std::string>{"x.bmp", "x.gif.bmp", "y.bmp"}));
        EXPECT_EQ(QImage(Q(dest / "x.bmp")).convertToFormat(QImage::Format_RGB32), later);
    }
}

TEST_F(CliTest, JobsWriteTheSameBytesAsOneJob) {
    REQUIRE_WRITERS(".bmp")
    for (int i = 0; i < 10; ++i) {
        MakeImage(in + "/pic" + std::to_string(i) + ".png", 20 + 9 * i, 150 - 7 * i, QColor(25 * i, 200 - 15 * i, 60));
        WriteBytes(in + "/doc" + std::to_string(i % 4) + (i < 4 ? ".txt" : ".md"), "document " + std::to_string(i));
    }
    WriteBytes(in + "/data.bin", std::string(1000, '\x01'));
    for (const char* type : {"jpg", "bmp", "gif", "png"}) {
        if (!HasWriter(std::string(".") + type)) continue;
        SCOPED_TRACE(type);
        TTempDir one, two;
        const TRun sequential = RunCli({"--type", type, "--size", "100", "--jobs", "1", "--dest", one.Path(), in});
        const TRun parallel = RunCli({"--type", type, "--size", "100", "--jobs", "2", "--dest", two.Path(), in});
        EXPECT_EQ(sequential.status, 0) << sequential.err;
        EXPECT_EQ(parallel.status, 0) << parallel.err;
        const std::vector<std::string> names = FolderNames(one.Path());
        EXPECT_EQ(names.size(), 15u);
        ASSERT_EQ(FolderNames(two.Path()), names);
        for (const std::string& name : names) EXPECT_EQ(ReadBytes(two / name), ReadBytes(one / name)) << name;
    }
}

TEST_F(CliTest, UnwritableDestinationFailsEveryFileAndKeepsOldOutputs) {
    REQUIRE_WRITERS(".bmp")
    WriteBytes(in + "/a.txt", "a");
    WriteBytes(in + "/b.txt", "b");
    WriteBytes(out + "/a.bmp", "previous output");
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    // Permissions do not bind root, so root runs the program as an unprivileged user.
    TRunOptions options;
    options.asNobody = geteuid() == 0;
    const TRun run = RunCli({"--type", ".bmp", "--quiet", "--dest", out, in + "/a.txt", in + "/b.txt"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/a.txt: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/b.txt: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "Permission denied")) << run.err;
    EXPECT_TRUE(Contains(run.err, kErrors));
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{"a.bmp"});
    EXPECT_EQ(ReadBytes(out + "/a.bmp"), "previous output");
}

// A small tmpfs as the destination, filled up so the outputs cannot be written: they are smaller
// than the file stream's buffer, so only the flush on close finds the disk full.
TEST_F(CliTest, FullDiskLeavesNoPartialFileAndKeepsOldOutputs) {
    REQUIRE_WRITERS(".bmp")
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    const TRun probe = RunProgram({"/usr/bin/unshare", "-rm", "/bin/true"});
    if (probe.status != 0) GTEST_SKIP() << "no user and mount namespaces here: " << probe.err;
    WriteBytes(in + "/a.txt", "a");
    WriteBytes(in + "/b.txt", "b");
    const std::string dest = root / "small";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);

    // Inside the namespace: mount, keep an old output, fill the disk, run, show what is left;
    // then free the space and run again, which must succeed, so the full disk was the cause.
    const std::string script =
        "set -u; mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 90; "
        "printf 'previous output' > \"$1/a$5\"; "
        "cat /dev/zero > \"$1/filler\" 2>/dev/null; "
        "\"$2\" --type \"$5\" --size 60 --quiet --jobs 2 --dest \"$1\" \"$3\" \"$4\"; echo \"status=$?\"; "
        "ls -A \"$1\"; cat \"$1/a$5\"; echo; rm \"$1/filler\"; "
        "\"$2\" --type \"$5\" --size 60 --quiet --dest \"$1\" \"$3\" \"$4\" >/dev/null 2>&1; echo \"then=$?\"";
    for (const char* type : {".bmp", ".png", ".jpg", ".gif"}) {
        if (!HasWriter(type)) continue;
        SCOPED_TRACE(type);
        const TRun run = RunProgram({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", dest, PICTOLITH_CLI,
                                     in + "/a.txt", in + "/b.txt", type});
        ASSERT_NE(run.status, 90) << run.err;
        EXPECT_EQ(run.out, std::string("status=1\na") + type + "\nfiller\nprevious output\nthen=0\n");
        EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/a.txt: ")) << run.err;
        EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/b.txt: ")) << run.err;
        EXPECT_TRUE(Contains(run.err, kErrors)) << run.err;
    }
}

TEST_F(CliTest, APlantedLinkIsReplacedAndItsTargetKept) {
    REQUIRE_WRITERS(".bmp")
    WriteBytes(in + "/a.txt", kTextWithoutPicture);
    WriteBytes(root / "victim", "do not touch");
    ASSERT_EQ(symlink((root / "victim").c_str(), (out + "/a.bmp").c_str()), 0);
    const TRun run = RunCli({"--type", "bmp", "--dest", out, in + "/a.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(root / "victim"), "do not touch");
    struct stat info {};
    ASSERT_EQ(lstat((out + "/a.bmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(QImage(Q(out + "/a.bmp")).size(), QSize(128, 128));
}

TEST_F(CliTest, AListedSourceIsNeverOverwritten) {
    REQUIRE_WRITERS(".bmp")
    MakeImage(in + "/photo.bmp", 20, 20, Qt::magenta);
    WriteBytes(in + "/notes.txt", kTextWithoutPicture);
    const std::string original = ReadBytes(in + "/photo.bmp");
    const TRun run = RunCli({"--type", "bmp", "--dest", in, in});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/photo.bmp: ")) << run.err;
    EXPECT_EQ(ReadBytes(in + "/photo.bmp"), original);
    EXPECT_TRUE(QImage(Q(in + "/notes.bmp")).width() > 0);
}

// Runs the program with standard error on a terminal and returns what the terminal got.
std::string TerminalOutput(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PICTOLITH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Only standard error stays on the terminal.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execv(raw[0], raw.data());
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;   // EIO once the program has gone
        }
    }
    close(master);
    waitpid(pid, nullptr, 0);
    return text;
}

TEST_F(CliTest, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    REQUIRE_WRITERS(".bmp")
    for (const char* name : {"a", "b", "c"}) WriteBytes(in + "/" + name + ".txt", name);
    const std::string shown = TerminalOutput({"--type", "bmp", "--jobs", "1", "--dest", out, in});
    EXPECT_TRUE(Contains(shown, "] 33%")) << shown;
    EXPECT_TRUE(Contains(shown, "] 67%")) << shown;
    EXPECT_TRUE(Contains(shown, "] 100%")) << shown;
    EXPECT_EQ(TerminalOutput({"--quiet", "--type", "bmp", "--dest", out, in}), "");
    // Standard error redirected to a file gets no bar.
    EXPECT_EQ(RunCli({"--type", "bmp", "--dest", out, in}).err, "");
}

// Every file below `folder`, by its path relative to it, sorted; links are listed, not followed.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory() || entry.is_symlink())
            files.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A small collection: files in three levels of folders, a hidden file, an office lock file,
// "song" twice in one folder, "top" in two folders, and a link back to a folder.
class CollectionTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        for (const char* folder : {"/a", "/a/b", "/c"}) ASSERT_EQ(mkdir((in + folder).c_str(), 0755), 0);
        for (const char* file : {"/top.txt", "/.hidden.txt", "/~$lock.txt", "/a/song.mp3", "/a/song.flac",
                                 "/a/b/deep.txt", "/c/top.txt"})
            WriteBytes(in + file, std::string("content of ") + file + kTextWithoutPicture);
        MakeImage(in + "/a/photo.png", 40, 30, QColor(200, 40, 90));
        ASSERT_EQ(symlink("../a", (in + "/c/loop").c_str()), 0);
    }

    // Runs from the test's root folder, so relative paths start there.
    TRun Run(std::vector<std::string> args, const std::string& dest, const std::string& input = "/dev/null") {
        args.insert(args.begin(), {"--type", "bmp", "--dest", dest});
        TRunOptions options;
        options.workingFolder = root.Path();
        options.inputFile = input;
        return RunCli(args, options);
    }
};

TEST_F(CollectionTest, WhatIsListedAndWhereItsOutputGoes) {
    REQUIRE_WRITERS(".bmp")
    WriteBytes(root / "list.txt", "in/a/song.mp3\n\nin/a/b\n");
    ASSERT_EQ(mkdir((root / "x").c_str(), 0755), 0);
    WriteBytes(root / "x/odd\nname.txt", "a name with a line break");
    WriteBytes(root / "list0", std::string("in/a\0in/c/top.txt\0x/odd\nname.txt\0", 33));
    const std::string deep = in + "/a/b/deep.txt";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> outputs;
        size_t warnings;
    } cases[] = {
        {"a folder, its own files", {"in"}, "/dev/null", {".hidden.bmp", "top.bmp"}, 0},
        {"recursive, flat", {"-r", "in"}, "/dev/null", {".hidden.bmp", "deep.bmp", "photo.bmp", "song.bmp", "top.bmp"}, 2},
        {"recursive, mirrored",
         {"--recursive", "--mirror", "in"},
         "/dev/null",
         {".hidden.bmp", "a/b/deep.bmp", "a/photo.bmp", "a/song.bmp", "c/top.bmp", "top.bmp"},
         1},
        {"mirrored without recursion", {"--mirror", "in"}, "/dev/null", {".hidden.bmp", "top.bmp"}, 0},
        {"a relative file keeps its folders", {"--mirror", "in/a/b/deep.txt", "in/c"}, "/dev/null",
         {"in/a/b/deep.bmp", "top.bmp"}, 0},
        {"absolute or climbing files go flat", {"--mirror", deep, "in/a/../top.txt"}, "/dev/null",
         {"deep.bmp", "top.bmp"}, 0},
        {"a list of lines after the arguments", {"--from", "list.txt", "in/c"}, "/dev/null",
         {"deep.bmp", "song.bmp", "top.bmp"}, 0},
        {"a NUL list on standard input",
         {"-r", "--mirror", "--from", "-", "-0"},
         root / "list0",
         {"b/deep.bmp", "in/c/top.bmp", "photo.bmp", "song.bmp", "x/odd\nname.bmp"},
         1},
        {"a path listed twice is taken once", {"-r", "in/a", "in/a/b", deep}, "/dev/null",
         {"deep.bmp", "photo.bmp", "song.bmp"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dest;
        const TRun run = Run(c.args, dest.Path(), c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Tree(dest.Path()), c.outputs);
        EXPECT_EQ(Count(run.err, "warning: "), c.warnings) << run.err;
        EXPECT_EQ(Count(run.err, "\n"), c.warnings) << run.err;
    }
}

TEST_F(CollectionTest, ALinkPlantedInTheDestinationTreeRedirectsNothing) {
    REQUIRE_WRITERS(".bmp")
    const std::string elsewhere = root / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/a").c_str()), 0);
    ASSERT_EQ(mkdir((out + "/c").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/c/top.bmp").c_str()), 0);   // at an output's own name
    const TRun run = Run({"-r", "--mirror", "--jobs", "2", "in"}, out);
    EXPECT_EQ(run.status, 1);
    for (const char* file : {"/a/song.flac", "/a/song.mp3", "/a/photo.png", "/a/b/deep.txt"})
        EXPECT_TRUE(Contains(run.err, "failed: " + in + file + ": cannot make the folder " + out + "/a: Not a directory\n"))
            << file << "\n" << run.err;
    EXPECT_TRUE(FolderNames(elsewhere).empty());
    EXPECT_EQ(Tree(out), (std::vector<std::string>{".hidden.bmp", "a", "c/top.bmp", "top.bmp"}));
    struct stat info {};
    ASSERT_EQ(lstat((out + "/c/top.bmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// The report's lines by source, parsed by Qt.
std::map<std::string, QJsonObject> ReadReport(const std::string& path) {
    std::map<std::string, QJsonObject> lines;
    const std::string text = ReadBytes(path);
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start)), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text.substr(start, end - start);
        const QJsonObject object = document.object();
        EXPECT_TRUE(lines.emplace(object.value("source").toString().toStdString(), object).second);
    }
    EXPECT_EQ(start, text.size()) << "the last line is not ended";
    return lines;
}

TEST_F(CollectionTest, UpdateMakesOnlyWhatIsMissingOrOlderThanItsSource) {
    REQUIRE_WRITERS(".bmp")
    ASSERT_EQ(Run({"-r", "--mirror", "in"}, out).status, 0);
    const std::string report = root / "report.jsonl";
    const auto statuses = [&] {
        std::map<std::string, std::string> result;
        for (const auto& [source, line] : ReadReport(report))
            result[source.substr(in.size() + 1)] = line.value("status").toString().toStdString();
        return result;
    };
    struct stat before {};
    ASSERT_EQ(stat((out + "/top.bmp").c_str(), &before), 0);

    // Nothing changed: every file is done already, and nothing is written.
    TRun run = Run({"-r", "--mirror", "--update", "--report", report, "in"}, out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kDone);
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{".hidden.txt", "skipped"}, {"top.txt", "skipped"},
                                                              {"a/song.flac", "skipped"}, {"a/song.mp3", "skipped"},
                                                              {"a/photo.png", "skipped"}, {"a/b/deep.txt", "skipped"},
                                                              {"c/top.txt", "skipped"}}));
    struct stat after {};
    ASSERT_EQ(stat((out + "/top.bmp").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A source newer than its output, a missing output, and the earlier of two sources of one
    // output changed: that output is made again from both, so the later still wins.
    const timespec future[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (in + "/a/b/deep.txt").c_str(), future, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (in + "/a/song.flac").c_str(), future, 0), 0);
    ASSERT_EQ(unlink((out + "/c/top.bmp").c_str()), 0);
    // An output replaced by a link is not taken for a current file.
    ASSERT_EQ(unlink((out + "/top.bmp").c_str()), 0);
    ASSERT_EQ(symlink((out + "/.hidden.bmp").c_str(), (out + "/top.bmp").c_str()), 0);
    run = Run({"-r", "--mirror", "--update", "--report", report, "in"}, out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{".hidden.txt", "skipped"}, {"top.txt", "written"},
                                                              {"a/song.flac", "written"}, {"a/song.mp3", "written"},
                                                              {"a/photo.png", "skipped"}, {"a/b/deep.txt", "written"},
                                                              {"c/top.txt", "written"}}));
    TTempDir fresh;
    ASSERT_EQ(Run({"-r", "--mirror", "in"}, fresh.Path()).status, 0);
    for (const std::string& name : Tree(fresh.Path())) EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(fresh / name)) << name;
}

TEST_F(CollectionTest, ReportHasOneLinePerFileWithItsOutcome) {
    REQUIRE_WRITERS(".bmp")
    const bool decodes = ThumbnailMakerDecodesImages(root.Path());
    const std::string odd = in + "/c/latin\xe9.txt";   // not UTF-8
    WriteBytes(odd, "x");
    ASSERT_EQ(mkdir((out + "/deep.bmp").c_str(), 0755), 0);   // this output cannot be written
    const std::string report = root / "report.jsonl";
    const TRun run = Run({"-r", "--report", report, "in/a", "in/c"}, out);
    EXPECT_EQ(run.status, 1);
    const std::map<std::string, QJsonObject> lines = ReadReport(report);
    EXPECT_EQ(lines.size(), 6u);

    const struct {
        std::string source, output, status, picture;
    } expected[] = {
        {in + "/a/photo.png", out + "/photo.bmp", "written", decodes ? "thumbnail" : "icon"},
        {in + "/a/song.mp3", out + "/song.bmp", "written", "icon"},
        {in + "/a/b/deep.txt", out + "/deep.bmp", "failed", "icon"},
        {in + "/c/top.txt", out + "/top.bmp", "written", "icon"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.source);
        ASSERT_EQ(lines.count(e.source), 1u);
        const QJsonObject line = lines.at(e.source);
        EXPECT_EQ(line.value("output").toString().toStdString(), e.output);
        EXPECT_EQ(line.value("status").toString().toStdString(), e.status);
        EXPECT_EQ(line.value("picture").toString().toStdString(), e.picture);
        EXPECT_TRUE(line.value("ms").isDouble());
        EXPECT_GE(line.value("ms").toDouble(), 0);
        if (e.status == "failed")
            EXPECT_EQ(line.value("reason").toString().toStdString(), "cannot replace " + e.output + ": Is a directory");
        else
            EXPECT_TRUE(line.value("reason").isNull());
    }

    // The exact bytes of a name that is not UTF-8 come back through Python's surrogateescape.
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "python3 comes with scripts/install-deps";
    const TRun python = RunProgram({"/usr/bin/python3", "-c",
                                    "import json, os, sys\n"
                                    "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                    "    sys.stdout.buffer.write(os.fsencode(json.loads(line)['source']) + b'\\0')\n",
                                    report});
    EXPECT_EQ(python.status, 0) << python.err;
    EXPECT_TRUE(Contains(python.out, odd + std::string(1, '\0'))) << python.out;

    // A square photo that is its own thumbnail is not taken for an icon.
    if (decodes) {
        MakeImage(in + "/square.png", 200, 200, QColor(30, 160, 60));
        const TRun square = Run({"--size", "100", "--report", report, "in/square.png"}, out);
        EXPECT_EQ(square.status, 0) << square.err;
        EXPECT_EQ(ReadReport(report).at(in + "/square.png").value("picture").toString(), "thumbnail");
    }
}

TEST_F(CollectionTest, ShardsAreDisjointAndTogetherMakeTheWholeRun) {
    REQUIRE_WRITERS(".bmp")
    // Flat, so outputs are shared: "top" by two folders and "song" by two types.
    TTempDir whole;
    ASSERT_EQ(Run({"-r", "in"}, whole.Path()).status, 0);
    std::map<std::string, std::string> merged;
    std::map<std::string, unsigned> shardOf;
    for (unsigned k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        TTempDir part;
        const std::string report = root / ("report" + std::to_string(k));
        const TRun run = Run({"-r", "--shard", std::to_string(k) + "/3", "--report", report, "in"}, part.Path());
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& name : Tree(part.Path())) EXPECT_TRUE(merged.emplace(name, ReadBytes(part / name)).second) << name;
        for (const auto& [source, line] : ReadReport(report)) EXPECT_TRUE(shardOf.emplace(source, k).second) << source;
    }
    EXPECT_EQ(shardOf.size(), 7u);
    const std::vector<std::string> names = Tree(whole.Path());
    ASSERT_EQ(merged.size(), names.size());
    for (const std::string& name : names) EXPECT_EQ(merged[name], ReadBytes(whole / name)) << name;
    // Files sharing an output go with the last of them; any other by the hash of its own path.
    EXPECT_EQ(shardOf[in + "/a/song.flac"], ShardOfPath(in + "/a/song.mp3", 3));
    EXPECT_EQ(shardOf[in + "/top.txt"], ShardOfPath(in + "/c/top.txt", 3));
    for (const char* file : {"/.hidden.txt", "/a/photo.png", "/a/b/deep.txt", "/c/top.txt", "/a/song.mp3"})
        EXPECT_EQ(shardOf[in + file], ShardOfPath(in + file, 3)) << file;

    // A shard with nothing in it has nothing left to do.
    const unsigned other = ShardOfPath(in + "/top.txt", 2) == 1 ? 2 : 1;
    const TRun empty = Run({"--shard", std::to_string(other) + "/2", "in/top.txt"}, out);
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, kDone);
    EXPECT_TRUE(FolderNames(out).empty());
}

TEST_F(CollectionTest, ThreeShardsAtOnceUnderGnuParallelMatchOneRun) {
    REQUIRE_WRITERS(".bmp")
    if (access("/usr/bin/parallel", X_OK) != 0) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps)";
    TTempDir whole;
    ASSERT_EQ(Run({"-r", "--mirror", "in"}, whole.Path()).status, 0);
    // One destination for all three, as machines sharing a folder would have it.
    TRunOptions options;
    options.workingFolder = root.Path();
    const TRun run = RunProgram({"/usr/bin/parallel", "--will-cite", "--halt", "never", "-j", "3", PICTOLITH_CLI, "--quiet",
                                 "--recursive", "--mirror", "--type", "bmp", "--shard", "{}/3", "--dest", out, "in", ":::",
                                 "1", "2", "3"},
                                options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> names = Tree(whole.Path());
    ASSERT_EQ(Tree(out), names);
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(whole / name)) << name;
}

TEST_F(CollectionTest, QuietPrintsNothingWhenAllWentWellAndStillNamesFailures) {
    REQUIRE_WRITERS(".bmp")
    TRun run = Run({"--quiet", "in"}, out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(mkdir((out + "/song.bmp").c_str(), 0755), 0);
    run = Run({"--quiet", "--mirror", "in/a/song.mp3"}, out);   // goes to in/a/song.bmp: fine
    EXPECT_EQ(run.status, 0);
    run = Run({"--quiet", in + "/a/song.mp3"}, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "failed: " + in + "/a/song.mp3: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, kErrors)) << run.err;
}

TEST_F(CollectionTest, AnUnreadableFolderIsNamedAndTheRestIsWritten) {
    REQUIRE_WRITERS(".bmp")
    ASSERT_EQ(chmod((in + "/a/b").c_str(), 0), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    // Permissions do not bind root, so root runs the program as an unprivileged user.
    TRunOptions options;
    options.asNobody = geteuid() == 0;
    const TRun run = RunCli({"--type", "bmp", "-r", "--mirror", "--dest", out, in}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: cannot read the folder " + in + "/a/b: Permission denied\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, kErrors)) << run.err;
    EXPECT_FALSE(Contains(run.err, "failed: ")) << run.err;
    EXPECT_EQ(Tree(out), (std::vector<std::string>{".hidden.bmp", "a/photo.bmp", "a/song.bmp", "c/top.bmp", "top.bmp"}));
}

}  // namespace
