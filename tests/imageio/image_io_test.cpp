// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The save dispatch: extension rules, the per-format frames, the abort flag and file creation.
#include "imageio/errors.h"
#include "imageio/image_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Tag of the last recording writer to run; SetUp clears it, so an empty value means no writer was
// called.
std::string g_lastWriter;

// Writes its tag, the width cut to a byte and the pixel format id, so the file shows which writer
// ran and what buffer it got, then reports 50.
template <char Tag>
void RecordingWriter(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals&, TIOProgressRecord& progress) {
    g_lastWriter = std::string(1, Tag);
    const uint8_t bytes[3] = {uint8_t(Tag), uint8_t(bitmap.Width()), uint8_t(bitmap.PixelFormat())};
    stream.Write(bytes, sizeof bytes);
    progress.Report(50);
}

// Throws from inside a writer to show how the dispatch passes on a writer's error.
void FailingWriter(TIOStream&, TIOBitmap&, TIOParamsVals&, TIOProgressRecord&) {
    throw EInvalidGraphic("writer failed");
}

// Puts the writers back as they were when the test began, however it ends.
class TWritersGuard {
public:
    // Copies the whole table at construction.
    TWritersGuard() : saved_(Writers()) {}
    ~TWritersGuard() { Writers() = saved_; }
    // The table as it stood at construction; the fixture's guard is built before SetUp swaps in
    // recording writers, so there it holds the real ones.
    const TIOWriterTable& Saved() const { return saved_; }
    TWritersGuard(const TWritersGuard&) = delete;
    TWritersGuard& operator=(const TWritersGuard&) = delete;

private:
    TIOWriterTable saved_;
};

// A format registered for one test and removed again.
class TRegisteredFormat {
public:
    // Remembers the registry size before adding; the destructor truncates back to it, which drops
    // this entry and any added after it.
    explicit TRegisteredFormat(TIOFileFormatInfo info) : count_(FileFormats().size()) {
        RegisterFileFormat(std::move(info));
    }
    ~TRegisteredFormat() { FileFormats().resize(count_); }
    TRegisteredFormat(const TRegisteredFormat&) = delete;
    TRegisteredFormat& operator=(const TRegisteredFormat&) = delete;

private:
    size_t count_;
};

class SaveDispatchTest : public ::testing::Test {
protected:
    // Each slot of the JPEG, PNG, GIF and BMP table gets a recording writer with its own tag.
    void SetUp() override {
        Writers() =
            TIOWriterTable{RecordingWriter<'J'>, RecordingWriter<'P'>, RecordingWriter<'G'>, RecordingWriter<'B'>};
        g_lastWriter.clear();
        // Named by process and test, and emptied first, so leftovers from an earlier run cannot
        // affect a test.
        dir_ = fs::temp_directory_path() / ("pictolith-dispatch-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A 7 by 4 picture at 24 bits, so a recording writer writes its tag, 7 and io24RGB.
        TBitmap picture;
        picture.SetBitsPerPixel(24);
        picture.SetSize(7, 4);
        picture.FillRect(0, 0, 7, 4, RGBColor(1, 2, 3));
        *view_.GetIO()->GetBitmap() = picture;
        io_ = view_.GetIO();
        // finished_ counts OnFinishWork calls, and lastPercent_ keeps the last reported
        // percentage.
        io_->OnFinishWork = [this](void*) { ++finished_; };
        io_->OnProgress = [this](void*, int percent) { lastPercent_ = percent; };
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared first, so it is built before SetUp and puts the real writers back after TearDown.
    TWritersGuard writers_;
    fs::path dir_;
    TImageView view_;
    TImageIO* io_ = nullptr;
    int finished_ = 0;
    int lastPercent_ = -1;
};

struct DispatchCase {
    const char* name;
    char writer;
    int fileType;
};

class DispatchByExtension : public SaveDispatchTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchByExtension, LowerCasedExtensionPicksTheWriter) {
    const DispatchCase& c = GetParam();
    const std::string path = Path(c.name);
    io_->SaveToFile(path);
    EXPECT_EQ(g_lastWriter, std::string(1, c.writer));
    EXPECT_EQ(io_->AbortRequested, 0);
    EXPECT_EQ(io_->Params.FileName, path);
    EXPECT_EQ(io_->Params.FileType, c.fileType);
    // The writer's three bytes reach the file, and 100 after its own 50 shows the dispatch reports
    // the end itself.
    EXPECT_EQ(Contents(path), std::string({c.writer, char(7), char(io24RGB)}));
    EXPECT_EQ(finished_, 1);
    EXPECT_EQ(lastPercent_, 100);
}

// Extensions match in any letter case, and the number is the file type the save records. Only the
// last extension counts, as x.tar.png shows.
INSTANTIATE_TEST_SUITE_P(Names, DispatchByExtension,
                         ::testing::Values(DispatchCase{"a.jpg", 'J', 3}, DispatchCase{"a.JPG", 'J', 3},
                                           DispatchCase{"a.Jpeg", 'J', 3}, DispatchCase{"a.jpe", 'J', 3},
                                           DispatchCase{"a.jif", 'J', 3}, DispatchCase{"a.png", 'P', 8},
                                           DispatchCase{"a.GIF", 'G', 2}, DispatchCase{"a.bmp", 'B', 5},
                                           DispatchCase{"a.dib", 'B', 5}, DispatchCase{"a.rle", 'B', 5},
                                           DispatchCase{"x.tar.png", 'P', 8}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become _ and the index keeps every name distinct.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(info.index);
                         });

TEST(ExtractLowerExtension, FollowsTheLastDotAfterTheLastSlash) {
    // The result includes the dot and is lower-cased; a dot before the last slash does not count,
    // ".png" alone gives ".png", and a trailing dot gives ".".
    EXPECT_EQ(ExtractLowerExtension("/tmp/photo.JPEG"), ".jpeg");
    EXPECT_EQ(ExtractLowerExtension("/tmp/a.b/file"), "");
    EXPECT_EQ(ExtractLowerExtension("/tmp/file"), "");
    EXPECT_EQ(ExtractLowerExtension("/tmp/.png"), ".png");
    EXPECT_EQ(ExtractLowerExtension("/tmp/name."), ".");
    // Non-ASCII bytes before the dot leave the lower-casing of the extension intact.
    EXPECT_EQ(ExtractLowerExtension("/tmp/\xC3\x84.PNG"), ".png");
}

TEST_F(SaveDispatchTest, UnknownOrMissingExtensionWritesNothingAndFlagsAbort) {
    // The a.b folder puts the dot of "a.b/file" in a directory name, so that path has no
    // extension.
    fs::create_directories(dir_ / "a.b");
    // ".tif" and ".pcx" are refused just like unknown names.
    for (const char* name : {"picture.xyz", "picture", "a.b/file", "picture.tif", "picture.pcx"}) {
        io_->AbortRequested = 0;
        io_->SaveToFile(Path(name));
        EXPECT_EQ(io_->AbortRequested, 1) << name;
        EXPECT_FALSE(fs::exists(Path(name))) << name;
    }
    EXPECT_EQ(g_lastWriter, "");
    // No writer ran, and OnFinishWork was never called for any of these names.
    EXPECT_EQ(finished_, 0);
}

// A save into an open descriptor: the name's extension picks the writer as for a file, nothing is
// made by the name, the bytes go to the descriptor's file and the descriptor stays open for the
// caller. A type without a writer, or a descriptor that takes no bytes, flags the abort.
TEST_F(SaveDispatchTest, SaveToDescriptorWritesThroughItAndLeavesItOpen) {
    const struct {
        const char* name;
        char writer;  // 0: none
        int openFlags;
    } cases[] = {
        {"out.jpg", 'J', O_WRONLY}, {"out.PNG", 'P', O_WRONLY}, {"out.gif", 'G', O_WRONLY},
        {"out.bmp", 'B', O_WRONLY}, {"out.xyz", 0, O_WRONLY},   {"out.png", 0, O_RDONLY},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.openFlags == O_RDONLY ? " read-only" : ""));
        const std::string target = Path("target" + std::to_string(index++));
        // Creates the target empty, then reopens it with the case's flags.
        close(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        const int fd = open(target.c_str(), c.openFlags | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        io_->AbortRequested = 0;
        io_->SaveToDescriptor(fd, Path(c.name));
        // A read-only descriptor takes no bytes, so that case raises the flag just as the unknown
        // type does.
        const bool written = c.writer != 0 && c.openFlags == O_WRONLY;
        EXPECT_EQ(io_->AbortRequested, written ? 0 : 1);
        EXPECT_EQ(Contents(target), written ? std::string({c.writer, char(7), char(io24RGB)}) : std::string());
        EXPECT_FALSE(fs::exists(Path(c.name)));
        // F_GETFD succeeds only on an open descriptor, which shows the save did not close it.
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
        close(fd);
    }
}

TEST_F(SaveDispatchTest, EmptyNameDoesNothing) {
    // Finding 5 unchanged shows the empty name returns before the flag is touched.
    io_->AbortRequested = 5;
    io_->SaveToFile("");
    EXPECT_EQ(io_->AbortRequested, 5);
    EXPECT_EQ(finished_, 0);
    EXPECT_EQ(g_lastWriter, "");
}

TEST_F(SaveDispatchTest, ExistingTargetIsTruncated) {
    const std::string path = Path("old.bmp");
    // 1000 old bytes shrink to the three written, so the target is opened with truncation.
    std::ofstream(path) << std::string(1000, 'x');
    io_->SaveToFile(path);
    EXPECT_EQ(Contents(path).size(), 3u);
}

TEST_F(SaveDispatchTest, UncreatableTargetRaisesTheMessage) {
    for (const char* name : {"missing/a.jpg", "missing/a.gif", "missing/a.bmp", "missing/a.png"}) {
        finished_ = 0;
        const std::string path = Path(name);
        try {
            io_->SaveToFile(path);
            FAIL() << "no exception for " << name;
        } catch (const EIOFileCreateError& error) {
            // The message quotes the path and appends the system's text for the failed creation.
            EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + path + "\". No such file or directory");
        }
        EXPECT_EQ(io_->AbortRequested, 1) << name;
        // A failed creation leaves FileName empty.
        EXPECT_TRUE(io_->Params.FileName.empty());
        // The BMP save fails before its clean-up starts; the others report the end of work.
        EXPECT_EQ(finished_, std::string(name).ends_with(".bmp") ? 0 : 1) << name;
    }
}

TEST_F(SaveDispatchTest, WriterFailureLeavesTheFileAndPassesTheError) {
    Writers().Png = FailingWriter;
    const std::string path = Path("broken.png");
    // The file was created before the writer ran, so it remains; the flag stays 0 and the name and
    // type stay unset, yet OnFinishWork still runs.
    EXPECT_THROW(io_->SaveToFile(path), EInvalidGraphic);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(io_->AbortRequested, 0);
    EXPECT_TRUE(io_->Params.FileName.empty());
    EXPECT_EQ(io_->Params.FileType, 0);
    EXPECT_EQ(finished_, 1);
}

TEST_F(SaveDispatchTest, FormatWithoutWriterBehavesAsUnknown) {
    // An empty slot is treated as an unknown extension: no file, a raised flag and no finish call.
    Writers().Gif = nullptr;
    io_->SaveToFile(Path("none.gif"));
    EXPECT_EQ(io_->AbortRequested, 1);
    EXPECT_FALSE(fs::exists(Path("none.gif")));
    EXPECT_EQ(finished_, 0);
}

TEST_F(SaveDispatchTest, JpegSaveConvertsThirtyTwoBitsButPngLeavesTheBuffer) {
    TBitmap picture;
    picture.SetBitsPerPixel(32);
    picture.SetSize(2, 2);
    *io_->GetBitmap() = picture;
    io_->SaveToFile(Path("a.png"));
    // Byte 2 is the pixel format the writer received: PNG gets the 32-bit buffer, and JPEG a
    // 24-bit one.
    EXPECT_EQ(Contents(Path("a.png"))[2], char(io32RGB));
    io_->SaveToFile(Path("a.jpg"));
    EXPECT_EQ(Contents(Path("a.jpg"))[2], char(io24RGB));
}

TEST_F(SaveDispatchTest, RegistryEntryWithWriterRunsTheGenericSave) {
    // Extensions are upper case, separated by semicolons and without dots, yet ".Test2" still
    // matches TEST2.
    const TRegisteredFormat registered({77, "Test format", "TST;TEST2", RecordingWriter<'T'>});
    const std::string path = Path("a.Test2");
    io_->SaveToFile(path);
    EXPECT_EQ(g_lastWriter, "T");
    EXPECT_EQ(io_->Params.FileType, 77);
    EXPECT_EQ(io_->AbortRequested, 0);
}

// A registered format never takes an extension that a built-in row lists, with or without a
// writer: the table is walked in order and the first row listing the extension decides.
TEST_F(SaveDispatchTest, BuiltInRowsComeBeforeRegisteredFormats) {
    const TRegisteredFormat registered({78, "Shadow", "PNG;TIF", RecordingWriter<'S'>});
    io_->SaveToFile(Path("a.png"));
    EXPECT_EQ(g_lastWriter, "P");
    io_->SaveToFile(Path("a.tif"));
    // TIF belongs to a built-in row without a writer, so the registered row is never reached and
    // the save fails as unknown.
    EXPECT_EQ(io_->AbortRequested, 1);
    // SaveFailure keeps the reason for the latest raised flag.
    EXPECT_EQ(io_->SaveFailure().Text(), "unknown type");
    EXPECT_FALSE(fs::exists(Path("a.tif")));
}

// The format given as its table row, not found again from the name: the name only labels the file.
TEST_F(SaveDispatchTest, SaveToDescriptorWithARowIgnoresTheNamesExtension) {
    const std::string target = Path("target");
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The GIF row is passed directly, so label.xyz neither blocks the save nor picks another
    // writer.
    io_->SaveToDescriptor(fd, Path("label.xyz"), BuiltInFormat(TIOSaveFrame::Gif));
    close(fd);
    EXPECT_EQ(io_->AbortRequested, 0);
    EXPECT_EQ(Contents(target), std::string({'G', char(7), char(io24RGB)}));
    EXPECT_EQ(io_->Params.FileType, kFileTypeGif);
}

// Why the flag is up travels with it: a full disk, seen by the writer itself (a BMP larger than
// the stream's buffer) or only when the buffer is flushed at the close, and an unknown type.
TEST_F(SaveDispatchTest, TheAbortFlagComesWithItsReason) {
    // /dev/full opens for writing but fails every write with ENOSPC, and the test is skipped where
    // it cannot be written.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const bool realWriters : {false, true}) {
        SCOPED_TRACE(realWriters ? "large picture, real writers" : "three bytes, recording writers");
        // An inner guard puts the recording writers back at the end of each pass, after the second
        // pass installs the real ones.
        TWritersGuard writers;
        if (realWriters) {
            // The fixture's guard saved the real writers before SetUp replaced them.
            Writers() = writers_.Saved();
            TBitmap picture;
            picture.SetBitsPerPixel(24);
            // 300 by 300 at 24 bits gives 270000 bytes of pixels, filled with a varying pattern.
            picture.SetSize(300, 300);
            for (int y = 0; y < 300; ++y) {
                uint8_t* row = picture.ScanLine(y);
                for (int i = 0; i < 900; ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13 + (i ^ y));
            }
            *io_->GetBitmap() = picture;
        }
        for (const char* name : {"out.jpg", "out.png", "out.gif", "out.bmp"}) {
            SCOPED_TRACE(name);
            const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            io_->SaveToDescriptor(fd, Path(name));
            close(fd);
            EXPECT_EQ(io_->AbortRequested, 1);
            // Whether the writer meets the error itself or only at the close, the reason comes out
            // as a full disk.
            EXPECT_EQ(io_->SaveFailure().Text(), "disk full");
        }
    }
    io_->SaveToFile(Path("out.xyz"));
    // A later unknown type replaces the reason, and a successful save clears it back to None.
    EXPECT_EQ(io_->SaveFailure().Text(), "unknown type");
    io_->SaveToFile(Path("out.png"));
    EXPECT_EQ(io_->AbortRequested, 0);
    EXPECT_EQ(io_->SaveFailure().Kind, TIOFailureKind::None);
}

TEST(SaveFailure, StreamErrorsNameAFullDiskOrTheSystemsMessage) {
    // ENOSPC and EDQUOT both count as a full disk, any other nonzero code gives "write error: "
    // with strerror's text, and 0 gives the bare words.
    EXPECT_EQ(StreamFailure(ENOSPC).Text(), "disk full");
    EXPECT_EQ(StreamFailure(EDQUOT).Text(), "disk full");
    EXPECT_EQ(StreamFailure(EIO).Text(), std::string("write error: ") + std::strerror(EIO));
    EXPECT_EQ(StreamFailure(EFBIG).Text(), std::string("write error: ") + std::strerror(EFBIG));
    EXPECT_EQ(StreamFailure(0).Text(), "write error");
}

TEST(FileStream, FailedWriteIsStickyAndReportedByClose) {
    const std::string path = "/dev/full";
    if (access(path.c_str(), W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TIOWideFileStream stream(path, TIOWideFileStream::kCreate);
    std::string big(200000, 'x');
    // After the first failure Write returns 0, and so does every later Write, even of one byte;
    // Close then reports the failure.
    EXPECT_EQ(stream.Write(big.data(), big.size()), 0u);
    EXPECT_EQ(stream.Write("a", 1), 0u);
    EXPECT_FALSE(stream.Close());
}

TEST(FileStream, SeekRewritesEarlierBytes) {
    const fs::path path = fs::temp_directory_path() / ("pictolith-stream-" + std::to_string(getpid()));
    {
        TIOWideFileStream stream(path.string(), TIOWideFileStream::kCreate);
        stream.Write("hello world", 11);
        // Seeking back overwrites "h" with "J", seeking to the end appends, and Position then
        // counts 12.
        ASSERT_TRUE(stream.Seek(0));
        stream.Write("J", 1);
        ASSERT_TRUE(stream.Seek(11));
        stream.Write("!", 1);
        EXPECT_EQ(stream.Position(), 12);
        EXPECT_TRUE(stream.Close());
    }
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Jello world!");
    fs::remove(path);
}

TEST(FileStream, NeverWritesThroughALink) {
    const fs::path folder = fs::temp_directory_path() / ("pictolith-link-" + std::to_string(getpid()));
    fs::create_directory(folder);
    { std::ofstream(folder / "victim") << "keep me"; }
    fs::create_symlink(folder / "victim", folder / "planted");
    // Creation through a symbolic link throws instead of following it, so the linked file keeps
    // its text.
    EXPECT_THROW(TIOWideFileStream((folder / "planted").string(), TIOWideFileStream::kCreate), EIOFileCreateError);
    std::ifstream in(folder / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    fs::remove_all(folder);
}

TEST(MemoryStream, AcceptsOnlyUpToItsLimit) {
    // A limit of 5 takes 3, then 2 of the next 4 bytes, then none; Write returns the count taken.
    TIOMemoryStream stream(5);
    EXPECT_EQ(stream.Write("abc", 3), 3u);
    EXPECT_EQ(stream.Write("defg", 4), 2u);
    EXPECT_EQ(stream.Write("h", 1), 0u);
    EXPECT_EQ(stream.Data().size(), 5u);
}

TEST(Params, DefaultsOfANewRecord) {
    TIOParamsVals params;
    EXPECT_EQ(params.HorizontalDpi, 300);
    EXPECT_EQ(params.VerticalDpi, 300);
    EXPECT_EQ(params.BitsPerSample, 8);
    EXPECT_EQ(params.SamplesPerPixel, 3);
    EXPECT_EQ(params.JpegQuality, 80);
    EXPECT_EQ(params.PngCompressionLevel, 5);
    EXPECT_EQ(params.GifVersion, "GIF89a");
    EXPECT_EQ(params.BmpHeaderKind, 1);
    EXPECT_EQ(params.BmpCompression, 0);
    EXPECT_EQ(params.JpegColorSpace, 2);
    EXPECT_EQ(params.JpegChromaSampling, 1);
    EXPECT_EQ(params.GifDisposalMethod, 2);
    EXPECT_TRUE(params.IptcInfo.Changed);
    EXPECT_EQ(params.GifLzwEncoder, DefaultGifLzwEncoder);

    // SetDefaultParams puts back the defaults, empties lists and resets FileType to 0.
    params.JpegQuality = 10;
    params.PngTextKeys.push_back("k");
    params.FileType = 3;
    params.SetDefaultParams();
    EXPECT_EQ(params.JpegQuality, 80);
    EXPECT_TRUE(params.PngTextKeys.empty());
    EXPECT_EQ(params.FileType, 0);
}

TEST(Params, ResetTakesTheSizeOfTheOwnersBitmap) {
    TImageView view;
    TBitmap picture;
    picture.SetSize(9, 4);
    *view.GetIO()->GetBitmap() = picture;
    // Resetting a record owned by an image IO takes ParamWidth and ParamHeight from the owner's
    // bitmap, 9 by 4.
    view.GetIO()->Params.SetDefaultParams();
    EXPECT_EQ(view.GetIO()->Params.ParamWidth, 9);
    EXPECT_EQ(view.GetIO()->Params.ParamHeight, 4);
}

}  // namespace
