// Fixtures made by Debian's encoders (heif-enc, cjxl, avifenc, ffmpeg) and zip archives written
// in code, for the format decoders' tests.
#pragma once

#include "thumbs/worker/decode.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <string>
#include <utility>
#include <vector>

// Runs `command` in a fresh temporary folder holding `inputName` (written from `input` when
// that is not empty) and returns the bytes of `outputName` it wrote; empty when the program is
// missing, fails or writes nothing. Arguments are passed as they are, without a shell.
QByteArray EncodeWithTool(const std::vector<std::string>& command, const QByteArray& input,
                          const std::string& inputName, const std::string& outputName);

// A zip archive of `entries` (name, bytes), stored without compression, or deflated when
// `deflate` is set.
QByteArray MakeZip(const std::vector<std::pair<std::string, QByteArray>>& entries, bool deflate = false);

// Decodes `bytes` in this process through the worker's own entry (sniffing, the format's
// decoder, fitting, orientation and colour), as a memory file; `text` as the layer would pass it.
DecodeResult DecodeBytes(const QByteArray& bytes, int side, bool text = false);

// The colour of a decoded picture's pixel.
QColor PixelAt(const FinishedPicture& picture, int x, int y);
