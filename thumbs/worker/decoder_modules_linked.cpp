// The module decoders linked into the program: tests and fuzzing call them directly.
#include "thumbs/worker/decoder_modules.h"

#include "thumbs/worker/book_decode.h"
#include "thumbs/worker/heif_decode.h"
#include "thumbs/worker/jxl_decode.h"
#include "thumbs/worker/media_decode.h"
#include "thumbs/worker/pdf_decode.h"
#include "thumbs/worker/raw_decode.h"
#include "thumbs/worker/tiff_decode.h"

// Each value calls the decoder linked into this program directly, so no decoder here can fail to
// load; a decoder may still refuse the file.
DecodeOutcome RunModuleDecoder(ModuleDecoder decoder, int fd, int side, const WorkerLimits& limits) {
    switch (decoder) {
    case ModuleDecoder::Media: return DecodeMedia(fd, side, limits);
    case ModuleDecoder::Archive: return DecodeArchive(fd, side, limits);
    case ModuleDecoder::FictionBook: return DecodeFictionBook(fd, side, limits);
    case ModuleDecoder::Pdf: return DecodePdf(fd, side, limits);
    case ModuleDecoder::Tiff: return DecodeTiff(fd, side, limits);
    case ModuleDecoder::Jxl: return DecodeJxl(fd, side, limits);
    case ModuleDecoder::Heif: return DecodeHeif(fd, side, limits);
    case ModuleDecoder::CameraRaw: return DecodeCameraRaw(fd, side, limits);
    }
    // Reached only for a value outside the enumerators.
    return Refused();
}

// Empty: a program with its decoders linked in has no module folder.
std::string DecoderModuleFolder() { return {}; }
