// The module decoders loaded on first use, from the folder beside the worker's own file.
#include "thumbs/worker/decoder_modules.h"

#include "thumbs/worker_protocol.h"

#include <array>
#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace {

using Decoder = DecodeOutcome (*)(int fd, int side, const WorkerLimits& limits);

struct Entry {
    const char* module;  // file name in the module folder
    const char* symbol;
};

constexpr Entry EntryOf(ModuleDecoder decoder) {
    switch (decoder) {
    case ModuleDecoder::Media: return {"media.so", "DecodeMedia"};
    case ModuleDecoder::Archive: return {"book.so", "DecodeArchive"};
    case ModuleDecoder::FictionBook: return {"book.so", "DecodeFictionBook"};
    case ModuleDecoder::Pdf: return {"pdf.so", "DecodePdf"};
    case ModuleDecoder::Tiff: return {"tiff.so", "DecodeTiff"};
    case ModuleDecoder::Jxl: return {"jxl.so", "DecodeJxl"};
    case ModuleDecoder::Heif: return {"heif.so", "DecodeHeif"};
    case ModuleDecoder::CameraRaw: return {"raw.so", "DecodeCameraRaw"};
    }
    return {"", ""};
}

constexpr size_t kDecoders = static_cast<size_t>(ModuleDecoder::CameraRaw) + 1;

// Found once per worker; a module that failed to load is not tried again.
struct Found {
    bool tried = false;
    Decoder decoder = nullptr;
};

Decoder Find(ModuleDecoder decoder, const WorkerLimits& limits) {
    static std::array<Found, kDecoders> found;
    Found& slot = found[static_cast<size_t>(decoder)];
    if (slot.tried) return slot.decoder;
    slot.tried = true;
    static const std::string folder = DecoderModuleFolder();
    if (folder.empty()) return nullptr;
    const Entry entry = EntryOf(decoder);
    const std::string path = folder + "/" + entry.module;
    // The module's libraries are mapped for the rest of the worker's life, not for this file:
    // they stay outside the file's memory. Loading the same module twice returns the first handle.
    void* handle = nullptr;
    MapForTheWorker(limits, [&] { handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); });
    if (handle) slot.decoder = reinterpret_cast<Decoder>(dlsym(handle, entry.symbol));
    return slot.decoder;
}

}  // namespace

DecodeOutcome RunModuleDecoder(ModuleDecoder decoder, int fd, int side, const WorkerLimits& limits) {
    const Decoder run = Find(decoder, limits);
    return run ? run(fd, side, limits) : Refused();
}

std::string DecoderModuleFolder() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    const std::string program(self, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    return program.substr(0, slash + 1) + worker_protocol::kModuleFolder;
}
