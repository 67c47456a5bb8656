// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The speed floor of bench/compare-peers: every JPEG named on the command line decoded at 1/8
// scale by libjpeg-turbo in this one process, rows read and dropped, nothing written. What a
// thumbnailer that only decodes would cost, without process start-up per file.
#include <cstdio>
#include <csetjmp>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

struct Trap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) { longjmp(reinterpret_cast<Trap*>(cinfo->err)->jump, 1); }

// Only C data in this frame: the error hook jumps back to its setjmp.
bool DecodeOne(FILE* file, std::vector<unsigned char>& row) {
    jpeg_decompress_struct cinfo{};
    Trap trap{};
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = JumpBack;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    row.resize(size_t(cinfo.output_width) * 4);
    JSAMPROW pointer = row.data();
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, &pointer, 1);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned char> row;
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        FILE* file = std::fopen(argv[i], "rb");
        if (!file || !DecodeOne(file, row)) ++failed;
        if (file) std::fclose(file);
    }
    return failed == 0 ? 0 : 1;
}
