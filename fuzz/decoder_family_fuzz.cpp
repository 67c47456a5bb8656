// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// One family of the worker's decoders over arbitrary file contents, compiled once per family with
// PICTOLITH_FUZZ_FAMILY naming it: every input either gives nothing or a picture that fits the
// requested box, whose pixel buffer is exactly as long as its size says, and a picture only ever
// comes of content the decoder owned up to. libFuzzer's time and memory limits bound each input.
//
// The whole input is the file, so every corpus file is a real file any viewer opens and a crash
// found here replays in the worker as it is. The box's side comes from the input's length
// (1..256): mutations that add or drop bytes try reduced decoding at every scale.
//
// Inputs go through the sniffer, as in the worker, and those the format table gives to another
// family are turned away (-1 keeps them out of the corpus). That is the worker's own contract: a
// decoder only ever sees bytes its row's sniffer (and confirmation) took, in the table's order, so
// a camera file that is a TIFF structure reaches the RAW decoder and never the TIFF one, and a
// gzip stream reaches the SVG decoder only when it inflates to SVG. The sniffer also picks the row
// within a family of several (GIF or BMP, EPUB or FictionBook). Feeding a decoder directly would
// spend the run on inputs no file can bring to it; a mutation that breaks a format's mark costs
// only a sniff. Text pages have no sniffer: whatever the layer types as text reaches the page
// drawer, so that family feeds it every input.
#include "fuzz/fuzz_check.h"
#include "fuzz/worker_fuzz.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/format_table.h"
#include "thumbs/worker/formats/text_page.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#ifndef PICTOLITH_FUZZ_FAMILY
#error "PICTOLITH_FUZZ_FAMILY names the family of decoders this target runs"
#endif

namespace {

struct Family {
    std::string_view name;
    // The rows of the family; Unknown pads the list. None at all: the text page drawer.
    std::array<SniffedFormat, 2> formats{SniffedFormat::Unknown, SniffedFormat::Unknown};
};

constexpr Family kFamilies[] = {
    {"jpeg", {SniffedFormat::Jpeg}},
    {"png", {SniffedFormat::Png}},
    {"tiff", {SniffedFormat::Tiff}},
    {"gif_bmp", {SniffedFormat::Gif, SniffedFormat::Bmp}},
    {"webp", {SniffedFormat::WebP}},
    {"heif", {SniffedFormat::Heif}},
    {"jxl", {SniffedFormat::Jxl}},
    {"raw", {SniffedFormat::CameraRaw}},
    {"psd", {SniffedFormat::Psd}},
    {"icon", {SniffedFormat::Icon}},
    {"tga", {SniffedFormat::Tga}},
    {"svg", {SniffedFormat::Svg, SniffedFormat::SvgGzip}},
    {"pdf", {SniffedFormat::Pdf}},
    {"media", {SniffedFormat::Media}},
    {"book", {SniffedFormat::Archive, SniffedFormat::FictionBook}},
    {"text", {}},
};

// The row of kFamilies named `name`; past the end when none is.
constexpr size_t FamilyIndex(std::string_view name) {
    size_t i = 0;
    while (i < std::size(kFamilies) && kFamilies[i].name != name) ++i;
    return i;
}

static_assert(FamilyIndex(PICTOLITH_FUZZ_FAMILY) < std::size(kFamilies), "PICTOLITH_FUZZ_FAMILY is one of kFamilies");
constexpr const Family& kFamily = kFamilies[FamilyIndex(PICTOLITH_FUZZ_FAMILY)];

constexpr bool IsTextPage() { return kFamily.formats[0] == SniffedFormat::Unknown; }

[[maybe_unused]] bool InFamily(SniffedFormat format) {  // not called by the text page target
    return format != SniffedFormat::Unknown &&
           std::find(kFamily.formats.begin(), kFamily.formats.end(), format) != kFamily.formats.end();
}

// The input as the file the decoder reads, on a memory file the caller closes.
int MemoryFile(const uint8_t* data, size_t size) {
    const int fd = memfd_create("input", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartLikeTheWorker();
    if (size == 0) return 0;  // the worker never decodes an empty file
    const Format* row = nullptr;
    if constexpr (!IsTextPage()) {
        row = SniffedRow(data, std::min(size, kSniffBytes));
        if (!row || !InFamily(row->id)) return -1;
    }
    const int side = 1 + static_cast<int>(size % 256);
    const WorkerLimits limits = FuzzLimits();
    const int fd = MemoryFile(data, size);
    DecodeOutcome outcome;
    if (row == nullptr) {
        outcome = DrawTextPage(fd, side, limits);
    } else if (!row->confirm || row->confirm(fd)) {
        outcome = RunDecoder(*row, fd, side, limits);
    }
    close(fd);
    if (!outcome.picture) return 0;

    const DecodedPicture& decoded = *outcome.picture;
    FUZZ_CHECK(outcome.recognised);
    FUZZ_CHECK(!decoded.image.isNull());
    FUZZ_CHECK(decoded.orientation >= 1 && decoded.orientation <= 8);
    const FinishedPicture picture = FinishPicture(decoded.image, decoded.orientation, side, Background{}, decoded.full,
                                                  decoded.reduction, decoded.blockAverages);
    FUZZ_CHECK(picture.width >= 1 && picture.height >= 1);
    FUZZ_CHECK(picture.width <= side && picture.height <= side);
    FUZZ_CHECK(picture.bgr.size() == static_cast<size_t>(picture.width) * picture.height * 3);
    return 0;
}
