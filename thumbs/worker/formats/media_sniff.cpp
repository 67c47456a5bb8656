// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Which container of music or video a file is, from its first bytes: the worker names the one
// demuxer that may read it instead of letting FFmpeg probe.
#include "thumbs/worker/formats/media_sniff.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/formats/fd_read.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace {

bool Starts(const uint8_t* head, size_t length, const char* magic, size_t magicLength) {
    return length >= magicLength && std::memcmp(head, magic, magicLength) == 0;
}

// Bytes an ID3v2 tag at the start of `head` takes (header, body, footer), or 0 when there is none
// that holds together: version 2 to 4 and a size of four 7-bit bytes.
size_t Id3TagLength(const uint8_t* head, size_t length) {
    if (length < 10 || std::memcmp(head, "ID3", 3) != 0) return 0;
    if (head[3] < 2 || head[3] > 4 || head[4] == 0xFF) return 0;
    if ((head[6] | head[7] | head[8] | head[9]) & 0x80) return 0;
    const size_t body = size_t(head[6]) << 21 | size_t(head[7]) << 14 | size_t(head[8]) << 7 | size_t(head[9]);
    const bool footer = head[3] == 4 && (head[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

struct MpegAudioHeader {
    int version = 0;     // bits of the header: 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    int layer = 0;       // 1..3
    int rateIndex = 0;   // 0..2
    int frameBytes = 0;  // the whole frame, header included
};

// An MPEG audio frame header at `p` (four bytes), or nothing when any field holds a reserved or
// free-format value.
std::optional<MpegAudioHeader> ParseMpegAudioHeader(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (p[1] >> 3) & 3;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (p[3] & 3) == 2)
        return std::nullopt;
    const int layer = 4 - layerBits;
    // kbit/s by index, per MPEG-1 layer and for MPEG-2 / 2.5 (layer I, then layers II and III).
    static constexpr int kMpeg1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                          {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                          {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static constexpr int kMpeg2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = mpeg1 ? kMpeg1[layer - 1][bitrateIndex] : kMpeg2[layer == 1 ? 0 : 1][bitrateIndex];
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int padding = (p[2] >> 1) & 1;
    int bytes = 0;
    if (layer == 1) {
        bytes = (12 * kbps * 1000 / rate + padding) * 4;
    } else {
        // MPEG-2 and 2.5 layer III frames hold half the samples of MPEG-1's.
        const int factor = (layer == 3 && !mpeg1) ? 72 : 144;
        bytes = factor * kbps * 1000 / rate + padding;
    }
    if (bytes < 4) return std::nullopt;
    return MpegAudioHeader{version, layer, rateIndex, bytes};
}

// Two MPEG audio frames back to back from the start, of the same version, layer and rate: a
// single sync word is too common in other data to go by.
bool IsMpegAudio(const uint8_t* head, size_t length) {
    if (length < 4) return false;
    const std::optional<MpegAudioHeader> first = ParseMpegAudioHeader(head);
    if (!first || size_t(first->frameBytes) + 4 > length) return false;
    const std::optional<MpegAudioHeader> second = ParseMpegAudioHeader(head + first->frameBytes);
    return second && second->version == first->version && second->layer == first->layer &&
           second->rateIndex == first->rateIndex;
}

// Two ADTS frames of AAC back to back (after an ID3 tag, where such files keep their cover).
bool IsAdts(const uint8_t* head, size_t length) {
    auto frameBytes = [](const uint8_t* p) -> size_t {
        if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0 || ((p[2] >> 2) & 15) > 12) return 0;
        return size_t(p[3] & 3) << 11 | size_t(p[4]) << 3 | size_t(p[5] >> 5);
    };
    if (length < 7) return false;
    const size_t first = frameBytes(head);
    return first >= 7 && first + 7 <= length && frameBytes(head + first) >= 7;
}

bool IsTransportStream(const uint8_t* head, size_t length, size_t offset, size_t packet) {
    size_t synced = 0;
    for (size_t at = offset; at < length; at += packet, ++synced) {
        if (head[at] != 0x47) return false;
    }
    return synced >= 4;
}

bool IsFourCc(const uint8_t* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

bool InList(const uint8_t* brand, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* code) { return IsFourCc(brand, code); });
}

// An ISO media file type box: movies and sound (MP4, M4A, QuickTime, 3GP, DASH segments, F4V)
// rather than still pictures of the same structure, whose brands the image decoders claim.
bool IsMovieFileType(const uint8_t* head, size_t length) {
    if (length < 16 || !IsFourCc(head + 4, "ftyp")) return false;
    const size_t boxBytes = BE32(head);
    if (boxBytes < 16) return false;
    if (InList(head + 8, {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "avif",
                          "avis", "avio", "miaf", "crx ", "jpeg", "jpgs"}))
        return false;
    const size_t end = std::min(boxBytes, length);
    for (size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        if (InList(head + at,
                   {"isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7", "iso8", "iso9", "mp41", "mp42", "mp71",
                    "M4A ", "M4B ", "M4P ", "M4V ", "M4VH", "M4VP", "qt  ", "3gp4", "3gp5", "3gp6", "3gp7", "3gp8",
                    "3gp9", "3g2a", "3g2b", "3g2c", "3ge6", "3ge7", "3gg6", "dash", "avc1", "mmp4", "MSNV", "NDAS",
                    "f4v ", "f4a ", "f4p ", "f4b ", "XAVC", "mqt ", "CAEP", "caqv", "KDDI", "MQT "}))
            return true;
    }
    return false;
}

// A QuickTime movie from before file type boxes: a run of the atoms such files begin with,
// reaching the movie or its media data.
bool IsBareQuickTime(const uint8_t* head, size_t length) {
    size_t at = 0;
    for (int atom = 0; atom < 8 && at + 8 <= length; ++atom) {
        const uint8_t* type = head + at + 4;
        const uint64_t size = BE32(head + at);
        if (IsFourCc(type, "moov") || IsFourCc(type, "mdat")) return size == 0 || size == 1 || size >= 8;
        if (!InList(type, {"wide", "free", "skip", "pnot", "junk"}) || size < 8) return false;
        at += size;
    }
    return false;
}

bool IsProgramStream(const uint8_t* head, size_t length) {
    if (length < 5 || !Starts(head, length, "\x00\x00\x01\xBA", 4)) return false;
    return (head[4] & 0xC4) == 0x44 || (head[4] & 0xF1) == 0x21;  // MPEG-2 or MPEG-1 pack header
}

// The demuxer of the content after an ID3 tag: FLAC and AAC carry such tags too.
const char* AfterId3(const uint8_t* head, size_t length) {
    if (Starts(head, length, "fLaC", 4)) return "flac";
    if (IsAdts(head, length)) return "aac";
    return "mp3";
}

}  // namespace

const char* MediaDemuxer(const uint8_t* head, size_t length) {
    if (const size_t tag = Id3TagLength(head, length)) {
        return tag < length ? AfterId3(head + tag, length - tag) : "mp3";
    }
    if (Starts(head, length, "fLaC", 4)) return "flac";
    if (length >= 5 && Starts(head, length, "OggS", 4) && head[4] == 0) return "ogg";
    if (Starts(head, length, "\x1A\x45\xDF\xA3", 4)) return "matroska";
    if (length >= 12 && Starts(head, length, "RIFF", 4) && std::memcmp(head + 8, "AVI ", 4) == 0) return "avi";
    if (Starts(head, length, "FLV\x01", 4)) return "flv";
    if (Starts(head, length, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16)) return "asf";
    if (IsMovieFileType(head, length) || IsBareQuickTime(head, length)) return "mov";
    // Transport streams in 188-byte packets, or 192 with a time code before each (Blu-ray, AVCHD).
    if (IsTransportStream(head, length, 0, 188) || IsTransportStream(head, length, 4, 192)) return "mpegts";
    if (IsProgramStream(head, length)) return "mpeg";
    if (IsMpegAudio(head, length)) return "mp3";
    return nullptr;
}

bool LooksLikeMedia(const uint8_t* head, size_t length) { return MediaDemuxer(head, length) != nullptr; }

// The demuxer of the file on `fd` from its first bytes; an ID3 tag longer than those is looked
// past by reading what follows it. Tags may be stacked; a few are followed.
const char* ChooseDemuxer(int fd, const std::vector<uint8_t>& head) {
    const char* demuxer = MediaDemuxer(head.data(), head.size());
    if (!demuxer || std::strcmp(demuxer, "mp3") != 0) return demuxer;
    off_t offset = 0;
    std::vector<uint8_t> here = head;
    for (int tag = 0; tag < 4; ++tag) {
        const size_t tagBytes = Id3TagLength(here.data(), here.size());
        if (tagBytes == 0) return tag == 0 ? demuxer : AfterId3(here.data(), here.size());
        offset += static_cast<off_t>(tagBytes);
        here.assign(4096, 0);
        const ssize_t got = ReadUpTo(fd, uint64_t(offset), here.data(), here.size());
        if (got <= 0) return demuxer;
        here.resize(static_cast<size_t>(got));
    }
    return demuxer;
}
