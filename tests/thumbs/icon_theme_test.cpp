// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Icon theme lookup over theme trees made in the test: the chain order, Inherits, size matching,
// the configured theme from the environment and GTK settings, and icon rendering.
#include "thumbs/icon_theme.h"

#include "test_support.h"
#include "tests/support/restore_guard.h"
#include "thumbs/builtin_icons.h"
#include "thumbs/file_types.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

namespace {

// A folder entry for index.theme: its path relative to the theme, its Size, and its Type (Fixed,
// Threshold or Scalable), written as given.
struct ThemeDir {
    std::string name;
    int size;
    const char* type;
};

// Each test gets a fresh temporary folder. base_ points at share/icons inside it, and themes
// written there are seen only through the BaseDirs a test passes to TIconTheme.
class IconThemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The assertion in SetUp stops the test before anything is written when the temporary
        // folder could not be made.
        ASSERT_TRUE(dir_.isValid());
        base_ = dir_.path().toStdString() + "/share/icons";
    }

    // A theme under `base` with the given folders and icon files ("folder/name.ext").
    void MakeTheme(const std::string& base, const std::string& theme, const std::string& inherits,
                   const std::vector<ThemeDir>& dirs, const std::vector<std::string>& icons) {
        // The index starts with the [Icon Theme] group: Name, Inherits only when one is given, and
        // Directories as a comma list. For kDirs that list reads
        // "16x16/mimetypes,48x48/mimetypes".
        std::string index = "[Icon Theme]\nName=" + theme + "\n";
        if (!inherits.empty()) index += "Inherits=" + inherits + "\n";
        index += "Directories=";
        // A comma goes before every name except the first.
        for (size_t i = 0; i < dirs.size(); ++i) index += (i ? "," : "") + dirs[i].name;
        index += "\n";
        for (const ThemeDir& d : dirs) {
            index += "\n[" + d.name + "]\nSize=" + std::to_string(d.size) + "\nType=" + d.type + "\n";
            // A Scalable folder gets MinSize=8 and MaxSize=512, so any size from 8 to 512 matches
            // it. Fixed and Threshold folders get neither key, and no Threshold key is ever
            // written.
            if (std::string(d.type) == "Scalable") index += "MinSize=8\nMaxSize=512\n";
            // Every listed folder is created, even one that gets no icon.
            MakeDirs(base + "/" + theme + "/" + d.name);
        }
        WriteFile(base + "/" + theme + "/index.theme", index);
        // Each icon file holds the single byte "x". These tests compare only the paths FindIcon
        // returns, so the content never has to be a real image.
        for (const std::string& icon : icons) WriteFile(base + "/" + theme + "/" + icon, "x");
    }

    // The path FindIcon is expected to return for `file` in `theme` under base_.
    std::string At(const std::string& theme, const std::string& file) const { return base_ + "/" + theme + "/" + file; }

    QTemporaryDir dir_;
    std::string base_;
};

// Two Fixed folders, 16 and 48, shared by every theme that does not need a size layout of its own.
const std::vector<ThemeDir> kDirs = {{"16x16/mimetypes", 16, "Fixed"}, {"48x48/mimetypes", 48, "Fixed"}};

TEST_F(IconThemeTest, ChainIsConfiguredThenInheritsThenHicolorThenAdwaita) {
    // Child lists hicolor itself, and Parent lists hicolor and the theme Missing, which has no
    // folder. The expected chain holds hicolor once and drops Missing. Adwaita is appended even
    // though nothing inherits it, and Unrelated never appears.
    MakeTheme(base_, "Child", "Parent,hicolor", kDirs, {});
    MakeTheme(base_, "Parent", "hicolor,Missing", kDirs, {});
    MakeTheme(base_, "hicolor", "", kDirs, {});
    MakeTheme(base_, "Adwaita", "hicolor", kDirs, {});
    MakeTheme(base_, "Unrelated", "", kDirs, {});
    // The config is the base folders to search, then the configured theme's name.
    const TIconTheme theme(TIconThemeConfig{{base_}, "Child"});
    EXPECT_EQ(theme.ChainNames(), (std::vector<std::string>{"Child", "Parent", "hicolor", "Adwaita"}));

    // A cycle of Inherits ends; no configured theme still gives the fallbacks.
    MakeTheme(base_, "Loop1", "Loop2", kDirs, {});
    MakeTheme(base_, "Loop2", "Loop1", kDirs, {});
    // Loop2 inherits Loop1, which is already in the chain, so the walk stops there instead of
    // going round.
    EXPECT_EQ(TIconTheme(TIconThemeConfig{{base_}, "Loop1"}).ChainNames(),
              (std::vector<std::string>{"Loop1", "Loop2", "hicolor", "Adwaita"}));
    // An empty theme name gives only the two fallbacks.
    EXPECT_EQ(TIconTheme(TIconThemeConfig{{base_}, ""}).ChainNames(), (std::vector<std::string>{"hicolor", "Adwaita"}));
}

TEST_F(IconThemeTest, ThemesAreTriedInOrderAndNamesInOrderWithinEach) {
    // x-office-document exists only in Child and application-pdf only in Parent, so which one wins
    // shows whether themes or names form the outer loop.
    MakeTheme(base_, "Child", "Parent", kDirs, {"48x48/mimetypes/x-office-document.png", "48x48/mimetypes/shared.png"});
    MakeTheme(base_, "Parent", "", kDirs,
              {"48x48/mimetypes/application-pdf.png", "48x48/mimetypes/shared.png", "48x48/mimetypes/only-parent.svg"});
    MakeTheme(base_, "hicolor", "", kDirs, {"48x48/mimetypes/only-hicolor.png"});
    // only-hicolor is in both hicolor and Adwaita. The hicolor file must win because hicolor comes
    // earlier in the chain.
    MakeTheme(base_, "Adwaita", "", kDirs, {"48x48/mimetypes/only-hicolor.png", "48x48/mimetypes/only-adwaita.png"});
    const TIconTheme theme(TIconThemeConfig{{base_}, "Child"});
    // The child's generic icon wins over the parent's specific one: themes are the outer loop.
    EXPECT_EQ(theme.FindIcon({"application-pdf", "x-office-document"}, 48),
              At("Child", "48x48/mimetypes/x-office-document.png"));
    // shared is in both Child and Parent, and the first theme in the chain that has it wins.
    EXPECT_EQ(theme.FindIcon({"shared"}, 48), At("Child", "48x48/mimetypes/shared.png"));
    EXPECT_EQ(theme.FindIcon({"only-parent"}, 48), At("Parent", "48x48/mimetypes/only-parent.svg"));
    EXPECT_EQ(theme.FindIcon({"only-hicolor"}, 48), At("hicolor", "48x48/mimetypes/only-hicolor.png"));
    EXPECT_EQ(theme.FindIcon({"only-adwaita"}, 48), At("Adwaita", "48x48/mimetypes/only-adwaita.png"));
    // A name found in no theme gives nullopt, not a fallback path.
    EXPECT_EQ(theme.FindIcon({"nowhere"}, 48), std::nullopt);
}

TEST_F(IconThemeTest, SizeMatchesExactlyFirstThenByDistance) {
    const std::vector<ThemeDir> dirs = {{"16x16/mimetypes", 16, "Fixed"},
                                        {"32x32/mimetypes", 32, "Threshold"},
                                        {"64x64/mimetypes", 64, "Fixed"},
                                        {"scalable/mimetypes", 64, "Scalable"}};
    // a is in 16, 32 and 64; b is at 16 and as both png and svg at 64; c is at 16 and scalable; d
    // is at 16 as png and at 64 as xpm.
    MakeTheme(base_, "hicolor", "", dirs,
              {"16x16/mimetypes/a.png", "32x32/mimetypes/a.png", "64x64/mimetypes/a.png", "16x16/mimetypes/b.png",
               "64x64/mimetypes/b.png", "64x64/mimetypes/b.svg", "16x16/mimetypes/c.png", "scalable/mimetypes/c.svg",
               "16x16/mimetypes/d.png", "64x64/mimetypes/d.xpm"});
    const TIconTheme theme(TIconThemeConfig{{base_}, ""});
    EXPECT_EQ(theme.FindIcon({"a"}, 16), At("hicolor", "16x16/mimetypes/a.png"));
    EXPECT_EQ(theme.FindIcon({"a"}, 34), At("hicolor", "32x32/mimetypes/a.png"));  // within the threshold
    // The distances put the Threshold folder's reach at 30 to 34, so distance is measured to the
    // nearer edge of that range.
    EXPECT_EQ(theme.FindIcon({"a"}, 48), At("hicolor", "32x32/mimetypes/a.png"));  // 14 from 34, 16 from 64
    EXPECT_EQ(theme.FindIcon({"a"}, 52), At("hicolor", "64x64/mimetypes/a.png"));  // 18 from 34, 12 from 64
    EXPECT_EQ(theme.FindIcon({"b"}, 48), At("hicolor", "64x64/mimetypes/b.png"));  // png before svg
    // 24 is 8 from 16 and 40 from 64.
    EXPECT_EQ(theme.FindIcon({"b"}, 24), At("hicolor", "16x16/mimetypes/b.png"));
    // The scalable folder covers 48, a distance of 0, so it beats the Fixed 16 folder at distance
    // 32.
    EXPECT_EQ(theme.FindIcon({"c"}, 48), At("hicolor", "scalable/mimetypes/c.svg"));
    // The xpm at 64 (distance 16) beats the png at 16 (distance 32). Extension order decides only
    // within the same folder.
    EXPECT_EQ(theme.FindIcon({"d"}, 48), At("hicolor", "64x64/mimetypes/d.xpm"));
}

TEST_F(IconThemeTest, ConfigurationComesFromTheEnvironment) {
    const std::string root = dir_.path().toStdString();
    TEnvironmentGuard environment;
    environment.Set("HOME", root + "/home");
    environment.Set("XDG_DATA_HOME", root + "/data-home");
    // The relative entry in the middle of XDG_DATA_DIRS is left out of BaseDirs, and the absolute
    // entries keep their order.
    environment.Set("XDG_DATA_DIRS", root + "/one:relative/ignored:" + root + "/two");
    environment.Set("XDG_CONFIG_HOME", root + "/config");
    environment.Set("XDG_CONFIG_DIRS", root + "/etc-xdg");
    MakeDirs(root + "/config/gtk-3.0");
    // Spaces around "=" are accepted, and gtk-theme-name in the same group does not count as the
    // icon theme.
    WriteFile(root + "/config/gtk-3.0/settings.ini",
              "[Settings]\ngtk-theme-name=Other\ngtk-icon-theme-name = Papyrus\n");
    EXPECT_EQ(GtkIconThemeName(), "Papyrus");

    const TIconThemeConfig config = IconThemeConfigFromEnvironment();
    // Order: $HOME/.icons, then $XDG_DATA_HOME/icons, then each absolute XDG_DATA_DIRS entry with
    // /icons appended.
    EXPECT_EQ(config.BaseDirs, (std::vector<std::string>{root + "/home/.icons", root + "/data-home/icons",
                                                         root + "/one/icons", root + "/two/icons"}));
    // Under the off-screen platform Qt has no theme of its own, so the GTK setting speaks.
    EXPECT_EQ(config.ThemeName, "Papyrus");

    // A theme in $XDG_DATA_DIRS is found through the environment's configuration.
    MakeTheme(root + "/two/icons", "Papyrus", "", kDirs, {"48x48/mimetypes/text-plain.png"});
    EXPECT_EQ(TIconTheme(config).FindIcon({"text-plain"}, 48),
              root + "/two/icons/Papyrus/48x48/mimetypes/text-plain.png");

    // gtk-4.0 comes before gtk-3.0; without any setting the name is empty.
    MakeDirs(root + "/config/gtk-4.0");
    WriteFile(root + "/config/gtk-4.0/settings.ini", "[Settings]\ngtk-icon-theme-name=Newer\n");
    EXPECT_EQ(GtkIconThemeName(), "Newer");
    // The new config home has no settings file, and etc-xdg (XDG_CONFIG_DIRS) has none either, so
    // nothing names a theme.
    environment.Set("XDG_CONFIG_HOME", root + "/nothing");
    EXPECT_EQ(GtkIconThemeName(), "");
}

TEST_F(IconThemeTest, RendersSvgAndPngIconsAtTheListSize) {
    const std::string root = dir_.path().toStdString();
    WriteFile(root + "/square.svg",
              "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' "
              "fill='#00ff00'/></svg>");
    WriteSolidPng(root + "/big.png", 96, 96, QColor(0, 0, 255));
    WriteSolidPng(root + "/wide.png", 96, 48, QColor(255, 0, 0));
    WriteFile(root + "/broken.png", "not a png");

    // Pixel bytes are red, green, blue, alpha. The 10-unit green square must fill all 32 by 32
    // pixels with full opacity.
    const auto svg = RenderIconFile(root + "/square.svg", 32);
    ASSERT_TRUE(svg.has_value());
    ASSERT_EQ(svg->Width, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const uint8_t* p = svg->Pixel(x, y);
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{0, 255, 0, 255})) << x << "," << y;
        }
    }
    const auto big = RenderIconFile(root + "/big.png", 48);
    ASSERT_TRUE(big.has_value());
    ASSERT_EQ(big->Height, 48);
    // The 96-pixel blue square fills the 48-pixel result right to its corner: blue byte 255, alpha
    // 255.
    EXPECT_EQ((std::vector<int>{big->Pixel(47, 47)[2], big->Pixel(47, 47)[3]}), (std::vector<int>{255, 255}));
    // A wide icon keeps its aspect: a band across the middle, transparent above and below.
    const auto wide = RenderIconFile(root + "/wide.png", 16);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->Pixel(8, 1)[3], 0);
    EXPECT_EQ(wide->Pixel(8, 8)[0], 255);
    EXPECT_EQ(wide->Pixel(8, 8)[3], 255);
    EXPECT_EQ(wide->Pixel(8, 14)[3], 0);

    // Content that is not an image, a missing file and a folder all give nullopt.
    EXPECT_FALSE(RenderIconFile(root + "/broken.png", 16).has_value());
    EXPECT_FALSE(RenderIconFile(root + "/absent.svg", 16).has_value());
    EXPECT_FALSE(RenderIconFile(root, 16).has_value());
}

TEST(BuiltInIcons, EveryKindIsDrawnAndDistinct) {
    const TBuiltInIconKind kinds[] = {
        TBuiltInIconKind::GenericFile, TBuiltInIconKind::Text,        TBuiltInIconKind::Image,
        TBuiltInIconKind::Audio,       TBuiltInIconKind::Video,       TBuiltInIconKind::Archive,
        TBuiltInIconKind::Document,    TBuiltInIconKind::Spreadsheet, TBuiltInIconKind::Presentation,
        TBuiltInIconKind::Pdf,         TBuiltInIconKind::Font,        TBuiltInIconKind::Executable};
    // At size 48 each kind's pixels go into a set. A failed insert means two kinds drew the same
    // picture, and the failure message names the kind by its number.
    std::set<std::vector<uint8_t>> seen;
    for (TBuiltInIconKind kind : kinds) {
        for (int size : {16, 32, 48}) {
            const TRgbaImage icon = BuiltInIcon(kind, size);
            ASSERT_EQ(icon.Width, size);
            ASSERT_EQ(icon.Height, size);
            // Transparent corner outside the sheet, opaque sheet in the middle.
            EXPECT_EQ(icon.Pixel(0, 0)[3], 0);
            // For size 16 this checks (8, 12), a point in the lower middle of the icon.
            EXPECT_EQ(icon.Pixel(size / 2, size * 3 / 4)[3], 255);
            if (size == 48) {
                EXPECT_TRUE(seen.insert(icon.Pixels).second) << static_cast<int>(kind);
            }
        }
    }
}

TEST(FileTypes, MimeTypesMapToIconNamesAndBuiltInKinds) {
    struct Case {
        const char* name;
        const char* firstIcon;
        TBuiltInIconKind kind;
    };
    // Each case is a file name whose MIME type comes from the name alone, then the icon name
    // expected first in the list and the built-in kind expected for that type.
    const Case cases[] = {
        {"a.pdf", "application-pdf", TBuiltInIconKind::Pdf},
        {"a.txt", "text-plain", TBuiltInIconKind::Text},
        {"a.c", "text-x-csrc", TBuiltInIconKind::Text},
        {"a.png", "image-png", TBuiltInIconKind::Image},
        {"a.mp3", "audio-mpeg", TBuiltInIconKind::Audio},
        {"a.mp4", "video-mp4", TBuiltInIconKind::Video},
        {"a.tar.gz", "application-x-compressed-tar", TBuiltInIconKind::Archive},
        {"a.zip", "application-zip", TBuiltInIconKind::Archive},
        {"a.odt", "application-vnd.oasis.opendocument.text", TBuiltInIconKind::Document},
        {"a.xlsx", "application-vnd.openxmlformats-officedocument.spreadsheetml.sheet", TBuiltInIconKind::Spreadsheet},
        {"a.odp", "application-vnd.oasis.opendocument.presentation", TBuiltInIconKind::Presentation},
        {"a.ttf", "font-ttf", TBuiltInIconKind::Font},
        {"a.exe", "application-x-ms-dos-executable", TBuiltInIconKind::Executable},
        {"a.qqqunknown", "application-octet-stream", TBuiltInIconKind::GenericFile},
    };
    for (const Case& c : cases) {
        const std::string type = MimeTypeOfName(c.name);
        const std::vector<std::string> names = IconNamesForMimeType(type);
        ASSERT_FALSE(names.empty()) << c.name;
        EXPECT_EQ(names.front(), c.firstIcon) << c.name;
        // Every list ends in application-x-generic, so some name is always left to try.
        EXPECT_EQ(names.back(), "application-x-generic") << c.name;
        EXPECT_EQ(BuiltInKindForMimeType(type), c.kind) << c.name << " " << type;
    }
    // application/pdf gives its own icon first, then the generic document icon, then the generic
    // fallback.
    EXPECT_EQ(IconNamesForMimeType("application/pdf"),
              (std::vector<std::string>{"application-pdf", "x-office-document", "application-x-generic"}));
}

TEST(FileTypes, ContentDecidesWhenTheNameDoesNot) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    // The explicit length of 16 keeps the zero bytes after the PNG signature, which a plain C
    // string would cut off.
    WriteFile(root + "/noext", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    WriteFile(root + "/script", "#!/bin/sh\necho hi\n");
    EXPECT_EQ(MimeTypeOfFile(root + "/noext"), "image/png");
    EXPECT_EQ(MimeTypeOfFile(root + "/script"), "application/x-shellscript");
    // A folder is matched as inode/directory, not by its name.
    EXPECT_EQ(MimeTypeOfFile(root), "inode/directory");
    // A missing entry is matched by its name alone.
    EXPECT_EQ(MimeTypeOfFile(root + "/gone.pdf"), "application/pdf");
}

TEST(FileTypes, AStatusHandedInIsWhatDecides) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string png = root + "/noext";
    WriteFile(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // Both stat structs start zeroed, and each is filled by its own stat call below.
    struct stat own {
    }, folder{};
    ASSERT_EQ(stat(png.c_str(), &own), 0);
    ASSERT_EQ(stat(root.c_str(), &folder), 0);
    EXPECT_EQ(MimeTypeOfFile(png, own), "image/png");
    // The path is not looked at again: the status given says what the entry is.
    EXPECT_EQ(MimeTypeOfFile(png, folder), "inode/directory");
}

}  // namespace
