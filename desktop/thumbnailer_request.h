// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the desktop asks of pictolith-thumbnailer: the command line of a freedesktop thumbnailer
// entry ("-s SIZE INPUT OUTPUT", INPUT a path or a file:// URI) read into a request. Nothing
// here touches a file, so tests reach every case without a process.
#pragma once

#include <optional>
#include <string>

// The longest side the decoding worker makes; the desktop asks for at most 1024 (its xx-large
// thumbnails), and a larger request gets a picture of this side, which is still "at most SIZE".
inline constexpr int kMaxThumbnailerSide = 1024;

inline constexpr int kThumbnailerWritten = 0;
inline constexpr int kThumbnailerNoPicture = 1;  // the desktop then records a failure for the file
inline constexpr int kThumbnailerRefused = 2;

extern const char kThumbnailerUsage[];

struct TThumbnailerRequest {
    int Side = 0;        // the picture's longer side at most, 1..kMaxThumbnailerSide
    std::string Input;   // a local path
    std::string Output;  // where the PNG goes
};

// The request, or nullopt with `problem` saying what is wrong. "-s" takes the next argument (or
// the rest of its own, "-s256"), "--" ends the options, and exactly two other arguments remain.
std::optional<TThumbnailerRequest> ParseThumbnailerArguments(int argc, const char* const* argv, std::string& problem);

// The local path of INPUT: a path as it is, or a file:// URI (host empty or "localhost") with
// its %XX escapes decoded. Empty for another scheme, a remote host, a bad escape or an escaped
// NUL, none of which names a local file.
std::string LocalPathOfInput(const std::string& input);
