// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail maker: icon list choice, size clamp, redraw rules, the framed square and the
// icon picture, drawn with a test icon theme so no result depends on the machine's themes.
#include "thumbs/file_thumb.h"

#include "imageio/image_io.h"
#include "test_support.h"
#include "tests/support/restore_guard.h"
#include "thumbs/builtin_icons.h"
#include "thumbs/file_types.h"
#include "thumbs/shell_icons.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const TIOColorBGR kWhite = RGBColor(255, 255, 255);
const TIOColorBGR kBlack = RGBColor(0, 0, 0);
const QColor kIconRed(200, 30, 40);
const TIOColorBGR kIconRedBGR = RGBColor(200, 30, 40);
// This is the side of the transparent square in the top-left corner of each test icon. Pixels
// there must come out white, which shows that the icon is blended over the white ground rather
// than copied.
constexpr int kIconHole = 4;

// A theme `name` in `base` with only a text/plain icon: `colour`, its top-left corner transparent.
void WriteTextIconTheme(const std::string& base, const std::string& name, QColor colour) {
    const std::string theme = base + "/" + name;
    std::string index =
        "[Icon Theme]\nName=" + name + "\nDirectories=16x16/mimetypes,32x32/mimetypes,48x48/mimetypes\n";
    // Each size gets its own Fixed directory listed in the index. The 48-pixel file is the one the
    // thumbnail draws, as the 48-square region expected in
    // FileWithoutThumbnailGetsItsIconCentredWithoutFrame shows.
    for (int size : {16, 32, 48}) {
        const std::string sub = std::to_string(size) + "x" + std::to_string(size) + "/mimetypes";
        index += "\n[" + sub + "]\nSize=" + std::to_string(size) + "\nType=Fixed\n";
        MakeDirs(theme + "/" + sub);
        WriteSolidPng(theme + "/" + sub + "/text-plain.png", size, size, colour, kIconHole);
    }
    WriteFile(theme + "/index.theme", index);
}

class FileThumbTest : public ::testing::Test {
protected:
    // The directory is checked before `root_` is built from it, because every path the tests write
    // hangs under that root.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        WriteTextIconTheme(root_ + "/icons", "TestTheme", kIconRed);
        // Icon lookup is pointed at the test theme, so the red icon and its hole fix every
        // expected pixel.
        SetIconThemeConfig(TIconThemeConfig{{root_ + "/icons"}, "TestTheme"});
        // No cached thumbnails from the machine's own cache.
        environment_.Set("XDG_CACHE_HOME", root_ + "/cache");
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // The icon theme goes back to its untouched default, the environment's when next used.
    TRestoreGuard iconTheme_{ResetIconThemeConfig};
    // Members are destroyed in reverse order, so `dir_` goes first, then `environment_`, then
    // `iconTheme_`.
    TEnvironmentGuard environment_;
    QTemporaryDir dir_;
    std::string root_;
};

// The picture is the window-coloured square with a one-pixel black frame.
void ExpectFramedSquare(const TBitmap& bitmap, int size) {
    ASSERT_EQ(bitmap.Width(), size);
    ASSERT_EQ(bitmap.Height(), size);
    ASSERT_EQ(bitmap.BitsPerPixel(), 24);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // For side 52, columns and rows 0 and 51 must be black and every other pixel white.
            const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
            ASSERT_EQ(bitmap.PixelColor(x, y), edge ? kBlack : kWhite) << "at " << x << "," << y << " side " << size;
        }
    }
}

// The picture is white with `icon` blended at the centring offset, and nothing else.
void ExpectIconPicture(const TBitmap& bitmap, int size, const TRgbaImage& icon) {
    ASSERT_EQ(bitmap.Width(), size);
    ASSERT_EQ(bitmap.Height(), size);
    TBitmap expected;
    expected.SetSize(size, size);
    expected.FillRect(0, 0, size, size, kWhite);
    // For side 80 this is 40 - 24 = 16, so the icon covers 16 through 63 on both axes.
    const int offset = CentredIconOffset(size, 48);
    expected.DrawRGBA(offset, offset, icon.Width, icon.Height, icon.Pixels.data(), icon.Stride());
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            ASSERT_EQ(bitmap.PixelColor(x, y), expected.PixelColor(x, y)) << "at " << x << "," << y;
        }
    }
}

// CentredIconOffset halves the side and the icon size separately, each rounded down, and
// subtracts. For example, 81 and 48 give 40 - 24 = 16, and 21 and 49 give 10 - 24 = -14. An icon
// wider than the side gets a negative offset rather than a clamped one.
TEST(FileThumbArithmetic, CentredIconOffsetRoundsBothHalvingsDown) {
    struct Case {
        int size, iconSize, expected;
    };
    for (const Case c : {Case{80, 48, 16}, Case{81, 48, 16}, Case{100, 48, 26}, Case{128, 48, 40}, Case{52, 48, 2},
                         Case{256, 48, 104}, Case{52, 32, 10}, Case{20, 48, -14}, Case{21, 49, -14}}) {
        EXPECT_EQ(CentredIconOffset(c.size, c.iconSize), c.expected) << c.size << " " << c.iconSize;
    }
}

TEST(FileThumbArithmetic, CandidateListIsTheFortyEightPixelList) {
    TShFileInfo info;
    const TImageListHandle large =
        ShellGetFileInfo("file.txt", kFileAttributeNormal, &info, kShgfiSysIconIndex | kShgfiUseFileAttributes);
    const TImageListHandle small = ShellGetFileInfo("file.txt", kFileAttributeNormal, &info,
                                                    kShgfiSysIconIndex | kShgfiUseFileAttributes | kShgfiSmallIcon);
    int width = 0, height = 0;
    ASSERT_TRUE(ImageListGetIconSize(large, &width, &height));
    EXPECT_EQ(width, 32);
    ASSERT_TRUE(ImageListGetIconSize(small, &width, &height));
    EXPECT_EQ(width, 16);
    // Each handle is an integer. Twice the small one less the large one names the list whose icons
    // are 48 pixels wide.
    ASSERT_TRUE(ImageListGetIconSize(2 * small - large, &width, &height));
    EXPECT_EQ(width, 48);
    EXPECT_GE(info.IconIndex, 0);
    // A handle one past the large list names no list, so the size lookup fails.
    EXPECT_FALSE(ImageListGetIconSize(large + 1, &width, &height));

    // A default-built thumb already holds a 100-pixel 24-bit bitmap, an empty name and the
    // 48-pixel list.
    const TFileThumb thumb;
    EXPECT_EQ(thumb.ImageList(), kImageList48);
    EXPECT_EQ(thumb.IconSize(), 48);
    EXPECT_EQ(thumb.Size(), 100);
    EXPECT_EQ(thumb.FileName(), "");
    EXPECT_EQ(thumb.Bitmap().Width(), 100);
    EXPECT_EQ(thumb.Bitmap().Height(), 100);
    EXPECT_EQ(thumb.Bitmap().BitsPerPixel(), 24);
}

TEST(FileThumbArithmetic, SizeIsClampedTo52Through256) {
    struct Case {
        int requested, side;
    };
    for (const Case c : {Case{51, 52}, Case{52, 52}, Case{256, 256}, Case{257, 256}, Case{0, 52}, Case{-5, 52},
                         Case{80, 80}, Case{1 << 30, 256}, Case{-2147483647 - 1, 52}}) {
        // None of the requests is the default 100, so each SetSize changes the side and redraws.
        TFileThumb thumb;
        thumb.SetSize(c.requested);
        EXPECT_EQ(thumb.Size(), c.side) << c.requested;
        EXPECT_EQ(thumb.Bitmap().Width(), c.side) << c.requested;
        EXPECT_EQ(thumb.Bitmap().Height(), c.side) << c.requested;
        // The redraw ran with no file name: the framed square.
        ExpectFramedSquare(thumb.Bitmap(), c.side);
    }
}

TEST_F(FileThumbTest, SizeAlreadyHeldDrawsNothingAndTheNameDrawsAtThatSize) {
    TFileThumb thumb;
    // A side of 100 is the default, so this call changes nothing and draws nothing.
    thumb.SetSize(100);
    // Nothing has been drawn yet: a new bitmap's pixels are all zero, no frame, no white.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) ASSERT_EQ(thumb.Bitmap().PixelColor(x, y), kBlack);
    }
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    thumb.SetFileName(Path("notes.txt"));
    EXPECT_EQ(thumb.Bitmap().Width(), 100);
    EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), kWhite);
    // At side 100 the offset is 50 - 24 = 26, so the icon spans 26 through 73 and (50, 50) lies
    // inside it, away from the hole.
    EXPECT_EQ(thumb.Bitmap().PixelColor(50, 50), kIconRedBGR);
}

TEST_F(FileThumbTest, EmptyMissingAndFolderGiveTheFramedSquare) {
    mkdir(Path("folder").c_str(), 0755);
    for (int size : {52, 80, 256}) {
        for (const std::string& name : {std::string(), Path("missing.txt"), Path("folder"), Path("folder/")}) {
            TFileThumb thumb;
            thumb.SetSize(size);
            // A different name is set first, so the next call is always a change, even for the
            // empty string that a new thumb already holds, and a redraw follows.
            thumb.SetFileName("placeholder that names nothing");
            thumb.SetFileName(name);
            ExpectFramedSquare(thumb.Bitmap(), size);
        }
    }
}

TEST_F(FileThumbTest, FileWithoutThumbnailGetsItsIconCentredWithoutFrame) {
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    for (int size : {52, 80, 81, 100, 128, 256}) {
        TFileThumb thumb;
        thumb.SetSize(size);
        thumb.SetFileName(Path("notes.txt"));
        const TBitmap& bitmap = thumb.Bitmap();
        ASSERT_EQ(bitmap.Width(), size);
        ASSERT_EQ(bitmap.BitsPerPixel(), 24);
        // This matches CentredIconOffset(size, 48). Side 81 gives 40 - 24 = 16, the same as side
        // 80.
        const int offset = size / 2 - 24;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const bool inIcon = x >= offset && x < offset + 48 && y >= offset && y < offset + 48;
                // Only the lower bounds past the hole are tested here, because `inIcon` already
                // confines x and y to the icon. For side 80 the white hole covers 16 through 19 on
                // both axes.
                const bool inHole = x < offset + kIconHole && y < offset + kIconHole;
                const TIOColorBGR expected = inIcon && !inHole ? kIconRedBGR : kWhite;
                ASSERT_EQ(bitmap.PixelColor(x, y), expected) << "at " << x << "," << y << " side " << size;
            }
        }
    }
}

TEST_F(FileThumbTest, TypeWithoutThemeIconGetsTheBuiltInIcon) {
    // The test theme is the only one the layer can see, and it has no spreadsheet icon.
    WriteFile(Path("budget.ods"), "");
    const std::string type = MimeTypeOfFile(Path("budget.ods"));
    // The file must be detected as a spreadsheet first. Otherwise the picture comparison would
    // fail for a reason other than the fallback to the built-in icon.
    ASSERT_EQ(BuiltInKindForMimeType(type), TBuiltInIconKind::Spreadsheet) << type;
    TFileThumb thumb;
    thumb.SetSize(80);
    thumb.SetFileName(Path("budget.ods"));
    ExpectIconPicture(thumb.Bitmap(), 80, BuiltInIcon(TBuiltInIconKind::Spreadsheet, 48));
}

TEST_F(FileThumbTest, ResetIconThemeReadsTheEnvironmentWhenIconsAreNextLookedUp) {
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    auto iconColour = [&] {
        TFileThumb thumb;
        // At side 64 the icon covers 8 through 55 and its hole covers 8 through 11, so (40, 40)
        // reads the icon's own colour.
        thumb.SetSize(64);
        thumb.SetFileName(Path("notes.txt"));
        return thumb.Bitmap().PixelColor(40, 40);  // inside the icon, away from its hole
    };
    EXPECT_EQ(iconColour(), kIconRedBGR);

    ResetIconThemeConfig();
    // Only an environment set after the reset names this theme, so its blue icon shows that the
    // environment was read at the next lookup and not before.
    const QColor blue(20, 40, 220);
    WriteTextIconTheme(root_ + "/data/icons", "EnvTheme", blue);
    MakeDirs(root_ + "/config/gtk-3.0");
    WriteFile(root_ + "/config/gtk-3.0/settings.ini", "[Settings]\ngtk-icon-theme-name=EnvTheme\n");
    // HOME and every XDG variable point inside the temporary root. XDG_DATA_DIRS and
    // XDG_CONFIG_DIRS name directories never created, so EnvTheme under data/icons is the only
    // theme the lookup can find.
    environment_.Set("HOME", root_ + "/home");
    environment_.Set("XDG_DATA_HOME", root_ + "/data");
    environment_.Set("XDG_DATA_DIRS", root_ + "/no-data");
    environment_.Set("XDG_CONFIG_HOME", root_ + "/config");
    environment_.Set("XDG_CONFIG_DIRS", root_ + "/no-config");
    EXPECT_EQ(iconColour(), RGBColor(20, 40, 220));
}

TEST_F(FileThumbTest, SameNameTwiceRedrawsOnce) {
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    TFileThumb thumb;
    thumb.SetSize(80);
    thumb.SetFileName(Path("notes.txt"));
    ASSERT_EQ(thumb.Bitmap().PixelColor(40, 40), kIconRedBGR);
    // Were the picture redrawn now, the file's absence would give the framed square.
    ASSERT_EQ(std::remove(Path("notes.txt").c_str()), 0);
    thumb.SetFileName(Path("notes.txt"));
    EXPECT_EQ(thumb.Bitmap().PixelColor(40, 40), kIconRedBGR);
    // The corner stays white, not the black of the frame, which confirms the second call left the
    // picture alone.
    EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), kWhite);
    // The size already held does not redraw either; another size does.
    thumb.SetSize(80);
    EXPECT_EQ(thumb.Bitmap().PixelColor(40, 40), kIconRedBGR);
    // The new side redraws, and the removed file now gives the framed square.
    thumb.SetSize(81);
    ExpectFramedSquare(thumb.Bitmap(), 81);
}

TEST_F(FileThumbTest, SpecialFilesGetIconPicturesWithoutBlocking) {
    // A FIFO with no writer would block a reader for ever; a device must not be opened at all.
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0644), 0);
    for (const std::string& name : {Path("pipe"), std::string("/dev/null"), std::string("/dev/zero")}) {
        TFileThumb thumb;
        thumb.SetSize(80);
        thumb.SetFileName(name);
        const std::string type = MimeTypeOfFile(name);
        // rfind from position 0 matches only at the start, so this checks that the type begins
        // with "inode/".
        EXPECT_EQ(type.rfind("inode/", 0), 0u) << name << " " << type;
        ExpectIconPicture(thumb.Bitmap(), 80, BuiltInIcon(BuiltInKindForMimeType(type), 48));
    }
}

TEST_F(FileThumbTest, AwkwardNamesAndUnreadableFilesStillGetTheirIcon) {
    // The byte \xe9 on its own is not valid UTF-8. The names also carry a semicolon, brackets and
    // spaces, and one file is empty.
    const std::vector<std::string> names = {"caf\xe9 latin1.txt", "semi;colon [1].txt", "zero-bytes.txt", "locked.txt"};
    for (const std::string& name : names) WriteFile(Path(name), name == "zero-bytes.txt" ? "" : kTextWithoutPicture);
    // Mode 0 leaves the file unreadable, yet its icon comes from its name, so the picture must
    // still show it.
    chmod(Path("locked.txt").c_str(), 0);
    for (const std::string& name : names) {
        TFileThumb thumb;
        thumb.SetSize(100);
        thumb.SetFileName(Path(name));
        EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), kWhite) << name;
        EXPECT_EQ(thumb.Bitmap().PixelColor(50, 50), kIconRedBGR) << name;
    }
    chmod(Path("locked.txt").c_str(), 0644);
}

TEST_F(FileThumbTest, ThumbnailToImageFillsTheComponentsBuffer) {
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    TFileThumb reference;
    reference.SetSize(128);
    reference.SetFileName(Path("notes.txt"));

    TImageView view;
    ThumbnailToImage(Path("notes.txt"), 128, view);
    TIOBitmap& buffer = view.IEBitmap();
    ASSERT_EQ(buffer.Width(), 128);
    ASSERT_EQ(buffer.Height(), 128);
    ASSERT_EQ(buffer.PixelFormat(), io24RGB);
    for (int y = 0; y < 128; ++y) {
        const uint8_t* row = buffer.ScanLine(y);
        for (int x = 0; x < 128; ++x) {
            const TIOColorBGR expected = reference.Bitmap().PixelColor(x, y);
            // The three stored bytes, taken in order, must equal the bitmap's TIOColorBGR. The
            // buffer therefore keeps the same channel order as the thumbnail, with no swap.
            ASSERT_EQ((TIOColorBGR{row[3 * x], row[3 * x + 1], row[3 * x + 2]}), expected) << x << "," << y;
        }
    }
}

TEST_F(FileThumbTest, ManyThreadsDrawTheSamePicturesAsOne) {
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    WriteFile(Path("budget.ods"), "");
    WriteFile(Path("song.mp3"), "");
    const std::vector<std::string> files = {Path("notes.txt"), Path("budget.ods"), Path("song.mp3"), Path("missing")};
    // Fresh icon caches, so the threads race on first use of every icon too.
    SetIconThemeConfig(TIconThemeConfig{{root_ + "/icons"}, "TestTheme"});
    // There is one result vector per thread, so each thread pushes only into its own vector and
    // the vectors are never shared while filling.
    std::vector<std::vector<TBitmap>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // `t` is captured by value because the loop variable changes as more threads start.
        // Everything else is shared by reference.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (const std::string& file : files) {
                    TFileThumb thumb;
                    // Each thread uses a side of its own (64 to 67), so the threads draw different
                    // sizes from the same icons at once.
                    thumb.SetSize(64 + static_cast<int>(t));
                    thumb.SetFileName(file);
                    // push_back copies the bitmap, and the copy outlives the thumb destroyed at
                    // the end of this iteration.
                    results[t].push_back(thumb.Bitmap());
                }
            }
        });
    }
    // Every thread is joined before any result is read, so the comparison never races with
    // drawing.
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < results.size(); ++t) {
        for (size_t i = 0; i < results[t].size(); ++i) {
            TFileThumb single;
            single.SetSize(64 + static_cast<int>(t));
            // Results were pushed round by round, file by file. Index i therefore belongs to file
            // i modulo the file count, and a single-threaded thumb redraws the same case for
            // comparison.
            single.SetFileName(files[i % files.size()]);
            const TBitmap& got = results[t][i];
            ASSERT_EQ(got.Width(), single.Bitmap().Width());
            for (int y = 0; y < got.Height(); ++y) {
                for (int x = 0; x < got.Width(); ++x) {
                    ASSERT_EQ(got.PixelColor(x, y), single.Bitmap().PixelColor(x, y)) << files[i % files.size()];
                }
            }
        }
    }
}

}  // namespace
