// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-cli run as a program on real files in private folders: its arguments, exit
// statuses, messages, outputs read back with Qt's readers, and its failure handling.
#include "tests/cli/cli_test_support.h"
#include "thumbs/confined_decoder.h"

namespace {

// Each flag is run in both spellings, and each must exit with status 0; help is checked by its
// first line and by each option's entry, and version is matched whole.
TEST_F(CliTest, HelpAndVersion) {
    for (const char* asked : {"--help", "-h"}) {
        const TRun help = RunCli({asked});
        EXPECT_EQ(help.status, 0);
        // rfind with a start of 0 can only match at position 0, so this asserts that the help text
        // begins with the usage line.
        EXPECT_EQ(help.out.rfind("Usage: pictolith-cli [-t TYPE] [-s SIZE] -d DIR [-j N] [-q] [-r]", 0), 0u) << asked;
        // Each option's entry is expected after two spaces of indent, so a passing mention of the
        // option elsewhere in the text would not satisfy the check.
        for (const char* option :
             {"-t, --type", "-s, --size", "-d, --dest", "-j, --jobs", "-q, --quiet", "-r, --recursive", "--mirror",
              "--from", "-0, --null", "--update", "--shard K/N", "--report", "-h, --help", "-V, --version"})
            EXPECT_TRUE(Contains(help.out, std::string("  ") + option)) << option;
        EXPECT_TRUE(Contains(help.out, "FNV-1a"));  // how other tools can split a list the same way
    }
    // The version, then who holds the copyright, the licence by its SPDX name, and that there is
    // no warranty.
    for (const char* asked : {"--version", "-V"}) {
        const TRun version = RunCli({asked});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string("pictolith-cli ") + PICTOLITH_VERSION +
                                   "\n"
                                   "Copyright (C) 2026 The Quorvane Pictolith developers\n"
                                   "License GPL-3.0-or-later: GNU GPL version 3 or later.\n"
                                   "This is free software: you are free to change and redistribute it.\n"
                                   "There is NO WARRANTY, to the extent permitted by law.\n");
        // Nothing may go to standard error when the version is asked for.
        EXPECT_EQ(version.err, "");
    }
}

// Every line here must be refused with status 2, with the given text on standard error, nothing on
// standard output and nothing written into out.
TEST_F(CliTest, RefusesBeforeAnyWork) {
    WriteBytes(in + "/a.txt", "a");
    // An empty regular file serves twice: as a destination that is not a folder, and as a --from
    // list with no entries.
    WriteBytes(root / "plain-file", "");
    const std::string empty = root / "empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    // The empty folder holds only a subfolder, and folders are not entered without --recursive, so
    // listing it yields no files.
    ASSERT_EQ(mkdir((empty + "/only-a-folder").c_str(), 0755), 0);
    const std::string noFiles =
        "pictolith-cli: no files listed\nUsage: pictolith-cli [OPTION]... --dest DIR PATH...\n"
        "Try 'pictolith-cli --help' for more information.\n";

    // Each case pairs its arguments with a fragment its message must contain; most list the real
    // a.txt, so the named problem, not a lack of files, is what gets refused.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, noFiles},
        {{"--dest", out}, noFiles},
        {{"--dest", out, empty}, "pictolith-cli: no files in what was listed\n"},
        {{in + "/a.txt"}, "no destination folder: give it with --dest DIR"},
        {{"--dest", root / "missing", in + "/a.txt"}, "destination '" + (root / "missing") + "' does not exist"},
        {{"--dest", root / "plain-file", in + "/a.txt"}, "destination '" + (root / "plain-file") + "' is not a folder"},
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
        {{"--from", root / "plain-file", "--dest", out}, "no files in what was listed"},  // an empty list
        {{"--report", root / "missing/report", "--dest", out, in + "/a.txt"}, "missing/report"},
    };
    for (const auto& [args, message] : cases) {
        std::string shown;
        // The arguments joined by spaces label each case in failure output.
        for (const std::string& arg : args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const TRun run = RunCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Contains(run.err, message)) << run.err;
        EXPECT_EQ(run.out, "");
        // An empty out shows that the refusal came before any output was written.
        EXPECT_TRUE(FolderNames(out).empty());
    }
}

// Each type is named in a different spelling, mixing case and a leading dot, and the written files
// must carry the normalized extension.
TEST_F(CliTest, EveryTypeFromRealFilesToReadableImages) {
    // Asked first: a thumbnail maker that gives each file its type's icon would turn the photo
    // into a 64 by 64 picture, so the colour checks below are skipped then.
    const bool decodes = ThumbnailMakerDecodesImages(root.Path());
    MakeImage(in + "/photo.png", 40, 30, QColor(10, 120, 230));
    WriteBytes(in + "/notes.txt", kTextWithoutPicture);
    ASSERT_EQ(mkdir((in + "/sub").c_str(), 0755), 0);
    WriteBytes(in + "/sub/skipped.txt", "not taken: folders are not entered");
    // This name is not among the expected outputs, so a file starting with ~$ is left out when the
    // folder is read.
    WriteBytes(in + "/~$lock.txt", "not taken");

    const std::map<std::string, std::string> types{
        {"jpg", ".jpg"}, {".JPEG", ".jpeg"}, {"Bmp", ".bmp"}, {".gif", ".gif"}, {"PNG", ".png"}};
    // Counts the types that have a writer; if none has one, the test is skipped rather than
    // passing on nothing.
    size_t typesTried = 0;
    for (const auto& [given, extension] : types) {
        if (!HasWriter(extension)) continue;
        ++typesTried;
        SCOPED_TRACE(given);
        TTempDir dest;
        const TRun run = RunCli({"--type", given, "--size", "64", "--dest", dest.Path(), in});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FolderNames(dest.Path()), (std::vector<std::string>{"notes" + extension, "photo" + extension}));
        // Qt's readers load each output back, so the files must be real images of their type, not
        // just present.
        const QImage photo(Q(dest / ("photo" + extension)));
        const QImage notes(Q(dest / ("notes" + extension)));
        // The text file has no picture of its own and comes out as a full 64 by 64 square.
        EXPECT_EQ(notes.size(), QSize(64, 64));
        if (!decodes) {
            EXPECT_EQ(photo.size(), QSize(64, 64));
            continue;
        }
        // A 40 by 30 photo, smaller than the asked size of 64, keeps its own size rather than
        // being enlarged.
        EXPECT_EQ(photo.size(), QSize(40, 30));
        // The photo's colour survives every writer (JPEG within its loss).
        const QColor centre = photo.pixelColor(20, 15);
        // A tolerance of 8 on each channel of the centre pixel (20, 15) leaves room for JPEG's
        // loss.
        EXPECT_NEAR(centre.red(), 10, 8);
        EXPECT_NEAR(centre.green(), 120, 8);
        EXPECT_NEAR(centre.blue(), 230, 8);
    }
    if (typesTried == 0) GTEST_SKIP() << "no writers yet";
    // The defaults can only be checked where a JPEG writer exists.
    if (!HasWriter(".jpg")) return;
    // Default type .jpg and size 128.
    const TRun run = RunCli({"--dest", out, in + "/notes.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(QImage(Q(out + "/notes.jpg")).size(), QSize(128, 128));
}

TEST_F(CliTest, FailedFilesAreNamedWithTheirReasonAndTheOthersWritten) {
    REQUIRE_WRITERS(".bmp")
    for (const char* name : {"a", "b", "c"}) WriteBytes(in + "/" + name + ".txt", name);
    // A folder already standing at b's output path makes that one file fail with the directory
    // error, while a and c still go through.
    ASSERT_EQ(mkdir((out + "/b.bmp").c_str(), 0755), 0);
    // Relative paths are made absolute; "./c.txt" and "c.txt" are one entry.
    TRunOptions options;
    options.workingFolder = in;
    // Five paths name three files, since ./b.txt and ./c.txt resolve to the same absolute paths as
    // b.txt and c.txt; hence the summary counts 1 of 3.
    const TRun run = RunCli({"--type", "bmp", "--dest", out, "a.txt", "b.txt", "./b.txt", "c.txt", "./c.txt"}, options);
    // Status 1 marks a run that went ahead with some files failed, unlike the 2 of a refusal.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The failed file is named by its absolute path under in, though it was given relative to the
    // working folder.
    EXPECT_EQ(run.err, "pictolith-cli: failed: " + in + "/b.txt: cannot replace " + out +
                           "/b.bmp: Is a directory\npictolith-cli: 1 of 3 files failed\n");
    EXPECT_TRUE(QImage(Q(out + "/a.bmp")).width() > 0);
    EXPECT_TRUE(QImage(Q(out + "/c.bmp")).width() > 0);
}

// A contributor debugging the sandboxes is told once which one confined the decoders, the one
// the thumbnail layer itself reports here; everyone else is told nothing.
TEST_F(CliTest, SaysWhichSandboxConfinedTheDecodersOnlyWhenDebugging) {
    REQUIRE_WRITERS(".png")
    MakeImage(in + "/a.png", 40, 30, Qt::red);
    MakeImage(in + "/b.png", 30, 40, Qt::blue);
    const std::string line = "pictolith: decoding workers confined by ";
    // The name the thumbnail layer reports for this system is what a plain debugging run must
    // print.
    const std::string here = ConfinedDecoderSandbox();
    ASSERT_NE(here, "unavailable");
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> said;  // the sandbox names the line may give; none: no line
    };
    // Without the debugging variable nothing is said; with it, this system's sandbox is named;
    // when landlock is asked for, the answer may be landlock or limits.
    const Case cases[] = {
        {{}, {}},
        {{{"PICTOLITH_WORKER_STDERR", "1"}}, {here}},
        {{{"PICTOLITH_WORKER_STDERR", "1"}, {"PICTOLITH_WORKER_SANDBOX", "landlock"}}, {"landlock", "limits"}},
    };
    for (const Case& c : cases) {
        TRunOptions options;
        options.environment = c.environment;
        // With --quiet, standard error should hold only the sandbox line, and two jobs mean more
        // than one worker could report it.
        const TRun run = RunCli({"--quiet", "--jobs", "2", "--type", "png", "--dest", out, in}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        const size_t at = run.err.find(line);
        if (c.said.empty()) {
            // No debugging was asked for, so standard error must be wholly empty.
            EXPECT_EQ(run.err, "");
            continue;
        }
        ASSERT_NE(at, std::string::npos) << run.err;
        // Searching again from one past the first match finds any second copy of the line.
        EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << "said more than once:\n" << run.err;
        const std::string rest = run.err.substr(at + line.size());
        // The sandbox name is the word right after the line's prefix, ending at a space or at the
        // end of the line.
        const std::string name = rest.substr(0, rest.find_first_of(" \n"));
        EXPECT_NE(std::find(c.said.begin(), c.said.end(), name), c.said.end()) << run.err;
    }
}

// A listed path or --from entry that names nothing is one failed file: named with the reason,
// nothing written for it (an older output of its name kept), and every other file made.
TEST_F(CliTest, AMissingPathFailsAloneAndTheRunGoesOn) {
    REQUIRE_WRITERS(".bmp")
    for (const char* name : {"a", "b", "c"}) WriteBytes(in + "/" + name + ".txt", name);
    // An older output under the missing file's name must survive that file's failure untouched.
    WriteBytes(out + "/gone.bmp", "older output");
    // The --from list holds one real file and one that does not exist, one per line.
    WriteBytes(root / "list", in + "/c.txt\n" + in + "/vanished.txt\n");
    const TRun run = RunCli(
        {"--type", "bmp", "--dest", out, "--from", root / "list", in + "/a.txt", in + "/gone.txt", in + "/b.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The reason is the C library's text for ENOENT, so the check holds whatever wording strerror
    // gives.
    const std::string missing = std::strerror(ENOENT);
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/gone.txt: " + missing + "\n")) << run.err;
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/vanished.txt: " + missing + "\n")) << run.err;
    EXPECT_EQ(ReadBytes(out + "/gone.bmp"), "older output");
    // c.bmp comes from the --from list, gone.bmp is still the old file, and nothing was made for
    // vanished.txt.
    EXPECT_EQ(FolderNames(out), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "gone.bmp"}));
}

// Names with control bytes or invalid UTF-8 are printed with backslash-x hex escapes and with a
// backslash doubled, while valid printable UTF-8 is left as it is.
TEST_F(CliTest, NamesThatCouldSteerATerminalArePrintedEscaped) {
    REQUIRE_WRITERS(".bmp")
    // Each name fails (its output is taken by a folder), so it is printed with the reason.
    const struct {
        std::string name, shown;
    } cases[] = {
        {"clear\x1b[2J", "clear\\x1b[2J"},                                  // an escape sequence
        {"line\nbreak", "line\\x0abreak"},                                  // a forged second line
        {"latin\xe9", "latin\\xe9"},                                        // not UTF-8
        {"c1\xc2\x9b", "c1\\xc2\\x9b"},                                     // a C1 control, properly encoded
        {"back\\slash", "back\\\\slash"},  {"caf\xc3\xa9", "caf\xc3\xa9"},  // ordinary UTF-8 stays as it is
    };
    std::vector<std::string> args = {"--type", "bmp", "--dest", out};
    for (const auto& c : cases) {
        // Each name gets an input file and a folder at its output path, so every one of them fails
        // and is printed.
        WriteBytes(in + "/" + c.name + ".txt", "x");
        ASSERT_EQ(mkdir((out + "/" + c.name + ".bmp").c_str(), 0755), 0);
        args.push_back(in + "/" + c.name + ".txt");
    }
    const TRun run = RunCli(args);
    EXPECT_EQ(run.status, 1);
    for (const auto& c : cases) {
        EXPECT_TRUE(Contains(run.err, "failed: " + in + "/" + c.shown + ".txt: cannot replace " + out + "/" + c.shown +
                                          ".bmp: Is a directory\n"))
            << c.shown << "\n"
            << run.err;
    }
    // The raw escape byte, the Latin-1 byte and the C1 byte must not appear anywhere in standard
    // error.
    for (const char raw : {'\x1b', '\xe9', '\x9b'}) EXPECT_EQ(run.err.find(raw), std::string::npos);
    // One line for each failed file and the summary: no name forged a line of its own.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), static_cast<long>(std::size(cases)) + 1);
}

TEST_F(CliTest, LaterEntryWinsASharedOutputName) {
    REQUIRE_WRITERS(".bmp")
    for (const char* folder : {"/one", "/two", "/three"}) ASSERT_EQ(mkdir((in + folder).c_str(), 0755), 0);
    // This x.txt and three/x.png below both map to x.bmp, while two/x.gif.png maps to x.gif.bmp,
    // because only its last extension is replaced.
    WriteBytes(in + "/one/x.txt", "the earlier entry");
    MakeImage(in + "/two/x.gif.png", 30, 30, Qt::green);
    MakeImage(in + "/three/x.png", 30, 30, Qt::blue);
    MakeImage(in + "/three/y.png", 30, 30, Qt::yellow);
    // The expected winner is the thumbnail maker's own picture of three/x.png, the entry listed
    // later, at the default size of 128.
    const QImage later = ThumbnailPicture(in + "/three/x.png", 128);
    // The two sources must give different pictures, or the comparison could not tell which one was
    // kept.
    ASSERT_NE(ThumbnailPicture(in + "/one/x.txt", 128), later);
    // The outcome must be the same for 1, 2 and 4 jobs, whichever worker finishes first.
    for (const char* jobs : {"1", "2", "4"}) {
        SCOPED_TRACE(jobs);
        TTempDir dest;
        // two/x.gif.png is listed last but shares no output name, so only the x.bmp pair draws the
        // warning.
        const TRun run = RunCli({"--type", "bmp", "--jobs", jobs, "--dest", dest.Path(), in + "/one/x.txt",
                                 in + "/three/x.png", in + "/three/y.png", in + "/two/x.gif.png"});
        EXPECT_EQ(run.status, 0) << run.err;
        // The clash is a warning, not a failure: the status stays 0, and both sources are named in
        // listing order.
        EXPECT_EQ(run.err, "pictolith-cli: warning: " + dest / "x.bmp" + " is made from both " + in +
                               "/one/x.txt and " + in + "/three/x.png; the later one is kept\n");
        EXPECT_EQ(FolderNames(dest.Path()), (std::vector<std::string>{"x.bmp", "x.gif.bmp", "y.bmp"}));
        // The image is converted to RGB32 to match the format ThumbnailPicture builds, so the
        // comparison is of pixels alone.
        EXPECT_EQ(QImage(Q(dest / "x.bmp")).convertToFormat(QImage::Format_RGB32), later);
    }
}

// A run with one job and a run with two must write the same names and byte-identical files, for
// every type that has a writer.
TEST_F(CliTest, JobsWriteTheSameBytesAsOneJob) {
    REQUIRE_WRITERS(".bmp")
    for (int i = 0; i < 10; ++i) {
        // Ten pictures of distinct sizes, from 20 by 150 to 101 by 87, and of distinct colours.
        MakeImage(in + "/pic" + std::to_string(i) + ".png", 20 + 9 * i, 150 - 7 * i, QColor(25 * i, 200 - 15 * i, 60));
        // i % 4 reuses four names: doc0 to doc3 as .txt for i below 4, then as .md for i from 4 to
        // 9, where i 8 and 9 rewrite doc0.md and doc1.md.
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
        // Worked count: the 10 pictures, doc0 to doc3 once each (since the .txt and .md of a name
        // share one output), and data.bin give 15 outputs.
        EXPECT_EQ(names.size(), 15u);
        ASSERT_EQ(FolderNames(two.Path()), names);
        for (const std::string& name : names) EXPECT_EQ(ReadBytes(two / name), ReadBytes(one / name)) << name;
    }
}

TEST_F(CliTest, UnwritableDestinationIsRefusedAndKeepsOldOutputs) {
    REQUIRE_WRITERS(".bmp")
    WriteBytes(in + "/a.txt", "a");
    WriteBytes(in + "/b.txt", "b");
    WriteBytes(out + "/a.bmp", "previous output");
    // A read-and-execute-only folder: the program must notice that it cannot write there and
    // refuse before touching any output.
    ASSERT_EQ(chmod(out.c_str(), 0555), 0);
    // Permissions do not bind root, so root runs the program as an unprivileged user.
    TRunOptions options;
    options.asNobody = geteuid() == 0;
    const TRun run = RunCli({"--type", ".bmp", "--quiet", "--dest", out, in + "/a.txt", in + "/b.txt"}, options);
    // Refused with status 2 and only the one message, even under --quiet; a.bmp keeps its old
    // bytes and no b.bmp appears.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "pictolith-cli: destination '" + out + "' is not writable\n");
    EXPECT_EQ(FolderNames(out), std::vector<std::string>{"a.bmp"});
    EXPECT_EQ(ReadBytes(out + "/a.bmp"), "previous output");
}

// A small tmpfs as the destination, filled up so the outputs cannot be written: they are smaller
// than the file stream's buffer, so only the flush on close finds the disk full.
TEST_F(CliTest, FullDiskLeavesNoPartialFileAndKeepsOldOutputs) {
    REQUIRE_WRITERS(".bmp")
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    // unshare -rm runs the command as root in a new user namespace with its own mount namespace,
    // so a tmpfs can be mounted without privileges.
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
    // Each type that has a writer is run against the full disk in a fresh namespace.
    for (const char* type : {".bmp", ".png", ".jpg", ".gif"}) {
        if (!HasWriter(type)) continue;
        SCOPED_TRACE(type);
        // The script's arguments are $1 the destination, $2 the program, $3 and $4 the inputs and
        // $5 the type; "sh" fills $0.
        const TRun run = RunProgram({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh", dest, PICTOLITH_CLI,
                                     in + "/a.txt", in + "/b.txt", type});
        // Exit 90 is the script's own code for a failed mount, so it stops the test rather than
        // being read as the program's status.
        ASSERT_NE(run.status, 90) << run.err;
        // Traced: the first run ends with status 1; ls -A lists only a plus the type and filler,
        // so no partial file was left; the old output still reads previous output; after space is
        // freed the second run exits 0.
        EXPECT_EQ(run.out, std::string("status=1\na") + type + "\nfiller\nprevious output\nthen=0\n");
        EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/a.txt: ")) << run.err;
        EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/b.txt: ")) << run.err;
        // Both inputs fail on the full disk, which gives 2 of 2 in the summary.
        EXPECT_TRUE(Contains(run.err, "pictolith-cli: 2 of 2 files failed\n")) << run.err;
    }
}

TEST_F(CliTest, APlantedLinkIsReplacedAndItsTargetKept) {
    REQUIRE_WRITERS(".bmp")
    WriteBytes(in + "/a.txt", kTextWithoutPicture);
    WriteBytes(root / "victim", "do not touch");
    // A symbolic link stands where a.bmp will be written, pointing at a file outside the
    // destination.
    ASSERT_EQ(symlink((root / "victim").c_str(), (out + "/a.bmp").c_str()), 0);
    const TRun run = RunCli({"--type", "bmp", "--dest", out, in + "/a.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The link's target is unchanged, so the output was not written through the link.
    EXPECT_EQ(ReadBytes(root / "victim"), "do not touch");
    struct stat info {};
    // lstat does not follow links, so this sees that a.bmp is now a regular file of its own.
    ASSERT_EQ(lstat((out + "/a.bmp").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(QImage(Q(out + "/a.bmp")).size(), QSize(128, 128));
}

TEST_F(CliTest, AListedSourceIsNeverOverwritten) {
    REQUIRE_WRITERS(".bmp")
    MakeImage(in + "/photo.bmp", 20, 20, Qt::magenta);
    WriteBytes(in + "/notes.txt", kTextWithoutPicture);
    const std::string original = ReadBytes(in + "/photo.bmp");
    // The destination is the source folder itself, so photo.bmp would be written over itself; that
    // one file must fail and keep its bytes, while notes.bmp is still made.
    const TRun run = RunCli({"--type", "bmp", "--dest", in, in});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: failed: " + in + "/photo.bmp: ")) << run.err;
    EXPECT_EQ(ReadBytes(in + "/photo.bmp"), original);
    EXPECT_TRUE(QImage(Q(in + "/notes.bmp")).width() > 0);
}

// Runs the program with standard error on a terminal and returns what the terminal got.
std::string TerminalOutput(const std::vector<std::string>& args, unsigned short columns = 80) {
    std::vector<std::string> argv{PICTOLITH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // execv takes non-const char pointers; the strings in argv stay alive in the child until execv
    // replaces it.
    for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
    raw.push_back(nullptr);
    int master = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    // forkpty gives the child a new terminal of the given size, with all three standard streams on
    // it, and hands the parent the master side.
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        // Only standard error stays on the terminal.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execv(raw[0], raw.data());
        // _exit rather than a return, so a child whose execv failed does not go on running the
        // test program.
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        // Reads everything the terminal receives until read stops giving data.
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has gone
        }
    }
    close(master);
    // Reaps the child; its exit status is not checked here.
    waitpid(pid, nullptr, 0);
    return text;
}

// The bar is redrawn for the terminal's new width as soon as it is resized, also while a file
// takes long: here a thumbnailer that sleeps.
TEST_F(CliTest, ProgressBarFollowsATerminalThatIsResized) {
    REQUIRE_WRITERS(".bmp")
    MakeImage(in + "/a.png", 20, 20, Qt::red);
    WriteBytes(in + "/slow.txt", kTextWithoutPicture);
    // A thumbnailer that sleeps three seconds and then fails keeps slow.txt in progress long
    // enough to resize the terminal partway through that file.
    const std::string script = root / "sleeping-thumbnailer.sh";
    WriteBytes(script, "#!/bin/sh\nsleep 3\nexit 1\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    // The data folder is the fixture's XDG_DATA_HOME and may already exist.
    ASSERT_EQ(mkdir((root / "data").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir((root / "data/thumbnailers").c_str(), 0755), 0);
    // Registered for text/plain in the data home's thumbnailers folder, so it is the one that
    // handles slow.txt.
    WriteBytes(root / "data/thumbnailers/sleep.thumbnailer",
               "[Thumbnailer Entry]\nExec=" + script + " %i %o %s\nMimeType=text/plain;\n");

    // Built before the fork, so the child only has to open, dup2 and execl.
    const std::string program = PICTOLITH_CLI, dest = out, a = in + "/a.png", slow = in + "/slow.txt";
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // One job makes a.png finish before slow.txt starts, so the bar sits at 1 of 2 while the
        // slow file is made.
        execl(program.c_str(), program.c_str(), "--type", "bmp", "--jobs", "1", "--dest", dest.c_str(), a.c_str(),
              slow.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Whatever the terminal shows in `milliseconds` (less once the program has ended).
    auto readFor = [master](int milliseconds) {
        std::string text;
        pollfd ready{master, POLLIN, 0};
        char buffer[4096];
        for (int waited = 0; waited < milliseconds; waited += 50) {
            // poll waits at most 50 ms per step, so when nothing arrives the loop lasts roughly
            // the asked time.
            if (poll(&ready, 1, 50) <= 0) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            // Zero or an error means the program has ended and the terminal has closed.
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    };
    std::string before;
    // Waits through up to 100 reads of 100 ms, ten seconds in all, for the bar to reach 1/2.
    for (int i = 0; i < 100 && !Contains(before, "1/2"); ++i) before += readFor(100);
    EXPECT_TRUE(Contains(before, " 50%  1/2")) << before;
    size.ws_col = 30;
    // Setting the window size on the master resizes the terminal, which the kernel reports to the
    // program with SIGWINCH.
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    const std::string after = readFor(800);  // the slow file is still being made
    // The last carriage return starts the latest redraw, which runs up to the erase-to-end-of-line
    // sequence.
    const size_t redraw = after.rfind('\r');
    EXPECT_NE(redraw, std::string::npos) << "no redraw after the resize: " << after;
    if (redraw != std::string::npos) {
        const std::string line = after.substr(redraw + 1, after.find("\033[K", redraw) - redraw - 1);
        EXPECT_TRUE(Contains(line, " 50%  1/2")) << line;
        // At most 29 characters, one less than the new 30 columns, so the redraw cannot wrap.
        EXPECT_LE(line.size(), 29u) << line;
    }
    // Reads until the program ends, up to ten seconds, before closing the terminal and reaping the
    // child.
    readFor(10000);
    close(master);
    waitpid(pid, nullptr, 0);
}

TEST_F(CliTest, ProgressBarOnlyOnATerminalAndNotWhenQuiet) {
    REQUIRE_WRITERS(".bmp")
    for (const char* name : {"a", "b", "c"}) WriteBytes(in + "/" + name + ".txt", name);
    // Three widths, down to 24 columns.
    for (const unsigned short columns : {80, 40, 24}) {
        const std::string shown = TerminalOutput({"--type", "bmp", "--jobs", "1", "--dest", out, in}, columns);
        // With one job, each of the three files moves the bar one step: 1/3 is 33%, 2/3 rounds to
        // 67% and 3/3 is 100%.
        for (const char* step : {" 33%  1/3", " 67%  2/3", "100%  3/3"}) EXPECT_TRUE(Contains(shown, step)) << shown;
        // Every redraw fits the terminal, so none wraps onto a new line.
        std::istringstream redraws(shown);
        // Each piece between carriage returns is one redraw, and its text before the erase
        // sequence must stay within the column count minus one.
        for (std::string line; std::getline(redraws, line, '\r');) {
            const size_t end = line.find("\033[K");
            EXPECT_LE(static_cast<int>(line.substr(0, end).size()), columns - 1) << line;
        }
        // The bar redraws in place, so the terminal gets no newline at all, not even at the end.
        EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    }
    // --quiet leaves the terminal blank.
    EXPECT_EQ(TerminalOutput({"--quiet", "--type", "bmp", "--dest", out, in}), "");
    // Standard error redirected to a file gets no bar.
    EXPECT_EQ(RunCli({"--type", "bmp", "--dest", out, in}).err, "");
}

}  // namespace
