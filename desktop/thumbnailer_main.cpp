// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-thumbnailer: the desktop's thumbnailer for the types our decoders read. It decodes
// one file in the confined worker and writes its picture as a PNG of at most SIZE pixels on the
// longer side, and nothing else: no cache is read, no installed thumbnailer is started (the
// desktop may have started this very program for the file), no icon stands in for a picture.
#include "desktop/thumbnailer_request.h"
#include "export/output_files.h"
#include "imageio/image_io.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/file_types.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

// Transparent areas go over white, as the file managers' views mostly are.
constexpr TIOColorBGR kBackground{255, 255, 255};

int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "pictolith-thumbnailer: %s\n", message.c_str());
    return status;
}

// The desktop's own thumbnail sandbox allows no user namespace, so our bubblewrap cannot start
// there: the worker is then confined by what the kernel still grants, and the log says so once.
void TellConfinement() {
    const std::string sandbox = ConfinedDecoderSandbox();
    if (sandbox == "landlock") {
        std::fputs("pictolith-thumbnailer: bubblewrap cannot start here; the decoder is confined by "
                   "Landlock, a system-call filter and resource limits\n",
                   stderr);
    } else if (sandbox == "limits") {
        std::fputs("pictolith-thumbnailer: bubblewrap cannot start here and the kernel has no Landlock; the "
                   "decoder is confined by a system-call filter and resource limits\n",
                   stderr);
    }
}

// Writes `picture` as PNG to `outputPath`, which takes the name only once complete; empty when
// written, else why not.
std::string WritePng(const TBitmap& picture, const std::string& outputPath) {
    const size_t slash = outputPath.find_last_of('/');
    const std::string folderText = slash == std::string::npos ? "." : outputPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? outputPath : outputPath.substr(slash + 1);
    if (name.empty()) return "the output " + outputPath + " names a folder";
    const TDestinationFolder folder(folderText);
    if (folder.Descriptor() < 0) return folder.Error();
    const TIOFileFormatInfo* png = FindSaveFormat(".png");
    if (png == nullptr || png->WriteFunction == nullptr) return "this build writes no PNG";
    TImageView view;
    TImageIO* io = view.GetIO();
    *io->GetBitmap() = picture;
    return SaveAsNewOutput(*io, *png, folder.Descriptor(), name, outputPath);
}

int MakeThumbnail(const TThumbnailerRequest& request) {
    struct stat status {};
    if (stat(request.Input.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return Fail(request.Input + " is not a readable regular file", kThumbnailerNoPicture);
    const std::string mimeType = MimeTypeOfFile(request.Input, status);
    const int64_t bytes = StoredBytes(status);
    FileDeadline deadline(ConfinedDecodeTimeLimitMs(bytes));
    // Text gets a page drawn of it: that is the picture of a text file.
    ConfinedDecode decoded = DecodeFileConfined(request.Input, request.Side, kBackground, deadline,
                                                {.fileBytes = bytes, .text = IsTextForReading(mimeType)});
    TellConfinement();
    if (!decoded.picture)
        return Fail("no picture of " + request.Input + " (" + mimeType + ")", kThumbnailerNoPicture);
    const std::string problem = WritePng(*decoded.picture, request.Output);
    if (!problem.empty()) return Fail(problem, kThumbnailerNoPicture);
    return kThumbnailerWritten;
}

}  // namespace

int main(int argc, char** argv) {
    std::string problem;
    const std::optional<TThumbnailerRequest> request = ParseThumbnailerArguments(argc, argv, problem);
    if (!request) {
        std::fprintf(stderr, "pictolith-thumbnailer: %s\n%s", problem.c_str(), kThumbnailerUsage);
        return kThumbnailerRefused;
    }
    int status = kThumbnailerNoPicture;
    try {
        status = MakeThumbnail(*request);
    } catch (const std::exception& error) {
        status = Fail(error.what(), kThumbnailerNoPicture);
    }
    StopIdleConfinedDecoders();  // the worker does not outlive the thumbnail
    return status;
}
