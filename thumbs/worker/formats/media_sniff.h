// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Which container of music or video a file is, from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The FFmpeg demuxer ("mp3", "flac", "mov", "ogg", "matroska", "avi", "mpegts", "flv", "asf",
// "mpeg", "aac") for content whose first bytes mark one of the containers of music and video the
// worker reads, or nullptr. A file that starts with an ID3 tag is named "mp3" unless what follows
// the tag is within `length` and says otherwise.
const char* MediaDemuxer(const uint8_t* head, size_t length);

// True for the containers of music and video the worker reads.
bool LooksLikeMedia(const uint8_t* head, size_t length);

// The demuxer of the file on `fd` whose first bytes are `head`; an ID3 tag longer than those is
// looked past by reading what follows it.
const char* ChooseDemuxer(int fd, const std::vector<uint8_t>& head);
