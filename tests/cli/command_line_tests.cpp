// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-cli's command line read without running the program: what each option sets, which
// line is refused and with what message, and how a run that went ahead ends.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Parses `args` as they would follow the program's name.
TCliCommand Parse(const std::vector<std::string>& args) {
    // The words start with the program's name and end with a null pointer, the shape that main
    // receives.
    std::vector<std::string> words = {"pictolith-cli"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives a writable pointer into words, which outlives the call.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return ParseCliArguments(static_cast<int>(words.size()), argv.data());
}

// With only paths given, every setting keeps its default: type .jpg, size 128, no destination,
// Jobs 0, every flag off and shard 1 of 1.
TEST(CliCommandLineTest, DefaultsAndPaths) {
    const TCliCommand command = Parse({"a.jpg", "folder"});
    ASSERT_EQ(command.Action, TCliAction::Run);
    const TCliArguments& a = command.Arguments;
    EXPECT_EQ(a.Type, ".jpg");
    EXPECT_EQ(a.SizeText, "128");
    EXPECT_FALSE(a.HaveDest);
    EXPECT_EQ(a.Jobs, 0u);
    EXPECT_FALSE(a.Quiet || a.Recursive || a.Mirror || a.HaveFrom || a.NullSeparated || a.Update || a.HaveReport);
    EXPECT_EQ(a.ShardIndex, 1u);
    EXPECT_EQ(a.ShardCount, 1u);
    EXPECT_EQ(a.Paths, (std::vector<std::string>{"a.jpg", "folder"}));
}

TEST(CliCommandLineTest, EveryOptionSetsItsSettingWhereverItStands) {
    // Paths among the options, a shortened long name, and -r with -0 in one word.
    const TCliCommand command =
        Parse({"first", "--type",   "PNG",    "--size",   "0200",   "--de",     "/out",     "--jobs",
               "3",     "--quiet",  "-r0",    "--mirror", "--from", "list.txt", "--update", "--shard",
               "2/5",   "--report", "r.json", "second",   "--",     "--third"});
    ASSERT_EQ(command.Action, TCliAction::Run) << command.Message;
    const TCliArguments& a = command.Arguments;
    // TypeText keeps the spelling that was given, while Type holds the normalized extension.
    EXPECT_EQ(a.TypeText, "PNG");
    EXPECT_EQ(a.Type, ".png");
    // The leading zero of 0200 is dropped in SizeText.
    EXPECT_EQ(a.SizeText, "200");
    EXPECT_TRUE(a.HaveDest);
    EXPECT_EQ(a.Dest, "/out");
    EXPECT_EQ(a.Jobs, 3u);
    EXPECT_TRUE(a.Quiet && a.Recursive && a.NullSeparated && a.Mirror && a.Update);
    EXPECT_TRUE(a.HaveFrom);
    EXPECT_EQ(a.FromFile, "list.txt");
    EXPECT_EQ(a.ShardIndex, 2u);
    EXPECT_EQ(a.ShardCount, 5u);
    EXPECT_TRUE(a.HaveReport);
    EXPECT_EQ(a.ReportFile, "r.json");
    // Paths are taken from before, between and after the options; after -- even --third is a path.
    EXPECT_EQ(a.Paths, (std::vector<std::string>{"first", "second", "--third"}));
}

TEST(CliCommandLineTest, ShortFormsTakeValuesAttachedOrApartAndCluster) {
    // Values are given attached (-tpng, -d/out), apart (-s 64) and at the end of a cluster (j2 in
    // -qrj2), along with --from=list.
    const TCliCommand command = Parse({"-tpng", "-s", "64", "-d/out", "-qrj2", "-0", "--from=list", "a"});
    ASSERT_EQ(command.Action, TCliAction::Run) << command.Message;
    const TCliArguments& a = command.Arguments;
    EXPECT_EQ(a.Type, ".png");
    EXPECT_EQ(a.SizeText, "64");
    EXPECT_EQ(a.Dest, "/out");
    EXPECT_TRUE(a.Quiet && a.Recursive && a.NullSeparated);
    EXPECT_EQ(a.Jobs, 2u);
    EXPECT_EQ(a.FromFile, "list");
    EXPECT_EQ(Parse({"-h"}).Action, TCliAction::Help);
    // -V still answers Version when it follows another flag in a cluster.
    EXPECT_EQ(Parse({"-qV"}).Action, TCliAction::Version);
}

// message must match exactly; suggestHelp says whether the refusal points to --help.
struct RefusalCase {
    std::vector<std::string> args;
    const char* message;
    bool suggestHelp;
};

// googletest calls PrintTo to show a parameter, so a failing case is shown as its argument line.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    for (const std::string& arg : c.args) *out << arg << ' ';
}

class CliRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Only the first problem is reported: --bogus before --jobs 0 names --bogus, and --type tiff is
// named before the --null that lacks --from.
TEST_P(CliRefusalTest, NamesTheFirstProblem) {
    const RefusalCase& c = GetParam();
    const TCliCommand command = Parse(c.args);
    EXPECT_EQ(command.Action, TCliAction::Refuse);
    EXPECT_EQ(command.Message, c.message);
    EXPECT_EQ(command.SuggestHelp, c.suggestHelp);
}

// Malformed option syntax suggests --help, while a bad value for a known option does not; --size
// takes 52 to 256 and --jobs 1 to 1024, with no sign or spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, CliRefusalTest,
    ::testing::Values(
        RefusalCase{{"--jobs", "0", "a"}, "--jobs wants a number from 1 to 1024, not '0'", false},
        RefusalCase{{"--jobs", "1025", "a"}, "--jobs wants a number from 1 to 1024, not '1025'", false},
        RefusalCase{{"--jobs=+2", "a"}, "--jobs wants a number from 1 to 1024, not '+2'", false},
        RefusalCase{{"--from", "x", "--from", "y"}, "--from may be given once", false},
        RefusalCase{{"--shard", "3/2", "a"}, "--shard wants K/N with 1 <= K <= N, not '3/2'", false},
        RefusalCase{{"--bogus", "a", "--jobs", "0"}, "unrecognized option '--bogus'", true},
        RefusalCase{{"--dest"}, "option '--dest' requires an argument", true},
        RefusalCase{{"-d"}, "option requires an argument -- 'd'", true},
        RefusalCase{{"-x"}, "invalid option -- 'x'", true},
        RefusalCase{{"a", "--bogus=1"}, "unrecognized option '--bogus=1'", true},
        RefusalCase{{"a", "b", "-rx"}, "invalid option -- 'x'", true},
        RefusalCase{{"--quiet", "-xr", "a"}, "invalid option -- 'x'", true},
        RefusalCase{{"a", "--type"}, "option '--type' requires an argument", true},
        RefusalCase{{"--quiet=yes", "a"}, "option '--quiet' doesn't allow an argument", true},
        RefusalCase{{"--r", "a"}, "option '--r' is ambiguous; possibilities: '--recursive' '--report'", true},
        RefusalCase{{"--size", "abc", "a"}, "--size wants a whole number from 52 to 256, not 'abc'", false},
        RefusalCase{{"-s", "", "a"}, "--size wants a whole number from 52 to 256, not ''", false},
        RefusalCase{{"-s", "-5", "a"}, "--size wants a whole number from 52 to 256, not '-5'", false},
        RefusalCase{{"--size=51", "a"}, "--size wants a whole number from 52 to 256, not '51'", false},
        RefusalCase{{"--size", "1000", "a"}, "--size wants a whole number from 52 to 256, not '1000'", false},
        RefusalCase{{"--size", " 64", "a"}, "--size wants a whole number from 52 to 256, not ' 64'", false},
        RefusalCase{
            {"--type", "tiff", "--null", "a"}, "unknown type 'tiff' (use .jpg, .jpeg, .bmp, .gif or .png)", false},
        RefusalCase{{"-0", "a"}, "--null applies to the list of --from, which is missing", false},
        RefusalCase{{"--jobs", "x", "--help"}, "--jobs wants a number from 1 to 1024, not 'x'", false}));

// --help and --version act when reached before a problem later on the line, while --jobs x before
// --help is refused instead; --vers is taken as a shortened --version.
TEST(CliCommandLineTest, HelpAndVersionAnswerWhereTheyStand) {
    EXPECT_EQ(Parse({"--help", "--jobs", "x"}).Action, TCliAction::Help);
    EXPECT_EQ(Parse({"--type", "tiff", "--version", "--bogus"}).Action, TCliAction::Version);
    EXPECT_EQ(Parse({"--vers"}).Action, TCliAction::Version);
    // Each parse starts afresh, whatever the one before it left behind.
    EXPECT_EQ(Parse({"a", "b"}).Arguments.Paths, (std::vector<std::string>{"a", "b"}));
}

TEST(CliCommandLineTest, TypesAndJobCounts) {
    // NormalizeType ignores case and at most one leading dot, and keeps jpeg apart from jpg.
    for (const char* text : {".jpg", "jpg", "JPG", ".Jpg"}) EXPECT_EQ(NormalizeType(text), ".jpg") << text;
    EXPECT_EQ(NormalizeType("JPEG"), ".jpeg");
    EXPECT_EQ(NormalizeType(".BMP"), ".bmp");
    EXPECT_EQ(NormalizeType("gif"), ".gif");
    EXPECT_EQ(NormalizeType(".png"), ".png");
    // Anything else, including empty text, extra dots, slashes, spaces and unknown or non-ASCII
    // names, normalizes to the empty string.
    for (const char* text : {"", ".", "..png", "png.", "x.png", "png/", "/png", "tiff", " png", "p\xc3\xa9g"})
        EXPECT_EQ(NormalizeType(text), "") << text;

    // ParseJobs accepts plain decimal from 1 to 1024, leading zeros included, and gives 0 for
    // everything it refuses.
    EXPECT_EQ(ParseJobs("1"), 1u);
    EXPECT_EQ(ParseJobs("0016"), 16u);
    EXPECT_EQ(ParseJobs("1024"), 1024u);
    for (const char* text : {"", "0", "1025", "9999", "10000", "-1", "+1", " 2", "2 ", "0x10"})
        EXPECT_EQ(ParseJobs(text), 0u) << text;
}

// Worked case: at 60 columns the line may use 59; the text after the bar takes 25, leaving a bar
// 34 wide with 32 marks, and 37% of 32 rounds down to 11. Time left is 21000 ms × 315 / 185, about
// 35.8 s, shown as 0:36.
TEST(CliCommandLineTest, ProgressLineFitsTheTerminal) {
    const struct {
        size_t done, total;
        int percent;
        int64_t elapsedMs;
        int columns;
        const char* line;
    } cases[] = {
        {185, 500, 37, 21000, 60, "[###########                     ]  37%  185/500  0:36 left"},
        {1, 4, 25, 1000, 50, "[######                    ]  25%  1/4  0:03 left"},
        {500, 500, 100, 90000, 40, "[############] 100%  500/500  0:00 left"},
        {10, 5000, 0, 60000, 80, "[                                                 ]   0%  10/5000  8:19:00 left"},
        {185, 500, 37, 21000, 30, " 37%  185/500  0:36 left"},  // no room for a bar
        {185, 500, 37, 21000, 20, " 37%  185/500"},             // nor for the time
        {185, 500, 37, 21000, 8, " 37%  1"},
        {0, 500, 0, 0, 40, "[             ]   0%  0/500  --:-- left"},
    };
    // For 10 of 5000 after 60 s, the 4990 left at 6 s each make 29940 s, printed as 8:19:00; with
    // nothing done the time shows --:--. Narrower terminals drop the bar, then the time, and at 8
    // columns the text is cut to 7 characters.
    for (const auto& c : cases) {
        const std::string line = ProgressLine(c.done, c.total, c.percent, c.elapsedMs, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        // Every line must stay within the column count minus one.
        EXPECT_LE(static_cast<int>(line.size()), c.columns - 1) << c.line;
    }
}

// A run with no failures and nothing incomplete ends with kExitWritten and no summary; an
// incomplete run gives kExitSomeFailed, with a summary only when files failed and "file" in the
// singular for a total of one.
TEST(CliCommandLineTest, EndingOfARunThatWentAhead) {
    const struct {
        size_t failed, total;
        bool incomplete;
        int status;
        const char* summary;
    } cases[] = {
        {0, 500, false, kExitWritten, ""},
        {3, 500, true, kExitSomeFailed, "3 of 500 files failed"},
        {1, 1, true, kExitSomeFailed, "1 of 1 file failed"},
        {0, 20, true, kExitSomeFailed, ""},  // a folder left out, already named
    };
    for (const auto& c : cases) {
        const TCliEnding ending = RunEnding(c.failed, c.total, c.incomplete);
        EXPECT_EQ(ending.Status, c.status) << c.summary;
        EXPECT_EQ(ending.Summary, c.summary);
    }
}

}  // namespace
