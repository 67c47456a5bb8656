// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The table of file formats the save dispatch walks: one row per format with its extensions,
// writer, FileType and save frame.
#include "imageio/bmp_writer.h"
#include "imageio/gif_writer.h"
#include "imageio/image_io.h"
#include "imageio/jpeg_writer.h"
#include "imageio/png_writer.h"

namespace {

// The table's signature has no alpha flag, so the BMP row reads it from the parameters.
void WriteBmpWithAlphaParam(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
    WriteBmp(stream, bitmap, params, params.BmpWriteAlpha != 0, progress);
}

}  // namespace

std::vector<TIOFileFormatInfo>& FileFormats() {
    // Formats the program never writes have rows without a writer, so that their extensions are
    // refused like an unknown one and never reach a registered format.
    static std::vector<TIOFileFormatInfo> formats{
        {kFileTypeJpeg, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", WriteJpegWithMarkers, TIOSaveFrame::Jpeg},
        {0, "JPEG 2000 file format", "JP2", nullptr},
        {0, "JPEG 2000 code stream", "J2K;JPC;J2C", nullptr},
        {0, "PaintBrush", "PCX", nullptr},
        {0, "Multipage PaintBrush", "DCX", nullptr},
        {kFileTypeGif, "CompuServe Bitmap", "GIF", WriteGifImage, TIOSaveFrame::Gif},
        {0, "TIFF Bitmap", "TIF;TIFF;FAX;G3F;G3N", nullptr},
        {kFileTypePng, "Portable Network Graphics", "PNG", WritePngWithMask, TIOSaveFrame::Png},
        {kFileTypeBmp, "Windows Bitmap", "BMP;DIB;RLE", WriteBmpWithAlphaParam, TIOSaveFrame::Bmp},
        {0, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;WIN", nullptr},
        {0, "Portable Bitmap, Greymap and Pixmap", "PXM;PBM;PGM;PPM", nullptr},
        {0, "Windows Icon", "ICO", nullptr},
        {0, "Wireless Bitmap", "WBMP", nullptr},
        {0, "PostScript", "PS;EPS", nullptr},
        {0, "Portable Document Format", "PDF", nullptr},
        {0, "Photoshop Document", "PSD", nullptr},
        {0, "HD Photo", "HDP;WDP", nullptr},
    };
    return formats;
}
