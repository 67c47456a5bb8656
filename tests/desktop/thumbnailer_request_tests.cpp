// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnailer's command line as the desktop's entries give it, and the URIs it may be handed.
#include "desktop/thumbnailer_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One command line after the program's name, and the request it must give; with side 0 the line
// must be refused, and input and output are then never compared.
struct ArgumentsCase {
    std::vector<const char*> arguments;  // after the program's name
    int side;                            // 0: refused
    const char* input;
    const char* output;
};

class ThumbnailerArguments : public ::testing::TestWithParam<ArgumentsCase> {};

// The program's name goes first so the parser gets argc and argv as main would. A refusal must
// both return no request and fill problem, so no refusal goes unexplained.
TEST_P(ThumbnailerArguments, GiveTheRequestOrRefuse) {
    const ArgumentsCase& c = GetParam();
    std::vector<const char*> argv{"pictolith-thumbnailer"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::string problem;
    const auto request = ParseThumbnailerArguments(static_cast<int>(argv.size()), argv.data(), problem);
    if (c.side == 0) {
        EXPECT_FALSE(request.has_value());
        EXPECT_FALSE(problem.empty());
        return;
    }
    ASSERT_TRUE(request.has_value()) << problem;
    EXPECT_EQ(request->Side, c.side);
    EXPECT_EQ(request->Input, c.input);
    EXPECT_EQ(request->Output, c.output);
}

// The size is taken as "-s 256" or "-s128", before or after the paths. 4096 must come back as
// kMaxThumbnailerSide. "--" lets an input starting with '-' through, and a file URI is decoded
// ("%20" is a space, "%25" is '%'). Refused: a size of zero, below zero or with trailing text, a
// missing -s, one path or three, an unknown option, and a non-file URI.
INSTANTIATE_TEST_SUITE_P(
    Lines, ThumbnailerArguments,
    ::testing::Values(ArgumentsCase{{"-s", "256", "/in/a.psd", "/out/a.png"}, 256, "/in/a.psd", "/out/a.png"},
                      ArgumentsCase{{"/in/a.psd", "-s128", "/out/a.png"}, 128, "/in/a.psd", "/out/a.png"},
                      // The largest the worker makes is still "at most SIZE".
                      ArgumentsCase{{"-s", "4096", "a", "b"}, kMaxThumbnailerSide, "a", "b"},
                      ArgumentsCase{{"-s", "256", "--", "-name.txt", "b"}, 256, "-name.txt", "b"},
                      ArgumentsCase{{"-s", "256", "file:///tmp/My%20File%25.md", "b"}, 256, "/tmp/My File%.md", "b"},
                      ArgumentsCase{{"-s", "0", "a", "b"}, 0, "", ""},
                      ArgumentsCase{{"-s", "-5", "a", "b"}, 0, "", ""},
                      ArgumentsCase{{"-s", "12px", "a", "b"}, 0, "", ""},
                      ArgumentsCase{{"-s"}, 0, "", ""},
                      ArgumentsCase{{"a", "b"}, 0, "", ""},
                      ArgumentsCase{{"-s", "256", "a"}, 0, "", ""},
                      ArgumentsCase{{"-s", "256", "a", "b", "c"}, 0, "", ""},
                      ArgumentsCase{{"-x", "-s", "256", "a", "b"}, 0, "", ""},
                      ArgumentsCase{{"-s", "256", "http://host/a.png", "b"}, 0, "", ""}));

// A raw input and the local path it must give, or "" when it names no local file.
struct InputCase {
    const char* input;
    const char* path;  // "": not a local file
};

class ThumbnailerInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(ThumbnailerInput, IsALocalPathOrNothing) {
    EXPECT_EQ(LocalPathOfInput(GetParam().input), GetParam().path);
}

// Plain paths pass unchanged, even relative or with ':'. File URIs are decoded with upper- or
// lower-case hex, and a "localhost" host is dropped. Any other host, a cut-short or non-hex
// escape, an encoded NUL or another scheme gives "".
INSTANTIATE_TEST_SUITE_P(
    Inputs, ThumbnailerInput,
    ::testing::Values(InputCase{"/tmp/a:b.txt", "/tmp/a:b.txt"}, InputCase{"rel/a.txt", "rel/a.txt"},
                      InputCase{"file:///tmp/%C3%A9t%c3%a9.txt", "/tmp/\xC3\xA9t\xC3\xA9.txt"},
                      InputCase{"file://localhost/tmp/a.txt", "/tmp/a.txt"},
                      InputCase{"file://server/share/a.txt", ""}, InputCase{"file:///tmp/a%2", ""},
                      InputCase{"file:///tmp/a%zz", ""}, InputCase{"file:///tmp/a%00b", ""},
                      InputCase{"smb://server/a.txt", ""}));

}  // namespace
