// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Input files made in code for the decoding tests, and small helpers to look at results.
#pragma once

#include "imageio/platform_bitmap.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <cstdio>
#include <jpeglib.h>
#include <optional>
#include <string>

// A temporary folder that files are written into by name (bytes, any name). Removed with
// std::filesystem, which keeps names that are not UTF-8 (Qt's removal skips them).
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;
    std::string Path(const std::string& name) const;
    std::string Write(const std::string& name, const QByteArray& bytes) const;

private:
    std::string path_;
};

QImage SolidImage(int width, int height, QColor colour);
// Quadrants: top-left red, top-right green, bottom-left blue, bottom-right yellow.
QImage QuadrantImage(int width, int height);

// Encodes with Qt's writers ("png", "bmp", "tiff", "webp", "jpeg"); quality -1 is the default.
QByteArray EncodeQt(const QImage& image, const char* format, int quality = -1, bool progressive = false);
// A GIF written by hand: 4-colour palette, each pixel its own LZW code after a clear code.
QByteArray EncodeGif(const QImage& image);
// A one-page PDF of width x height points filled with one colour.
QByteArray MakePdf(double widthPoints, double heightPoints, QColor colour);

// The APP1 payload ("Exif\0\0" + TIFF) carrying one orientation tag.
QByteArray ExifPayload(int orientation, bool bigEndian);
// A JPEG with that EXIF block inserted after its start marker.
QByteArray JpegWithExif(const QImage& image, int orientation);
// The image header rewritten to claim other dimensions (CRC fixed for PNG).
QByteArray PatchPngSize(QByteArray png, uint32_t width, uint32_t height);
QByteArray PatchJpegSize(QByteArray jpeg, uint16_t width, uint16_t height);
// The JPEG's first scan repeated `copies` more times.
QByteArray RepeatFirstScan(const QByteArray& jpeg, int copies);

// `data` in a gzip wrapper.
QByteArray Gzip(const QByteArray& data);
// A progressive 4:2:0 JPEG of width x height in one colour, written row by row (the encoder
// still keeps every coefficient, about 3 bytes a pixel, while it writes).
QByteArray ProgressiveJpeg(int width, int height, QColor colour);
// A little-endian TIFF directory for an 8-bit grey picture of width x height in one strip,
// followed by `dataBytes` of zeros: a few kilobytes that claim a huge picture.
QByteArray TiffHeader(uint32_t width, uint32_t height, int dataBytes);

QColor ColourAt(const TBitmap& bitmap, int x, int y);
// Largest difference of one channel.
int ColourDistance(QColor a, QColor b);

// The confined decoder's picture of `path`, with the deadline a file of its size gets.
std::optional<TBitmap> ConfinedPicture(const std::string& path, int size, TIOColorBGR background);

// `image` as a JPEG written by libjpeg at `quality`, its colour at half size both ways (4:2:0)
// when `subsampled`, else at full size (4:4:4); `scans` (`scanCount` of them) in place of the one
// baseline scan.
QByteArray LibjpegEncode(const QImage& image, int quality, bool subsampled, const jpeg_scan_info* scans = nullptr,
                         int scanCount = 0);
