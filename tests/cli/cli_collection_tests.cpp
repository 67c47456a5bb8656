// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-cli over a collection: folders walked with --recursive, outputs kept apart with
// --mirror, lists read with --from, --update, --shard and the --report it writes.
#include "tests/cli/cli_test_support.h"

namespace {

// Every file below `folder`, by its path relative to it, sorted; links are listed, not followed.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> files;
    // The iterator's default options never descend through a link to a folder, so in/c/loop is met
    // once as an entry and never walked into, and a link cannot make the walk go round.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // is_directory follows links, so a link to a folder would count as a folder and be
        // dropped; is_symlink keeps such links listed. Real folders are left out, so an empty
        // folder adds nothing: a tree holding only a/b/x.txt gives just "a/b/x.txt".
        if (!entry.is_directory() || entry.is_symlink())
            files.push_back(entry.path().lexically_relative(folder).string());
    }
    // The iterator's order depends on the file system, so sorting lets the result be compared with
    // a fixed list.
    std::sort(files.begin(), files.end());
    return files;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Each search restarts one character after the last match, so overlapping matches count too:
    // Count("aaa", "aa") is 2. An empty part matches at every position, giving text.size() + 1.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A small collection: files in three levels of folders, a hidden file, an office lock file,
// "song" twice in one folder, "top" in two folders, and a link back to a folder.
class CollectionTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // mkdir makes no parents, so "/a" has to come before "/a/b" in this list.
        for (const char* folder : {"/a", "/a/b", "/c"}) ASSERT_EQ(mkdir((in + folder).c_str(), 0755), 0);
        for (const char* file :
             {"/top.txt", "/.hidden.txt", "/~$lock.txt", "/a/song.mp3", "/a/song.flac", "/a/b/deep.txt", "/c/top.txt"})
            WriteBytes(in + file, std::string("content of ") + file + kTextWithoutPicture);
        MakeImage(in + "/a/photo.png", 40, 30, QColor(200, 40, 90));
        // The link's target is relative to in/c, so in/c/loop leads to in/a; a walk that followed
        // it would meet a's files a second time.
        ASSERT_EQ(symlink("../a", (in + "/c/loop").c_str()), 0);
    }

    // Runs from the test's root folder, so relative paths start there.
    TRun Run(std::vector<std::string> args, const std::string& dest, const std::string& input = "/dev/null") {
        // The caller's arguments come after these, so every run writes bmp files into dest.
        args.insert(args.begin(), {"--type", "bmp", "--dest", dest});
        TRunOptions options;
        // Paths such as "in", "list.txt" and "x/odd\nname.txt" in the cases are relative to the
        // test's root folder.
        options.workingFolder = root.Path();
        // By default standard input is empty, so a run reads no list from it unless a case passes
        // a file, as the "--from -" case does with list0.
        options.inputFile = input;
        return RunCli(args, options);
    }
};

TEST_F(CollectionTest, WhatIsListedAndWhereItsOutputGoes) {
    REQUIRE_WRITERS(".bmp")
    WriteBytes(root / "list.txt", "in/a/song.mp3\n\nin/a/b\n");
    ASSERT_EQ(mkdir((root / "x").c_str(), 0755), 0);
    // A name holding a line break, which a list of lines would split in two, so it is listed only
    // in the NUL-separated list.
    WriteBytes(root / "x/odd\nname.txt", "a name with a line break");
    // The length is given because the text holds NUL bytes and would otherwise end at the first
    // one: "in/a\0" is 5 bytes, "in/c/top.txt\0" 13 and "x/odd\nname.txt\0" 15, 33 in all.
    WriteBytes(root / "list0", std::string("in/a\0in/c/top.txt\0x/odd\nname.txt\0", 33));
    const std::string deep = in + "/a/b/deep.txt";
    // Each case gives the outputs expected under dest and its warning count. The counts match the
    // sources sharing an output: flat and recursive, "song" twice in in/a and "top" in in and in/c
    // make two, while mirroring keeps the two tops apart and leaves one. No case yields an output
    // for ~$lock.txt or anything under in/c/loop.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> outputs;
        size_t warnings;
    } cases[] = {
        {"a folder, its own files", {"in"}, "/dev/null", {".hidden.bmp", "top.bmp"}, 0},
        {"recursive, flat",
         {"-r", "in"},
         "/dev/null",
         {".hidden.bmp", "deep.bmp", "photo.bmp", "song.bmp", "top.bmp"},
         2},
        {"recursive, mirrored",
         {"--recursive", "--mirror", "in"},
         "/dev/null",
         {".hidden.bmp", "a/b/deep.bmp", "a/photo.bmp", "a/song.bmp", "c/top.bmp", "top.bmp"},
         1},
        {"mirrored without recursion", {"--mirror", "in"}, "/dev/null", {".hidden.bmp", "top.bmp"}, 0},
        {"a relative file keeps its folders",
         {"--mirror", "in/a/b/deep.txt", "in/c"},
         "/dev/null",
         {"in/a/b/deep.bmp", "top.bmp"},
         0},
        {"absolute or climbing files go flat",
         {"--mirror", deep, "in/a/../top.txt"},
         "/dev/null",
         {"deep.bmp", "top.bmp"},
         0},
        {"a list of lines after the arguments",
         {"--from", "list.txt", "in/c"},
         "/dev/null",
         {"deep.bmp", "song.bmp", "top.bmp"},
         0},
        {"a NUL list on standard input",
         {"-r", "--mirror", "--from", "-", "-0"},
         root / "list0",
         {"b/deep.bmp", "in/c/top.bmp", "photo.bmp", "song.bmp", "x/odd\nname.bmp"},
         1},
        {"a path listed twice is taken once",
         {"-r", "in/a", "in/a/b", deep},
         "/dev/null",
         {"deep.bmp", "photo.bmp", "song.bmp"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dest;
        // Each case gets its own empty destination, so outputs of one case cannot show up in the
        // next.
        const TRun run = Run(c.args, dest.Path(), c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Tree(dest.Path()), c.outputs);
        EXPECT_EQ(Count(run.err, "warning: "), c.warnings) << run.err;
        // Counting line breaks too means standard error holds exactly the warning lines, one line
        // each, and no other complete line.
        EXPECT_EQ(Count(run.err, "\n"), c.warnings) << run.err;
    }
}

TEST_F(CollectionTest, ALinkPlantedInTheDestinationTreeRedirectsNothing) {
    REQUIRE_WRITERS(".bmp")
    const std::string elsewhere = root / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    // out/a becomes a link to a folder outside the destination, right where the mirrored outputs
    // of in/a would go.
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/a").c_str()), 0);
    ASSERT_EQ(mkdir((out + "/c").c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (out + "/c/top.bmp").c_str()), 0);  // at an output's own name
    // Two jobs run at once, and every file under in/a must still be refused.
    const TRun run = Run({"-r", "--mirror", "--jobs", "2", "in"}, out);
    EXPECT_EQ(run.status, 1);
    // Each source under in/a, song.flac included, fails with its own line naming out/a and "Not a
    // directory", instead of being written into the linked folder.
    for (const char* file : {"/a/song.flac", "/a/song.mp3", "/a/photo.png", "/a/b/deep.txt"})
        EXPECT_TRUE(
            Contains(run.err, "failed: " + in + file + ": cannot make the folder " + out + "/a: Not a directory\n"))
            << file << "\n"
            << run.err;
    EXPECT_TRUE(FolderNames(elsewhere).empty());
    // "a" is listed because Tree lists links; no a/... outputs exist, since nothing went through
    // out/a.
    EXPECT_EQ(Tree(out), (std::vector<std::string>{".hidden.bmp", "a", "c/top.bmp", "top.bmp"}));
    struct stat info {};
    ASSERT_EQ(lstat((out + "/c/top.bmp").c_str(), &info), 0);
    // lstat does not follow links, so a regular file here means the planted link was replaced by
    // the output rather than written through.
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// The report's lines by source, parsed by Qt.
std::map<std::string, QJsonObject> ReadReport(const std::string& path) {
    std::map<std::string, QJsonObject> lines;
    const std::string text = ReadBytes(path);
    size_t start = 0;
    // Walks the text one line at a time, each ending at a '\n'; a last piece with no '\n' is not
    // parsed but is caught by the check after the loop.
    for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        QJsonParseError error;
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start)), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text.substr(start, end - start);
        const QJsonObject object = document.object();
        // emplace fails for a key already present, so a source reported twice is an error.
        EXPECT_TRUE(lines.emplace(object.value("source").toString().toStdString(), object).second);
    }
    // After the loop start sits just past the last '\n', so it equals the size only when the text
    // is empty or ends with '\n': for "{}\n{}" start stops at 3 while the size is 5.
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
    // The inode of top.bmp is kept to tell later whether the file was replaced.
    ASSERT_EQ(stat((out + "/top.bmp").c_str(), &before), 0);

    // Nothing changed: every file is done already, and nothing is written.
    TRun run = Run({"-r", "--mirror", "--update", "--report", report, "in"}, out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The lock file gets no line; these seven are all the other files.
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{".hidden.txt", "skipped"},
                                                              {"top.txt", "skipped"},
                                                              {"a/song.flac", "skipped"},
                                                              {"a/song.mp3", "skipped"},
                                                              {"a/photo.png", "skipped"},
                                                              {"a/b/deep.txt", "skipped"},
                                                              {"c/top.txt", "skipped"}}));
    struct stat after {};
    ASSERT_EQ(stat((out + "/top.bmp").c_str(), &after), 0);
    // An equal inode shows top.bmp was not replaced by a new file.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A source newer than its output, a missing output, and the earlier of two sources of one
    // output changed: that output is made again from both, so the later still wins.
    const timespec future[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
    // Both times are set 100 seconds ahead, well past the outputs' times, so the sources count as
    // newer whatever the file system's time resolution.
    ASSERT_EQ(utimensat(AT_FDCWD, (in + "/a/b/deep.txt").c_str(), future, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (in + "/a/song.flac").c_str(), future, 0), 0);
    ASSERT_EQ(unlink((out + "/c/top.bmp").c_str()), 0);
    // An output replaced by a link is not taken for a current file.
    ASSERT_EQ(unlink((out + "/top.bmp").c_str()), 0);
    // top.bmp is now a link to another, current output; it must not pass for top.txt's own output.
    ASSERT_EQ(symlink((out + "/.hidden.bmp").c_str(), (out + "/top.bmp").c_str()), 0);
    run = Run({"-r", "--mirror", "--update", "--report", report, "in"}, out);
    EXPECT_EQ(run.status, 0) << run.err;
    // song.mp3 is written though unchanged, since it shares song.bmp with the changed song.flac;
    // photo.png and .hidden.txt, untouched, stay skipped.
    EXPECT_EQ(statuses(), (std::map<std::string, std::string>{{".hidden.txt", "skipped"},
                                                              {"top.txt", "written"},
                                                              {"a/song.flac", "written"},
                                                              {"a/song.mp3", "written"},
                                                              {"a/photo.png", "skipped"},
                                                              {"a/b/deep.txt", "written"},
                                                              {"c/top.txt", "written"}}));
    // A clean run into a fresh folder shows what the updated tree should hold; comparing byte for
    // byte checks, among the rest, that song.bmp still comes from the later of its two sources.
    TTempDir fresh;
    ASSERT_EQ(Run({"-r", "--mirror", "in"}, fresh.Path()).status, 0);
    for (const std::string& name : Tree(fresh.Path()))
        EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(fresh / name)) << name;
}

TEST_F(CollectionTest, ReportHasOneLinePerFileWithItsOutcome) {
    REQUIRE_WRITERS(".bmp")
    const bool decodes = ThumbnailMakerDecodesImages(root.Path());
    const std::string odd = in + "/c/latin\xe9.txt";  // not UTF-8
    WriteBytes(odd, "x");
    // The folder sits where the flat output of in/a/b/deep.txt goes.
    ASSERT_EQ(mkdir((out + "/deep.bmp").c_str(), 0755), 0);  // this output cannot be written
    const std::string report = root / "report.jsonl";
    // Without --mirror every output goes flat into out. The six lines are photo.png, both songs
    // and deep.txt under in/a, and top.txt and the odd name under in/c; in/c/loop is not walked.
    const TRun run = Run({"-r", "--report", report, "in/a", "in/c"}, out);
    EXPECT_EQ(run.status, 1);
    const std::map<std::string, QJsonObject> lines = ReadReport(report);
    EXPECT_EQ(lines.size(), 6u);

    // song.flac is left out of this table, which checks only these four; its line is counted in
    // the six above.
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
        // Only a failed line carries a reason, here the error from replacing a folder.
        if (e.status == "failed")
            EXPECT_EQ(line.value("reason").toString().toStdString(), "cannot replace " + e.output + ": Is a directory");
        else
            EXPECT_TRUE(line.value("reason").isNull());
    }

    // The exact bytes of a name that is not UTF-8 come back through Python's surrogateescape.
    ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "python3 comes with scripts/install-deps";
    // The script decodes each line's "source" from JSON and turns it back into file-system bytes
    // with os.fsencode, writing each name followed by a NUL.
    const TRun python = RunProgram({"/usr/bin/python3", "-c",
                                    "import json, os, sys\n"
                                    "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                    "    sys.stdout.buffer.write(os.fsencode(json.loads(line)['source']) + b'\\0')\n",
                                    report});
    EXPECT_EQ(python.status, 0) << python.err;
    // The trailing NUL makes the match end exactly where the name ends, so any extra bytes after
    // the odd name would fail it.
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
    // The unsharded flat run is the reference: the three shards merged must give the same names
    // and bytes.
    ASSERT_EQ(Run({"-r", "in"}, whole.Path()).status, 0);
    std::map<std::string, std::string> merged;
    std::map<std::string, unsigned> shardOf;
    for (unsigned k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        TTempDir part;
        const std::string report = root / ("report" + std::to_string(k));
        const TRun run = Run({"-r", "--shard", std::to_string(k) + "/3", "--report", report, "in"}, part.Path());
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& name : Tree(part.Path()))
            EXPECT_TRUE(merged.emplace(name, ReadBytes(part / name)).second) << name;
        // Likewise each source may appear in only one shard's report.
        for (const auto& [source, line] : ReadReport(report)) EXPECT_TRUE(shardOf.emplace(source, k).second) << source;
    }
    // Seven sources in all: every file of the collection but the lock file.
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
    EXPECT_EQ(empty.out, "");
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
    // parallel puts each of 1, 2 and 3 after ":::" in place of {}, starting three runs at once
    // with --shard 1/3, 2/3 and 3/3 into the same destination; "--halt never" lets all three
    // finish even if one fails.
    const TRun run = RunProgram({"/usr/bin/parallel",
                                 "--will-cite",
                                 "--halt",
                                 "never",
                                 "-j",
                                 "3",
                                 PICTOLITH_CLI,
                                 "--quiet",
                                 "--recursive",
                                 "--mirror",
                                 "--type",
                                 "bmp",
                                 "--shard",
                                 "{}/3",
                                 "--dest",
                                 out,
                                 "in",
                                 ":::",
                                 "1",
                                 "2",
                                 "3"},
                                options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> names = Tree(whole.Path());
    ASSERT_EQ(Tree(out), names);
    // The shared destination must match one mirrored run in names and in bytes.
    for (const std::string& name : names) EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(whole / name)) << name;
}

TEST_F(CollectionTest, NothingIsPrintedWhenAllWentWellAndFailuresAreNamed) {
    REQUIRE_WRITERS(".bmp")
    TRun run = Run({"in"}, out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // A folder takes the place of the flat output song.bmp.
    ASSERT_EQ(mkdir((out + "/song.bmp").c_str(), 0755), 0);
    run = Run({"--quiet", "--mirror", "in/a/song.mp3"}, out);  // goes to in/a/song.bmp: fine
    EXPECT_EQ(run.status, 0);
    // An absolute path is not mirrored, so its output would be out/song.bmp, the folder, and the
    // run fails.
    run = Run({"--quiet", in + "/a/song.mp3"}, out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "failed: " + in + "/a/song.mp3: ")) << run.err;
    // --quiet still leaves the failure line and the summary on standard error.
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: 1 of 1 file failed\n")) << run.err;
}

TEST_F(CollectionTest, AnUnreadableFolderIsNamedAndTheRestIsWritten) {
    REQUIRE_WRITERS(".bmp")
    ASSERT_EQ(chmod((in + "/a/b").c_str(), 0), 0);
    // The destination is opened to every user so the unprivileged run can still write into it.
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    // Permissions do not bind root, so root runs the program as an unprivileged user.
    TRunOptions options;
    // The run switches user only when the test itself runs as root.
    options.asNobody = geteuid() == 0;
    // Run is not used here: in is absolute, so no working folder is needed, and the options carry
    // asNobody.
    const TRun run = RunCli({"--type", "bmp", "-r", "--mirror", "--dest", out, in}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, "pictolith-cli: cannot read the folder " + in + "/a/b: Permission denied\n"))
        << run.err;
    // The unreadable folder gets its own line and is not counted as a failed file.
    EXPECT_FALSE(Contains(run.err, "failed")) << run.err;
    // Every output but a/b/deep.bmp is written; the walk goes on past the folder it cannot read.
    EXPECT_EQ(Tree(out),
              (std::vector<std::string>{".hidden.bmp", "a/photo.bmp", "a/song.bmp", "c/top.bmp", "top.bmp"}));
}

}  // namespace
