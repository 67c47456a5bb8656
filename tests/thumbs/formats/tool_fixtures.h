// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Fixtures made by Debian's encoders (heif-enc, cjxl, avifenc, ffmpeg) and zip archives written
// in code, for the format decoders' tests.
#pragma once

#include "thumbs/worker/decode.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Runs `command` in a fresh temporary folder holding `inputName` (written from `input` when
// that is not empty) and returns the bytes of `outputName` it wrote; empty when the program is
// missing, fails or writes nothing. Arguments are passed as they are, without a shell.
QByteArray EncodeWithTool(const std::vector<std::string>& command, const QByteArray& input,
                          const std::string& inputName, const std::string& outputName);

// Little-endian values appended to `out`.
void Put16(QByteArray& out, uint32_t value);
void Put32(QByteArray& out, uint32_t value);

// A zip entry as it is stored, with the sizes and checksum its headers state (true or not).
struct StoredEntry {
    std::string name;
    QByteArray stored;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint32_t declaredSize = 0;
};

// The entry of `data` as it is, its headers telling the truth.
StoredEntry Plain(const std::string& name, const QByteArray& data);

// A zip archive of entries as they are stored: local headers, data, central directory.
QByteArray WriteZip(const std::vector<StoredEntry>& entries);

// A zip archive of `entries` (name, bytes), stored without compression, or deflated when
// `deflate` is set.
QByteArray MakeZip(const std::vector<std::pair<std::string, QByteArray>>& entries, bool deflate = false);

// Decodes `bytes` in this process through the worker's own entry (sniffing, the format's
// decoder, fitting, orientation and colour), as a memory file; `text` as the layer would pass it.
DecodeResult DecodeBytes(const QByteArray& bytes, int side, bool text = false);

// The colour of a decoded picture's pixel.
QColor PixelAt(const FinishedPicture& picture, int x, int y);

// Each pixel of `ours` against ImageMagick's reading (/usr/bin/convert, with `options`) of the
// same file laid over the white background the decode used; the largest difference of one
// channel, or 256 when the sizes differ.
int WorstAgainstImageMagick(const FinishedPicture& ours, const QByteArray& file, const char* suffix,
                            const std::vector<std::string>& options = {});
