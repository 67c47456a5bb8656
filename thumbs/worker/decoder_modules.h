// Decoders built on large libraries (FFmpeg's, poppler, libheif, libraw, libarchive, libtiff,
// libjxl) live in modules of their own, loaded the first time a file needs one: mapping and
// relocating those libraries is most of a worker's start, and a run of JPEGs and PNGs never needs
// them. Tests and the fuzz target link the same decoders into their program instead; which of
// the two a program gets is decided by the file it links (decoder_modules_linked.cpp or
// decoder_modules_loaded.cpp).
//
// Each module's entry points have C linkage so the loader finds them by their plain names.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <string>

enum class ModuleDecoder { Media, Archive, FictionBook, Pdf, Tiff, Jxl, Heif, CameraRaw };

// The decoder's answer for the file on `fd`; a module that cannot be loaded refuses the file.
DecodeOutcome RunModuleDecoder(ModuleDecoder decoder, int fd, int side, const WorkerLimits& limits);

// Where the loading program finds its modules: the folder "decoders" beside its own file (empty
// when the program cannot tell, and for programs that link the decoders in).
std::string DecoderModuleFolder();
