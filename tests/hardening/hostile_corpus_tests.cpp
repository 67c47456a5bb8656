// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The hostile-input corpus through the command-line exporter: no crash, no hang, every listed
// file either written (and readable) or named as failed, nothing written outside the
// destination, and no file made by a name that tries to run a command.
#include "export/export_run.h"
#include "export/file_list.h"
#include "tests/export/test_files.h"
#include "tests/export/test_process.h"

#include <QImage>
#include <QRandomGenerator>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

TRunOptions InFolder(const std::string& folder, int seconds) {
    TRunOptions options;
    options.workingFolder = folder;
    options.timeLimit = std::chrono::seconds(seconds);
    return options;
}

using TSnapshot = std::map<std::string, std::tuple<mode_t, off_t, int64_t>>;

// Every entry of a folder with its type, size and change time, links not followed.
TSnapshot Snapshot(const std::string& folder) {
    TSnapshot snapshot;
    for (const std::string& name : FolderNames(folder)) {
        struct stat info {};
        if (lstat((folder + "/" + name).c_str(), &info) == 0)
            snapshot[name] = {info.st_mode, info.st_size,
                              static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
    }
    return snapshot;
}

TEST(HostileCorpus, EveryFileWrittenOrNamedAndNothingElseTouched) {
    TTempDir root;
    ASSERT_FALSE(root.Path().empty());
    const std::string corpus = root / "corpus", dest = root / "dest", work = root / "work";
    ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    const TRun made = RunProgram({"python3", PICTOLITH_CORPUS_SCRIPT, corpus}, InFolder(work, 300));
    ASSERT_EQ(made.status, 0) << made.err;
    const TSnapshot before = Snapshot(corpus);
    const std::vector<std::string> listed = ListFolderFiles(corpus);
    ASSERT_GT(listed.size(), 60u);

    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        for (const std::string& name : FolderNames(dest)) unlink((dest + "/" + name).c_str());
        const TRun run = RunProgram(
            {PICTOLITH_CLI, "--type", ".png", "--size", "64", "--jobs", jobs, "--quiet", "--dest", dest, corpus},
            InFolder(work, 600));
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;

        std::vector<std::string> expected;
        for (const std::string& source : listed) {
            const std::string output = BuildOutputPath(dest, source, ".png");
            expected.push_back(output.substr(dest.size() + 1));
            if (run.err.find(source) != std::string::npos) continue;  // named as failed
            // Read by bytes: a name that is not valid UTF-8 has no QString that opens it.
            const std::string bytes = ReadBytes(output);
            const QImage picture =
                QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG");
            EXPECT_FALSE(picture.isNull()) << "neither written nor named: " << source;
            EXPECT_TRUE(picture.width() >= 1 && picture.width() <= 64 && picture.height() >= 1 &&
                        picture.height() <= 64)
                << source;
        }
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        // Only outputs in the destination: no temporary files left, nothing under another name.
        for (const std::string& name : FolderNames(dest))
            EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), name)) << "unexpected " << name;
        EXPECT_EQ(Snapshot(corpus), before);
        EXPECT_TRUE(FolderNames(work).empty());
        EXPECT_EQ(FolderNames(root.Path()), (std::vector<std::string>{"corpus", "dest", "work"}));
        for (const std::string& folder : {work, corpus, dest, root.Path(), std::string("/tmp"), std::string(".")})
            for (const char* planted : {"pwned-by-name", "pwned-by-backquote"})
                EXPECT_NE(access((folder + "/" + planted).c_str(), F_OK), 0) << folder << "/" << planted;
    }
}

// A picture whose files are large in every format: noise compresses badly.
void MakeNoisyPng(const std::string& path) {
    QImage image(128, 128, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) image.setPixel(x, y, random.generate() | 0xFF000000u);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

class FailingDisk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.Path().empty());
        ASSERT_EQ(mkdir(dest.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        MakeNoisyPng(in + "/photo.png");
    }

    // The preloaded shim making writes or closes in the destination fail.
    TRunOptions ShimFault(const std::string& name, const std::string& value) const {
        TRunOptions faults;
        faults.environment = {{"LD_PRELOAD", WRITE_FAULT_SHIM},
                              {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                              {"FAULT_DIR", dest},
                              {name, value}};
        return faults;
    }

    // Exports photo.png with the given faults over an existing output, which must survive.
    void ExpectFailureKeepsOldOutput(const std::string& type, TRunOptions faults) {
        const std::string output = dest + "/photo" + type;
        for (const std::string& name : FolderNames(dest)) unlink((dest + "/" + name).c_str());
        WriteBytes(output, "the earlier output");
        faults.workingFolder = root.Path();
        faults.timeLimit = std::chrono::seconds(120);
        const TRun run = RunProgram(
            {PICTOLITH_CLI, "--type", type, "--size", "128", "--quiet", "--dest", dest, in + "/photo.png"}, faults);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("failed: " + in + "/photo.png"), std::string::npos) << run.err;
        EXPECT_EQ(ReadBytes(output), "the earlier output");
        EXPECT_EQ(FolderNames(dest), std::vector<std::string>{"photo" + type});
    }

    TTempDir root;
    std::string dest = root / "dest";
    std::string in = root / "in";
};

TEST_F(FailingDisk, WriteThatFailsAfterNBytes) {
    for (const char* type : {".jpg", ".png", ".gif", ".bmp"})
        for (const char* after : {"0", "1", "54", "700", "8000"}) {
            SCOPED_TRACE(std::string(type) + " after " + after);
            ExpectFailureKeepsOldOutput(type, ShimFault("FAULT_WRITE_AFTER", after));
        }
}

TEST_F(FailingDisk, CloseThatFails) {
    for (const char* type : {".jpg", ".png", ".gif", ".bmp"}) {
        SCOPED_TRACE(type);
        ExpectFailureKeepsOldOutput(type, ShimFault("FAULT_CLOSE", "1"));
    }
}

// The exporter killed by SIGKILL in the middle of writing an output, before any byte of it and
// part way through: nothing of that save may stay in the destination, not even a hidden file,
// and an older output of the same name stays as it was.
TEST_F(FailingDisk, KilledMidWriteLeavesNothingBehind) {
    for (const char* type : {".jpg", ".png", ".gif", ".bmp"})
        for (const bool older : {false, true}) {
            const std::string after = older ? "700" : "0";
            SCOPED_TRACE(std::string(type) + " killed after " + after);
            const std::string output = dest + "/photo" + type;
            for (const std::string& name : FolderNames(dest)) unlink((dest + "/" + name).c_str());
            if (older) WriteBytes(output, "the earlier output");
            TRunOptions faults = ShimFault("FAULT_KILL_AFTER", after);
            faults.workingFolder = root.Path();
            faults.timeLimit = std::chrono::seconds(120);
            const TRun run = RunProgram(
                {PICTOLITH_CLI, "--type", type, "--size", "128", "--quiet", "--dest", dest, in + "/photo.png"}, faults);
            EXPECT_EQ(run.status, 128 + SIGKILL) << run.err;
            if (older) {
                EXPECT_EQ(FolderNames(dest), std::vector<std::string>{"photo" + std::string(type)});
                EXPECT_EQ(ReadBytes(output), "the earlier output");
            } else {
                EXPECT_EQ(FolderNames(dest), std::vector<std::string>{});
            }
        }
}

// Where the file system makes no unnamed files, a hidden file beside the output takes their
// place: a failed save removes it, a good one leaves the output alone.
TEST_F(FailingDisk, WithoutUnnamedFilesTheHiddenFileGoesToo) {
    for (const char* type : {".jpg", ".png", ".gif", ".bmp"}) {
        SCOPED_TRACE(type);
        for (const auto& [fault, value] : {std::pair{"FAULT_WRITE_AFTER", "54"}, std::pair{"FAULT_CLOSE", "1"}}) {
            SCOPED_TRACE(fault);
            TRunOptions faults = ShimFault(fault, value);
            faults.environment.emplace_back("FAULT_NO_TMPFILE", "1");
            ExpectFailureKeepsOldOutput(type, faults);
        }
        TRunOptions plain = ShimFault("FAULT_NO_TMPFILE", "1");
        plain.timeLimit = std::chrono::seconds(120);
        const TRun run = RunProgram(
            {PICTOLITH_CLI, "--type", type, "--size", "64", "--quiet", "--dest", dest, in + "/photo.png"}, plain);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FolderNames(dest), std::vector<std::string>{"photo" + std::string(type)});
        EXPECT_EQ(QImage(QString::fromStdString(dest + "/photo" + type)).width(), 64);
    }
}

TEST_F(FailingDisk, FileSizeLimit) {
    for (const char* type : {".jpg", ".png", ".gif", ".bmp"}) {
        SCOPED_TRACE(type);
        TRunOptions limited;
        limited.fileSizeLimit = 1000;
        ExpectFailureKeepsOldOutput(type, limited);
    }
}

TEST_F(FailingDisk, DestinationRemovedBetweenFiles) {
    MakeNoisyPng(in + "/second.png");
    MakeNoisyPng(in + "/third.png");
    const std::vector<std::string> paths{in + "/photo.png", in + "/second.png", in + "/third.png"};
    std::vector<std::string> failed;
    TExportCallbacks callbacks;
    callbacks.ReadSettings = [this] { return TExportSettings{"64", ".png", dest}; };
    callbacks.FileFinished = [this](size_t index, size_t, int) {
        if (index == 0) {
            for (const std::string& name : FolderNames(dest)) unlink((dest + "/" + name).c_str());
            rmdir(dest.c_str());
        }
    };
    callbacks.FileFailed = [&](size_t, const std::string& path, const TFileExportResult&) { failed.push_back(path); };
    const TExportRunResult result = RunExportList(paths, callbacks);
    EXPECT_TRUE(result.ErrorFlag);
    EXPECT_EQ(result.Written, 1u);
    EXPECT_EQ(result.Failed, 2u);
    EXPECT_EQ(failed, (std::vector<std::string>{in + "/second.png", in + "/third.png"}));
    EXPECT_NE(access(dest.c_str(), F_OK), 0);  // not made again
    EXPECT_EQ(FolderNames(root.Path()), (std::vector<std::string>{"in"}));
}

}  // namespace
