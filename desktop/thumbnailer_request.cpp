// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnailer's command line: size, input (path or URI) and output.
#include "desktop/thumbnailer_request.h"

#include <algorithm>
#include <cstring>
#include <vector>

const char kThumbnailerUsage[] = "usage: pictolith-thumbnailer -s SIZE INPUT OUTPUT\n";

namespace {

// A positive decimal number of pixels, capped at kMaxThumbnailerSide; 0 when the text is not one.
int ParseSide(const std::string& text) {
    // Nine digits at most keeps the value below 1,000,000,000, so the loop cannot overflow an int;
    // "2048" gives 2048, which is then capped to 1024, and "0" gives 0, which the caller refuses
    // as not positive.
    if (text.empty() || text.size() > 9) return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return std::min(value, kMaxThumbnailerSide);
}

// -1 for anything but a hex digit, which LocalPathOfInput takes as a bad escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<TThumbnailerRequest> ParseThumbnailerArguments(int argc, const char* const* argv, std::string& problem) {
    std::string sizeText;
    bool haveSize = false;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // After "--", every argument is an operand, even "-s"; a lone "-" is one too, being
        // shorter than two characters.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument.rfind("-s", 0) == 0) {
            if (argument.size() > 2) {
                sizeText = argument.substr(2);
            } else if (i + 1 < argc) {
                sizeText = argv[++i];
            } else {
                problem = "-s needs a size";
                return std::nullopt;
            }
            haveSize = true;
        } else {
            problem = "unknown option " + argument;
            return std::nullopt;
        }
    }
    // Checked in this order, so the first problem met is the one reported: size given, size valid,
    // two operands, local input.
    if (!haveSize) {
        problem = "no size: give it with -s SIZE";
        return std::nullopt;
    }
    TThumbnailerRequest request;
    request.Side = ParseSide(sizeText);
    if (request.Side <= 0) {
        problem = "the size '" + sizeText + "' is not a positive number of pixels";
        return std::nullopt;
    }
    if (operands.size() != 2) {
        problem = "expected INPUT and OUTPUT, got " + std::to_string(operands.size()) + " arguments";
        return std::nullopt;
    }
    request.Input = LocalPathOfInput(operands[0]);
    if (request.Input.empty()) {
        problem = "the input '" + operands[0] + "' is not a local file";
        return std::nullopt;
    }
    request.Output = operands[1];
    return request;
}

std::string LocalPathOfInput(const std::string& input) {
    const size_t colon = input.find(':');
    const size_t slash = input.find('/');
    // No scheme before the first slash: a path (a name may hold a colon further on).
    if (colon == std::string::npos || (slash != std::string::npos && slash < colon)) return input;
    if (input.compare(0, 7, "file://") != 0) return std::string();
    size_t start = 7;
    if (input.compare(start, 9, "localhost") == 0) start += 9;
    if (start >= input.size() || input[start] != '/') return std::string();  // a remote host
    std::string path;
    path.reserve(input.size() - start);
    for (size_t i = start; i < input.size(); ++i) {
        if (input[i] != '%') {
            path += input[i];
            continue;
        }
        // Both hex digits must exist: a trailing "%4" gives -1. "%20" decodes to 2*16+0 = 32, a
        // space; "%00" is refused.
        const int high = i + 2 < input.size() ? HexValue(input[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(input[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0)) return std::string();
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return path;
}
