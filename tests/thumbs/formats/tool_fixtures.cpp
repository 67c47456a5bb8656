// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Fixture encoders run as programs, zip archives written by hand, in-process decodes.
#include "tool_fixtures.h"

#include "fixtures.h"

#include <QFile>
#include <cerrno>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

QByteArray EncodeWithTool(const std::vector<std::string>& command, const QByteArray& input,
                          const std::string& inputName, const std::string& outputName) {
    // The folder stays in scope until the output has been read, so the tool's files are still
    // there when QFile opens outputName.
    FixtureDir dir;
    // With empty input no file is written, so a tool that makes its own input, or needs none, runs
    // in an empty folder.
    if (!input.isEmpty()) dir.Write(inputName, input);
    const pid_t pid = fork();
    // A failed fork reads like a failed tool: the empty array.
    if (pid < 0) return {};
    if (pid == 0) {
        // inputName and outputName are relative, so the child must change into the fixture folder
        // before exec. _exit leaves the parent's atexit handlers and stdio buffers, which fork
        // copied, alone.
        if (chdir(dir.Path("").c_str()) != 0) _exit(127);
        // The encoders' chatter stays out of the test log.
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        // execvp wants non-const char*. The pointers stay valid because `command` is not touched
        // again before exec replaces the process image.
        for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp needs argv to end in a null pointer, and it searches PATH for argv[0].
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // This line runs only when execvp fails, for instance when the program is missing. The
        // parent then sees exit status 127 and returns empty.
        _exit(127);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child's real status is collected.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A kill by a signal or any nonzero exit gives empty, and the output file is not read even if
    // it exists.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    QFile output(QString::fromStdString(dir.Path(outputName)));
    // A tool that exits 0 without writing outputName also gives empty.
    if (!output.open(QIODevice::ReadOnly)) return {};
    return output.readAll();
}

// Only the low 16 bits are written, low byte first: 0x1234 appends 0x34 then 0x12. Higher bits are
// dropped.
void Put16(QByteArray& out, uint32_t value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 appends the bytes 50 4b 03 04.
void Put32(QByteArray& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

namespace {

// zlib's CRC-32, seeded with 0, which is also zlib's initial value; the zip headers carry it.
uint32_t Crc(const QByteArray& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

// Window bits of -15 give a raw deflate stream with no zlib header or trailer, the form zip method
// 8 stores.
QByteArray RawDeflate(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound makes the buffer large enough for a single Z_FINISH call to emit the whole
    // stream. The buffer is then cut down to total_out.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

}  // namespace

// Stored bytes equal `data`, and the CRC and declared size come from them. A caller who wants
// lying headers edits these fields on the returned entry.
StoredEntry Plain(const std::string& name, const QByteArray& data) {
    return {name, data, 0, Crc(data), static_cast<uint32_t>(data.size())};
}

QByteArray WriteZip(const std::vector<StoredEntry>& entries) {
    QByteArray zip;
    QByteArray directory;
    for (const StoredEntry& entry : entries) {
        // This offset is taken before the local header is written, because the central record must
        // point at that header's first byte.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        // One lambda writes both header kinds, so the fields they share cannot drift apart. The
        // central form adds version-made-by in front and five fields plus the local header offset
        // after.
        auto header = [&](QByteArray& out, bool central) {
            Put32(out, central ? 0x02014b50 : 0x04034b50);
            if (central) Put16(out, 20);  // made by
            Put16(out, 20);               // needed
            Put16(out, 0);                // flags
            Put16(out, entry.method);
            Put16(out, 0);     // time
            Put16(out, 0x21);  // date
            Put32(out, entry.crc);
            // The compressed size is always the true length of `stored`. Only `crc` and
            // `declaredSize` can disagree with the data.
            Put32(out, static_cast<uint32_t>(entry.stored.size()));
            Put32(out, entry.declaredSize);
            Put16(out, static_cast<uint32_t>(entry.name.size()));
            Put16(out, 0);  // extra
            if (central) {
                Put16(out, 0);  // comment
                Put16(out, 0);  // disk
                Put16(out, 0);  // internal attributes
                Put32(out, 0);  // external attributes
                Put32(out, offset);
            }
            out.append(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
        };
        // Each entry's local header and data go into `zip` while its central record builds up in
        // `directory`, which is appended only after the last entry.
        header(zip, false);
        zip.append(entry.stored);
        header(directory, true);
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(zip.size());
    zip.append(directory);
    // The end-of-central-directory record: both disk numbers 0, this disk's entry count and the
    // total (the same here), the directory's size and offset, then an empty comment.
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, static_cast<uint32_t>(directory.size()));
    Put32(zip, directoryOffset);
    Put16(zip, 0);
    return zip;
}

// Every entry starts as Plain, so its CRC and declared size describe the original bytes. Deflating
// replaces only the stored bytes and the method, so the compressed size becomes the deflated
// length and the uncompressed size stays the original length.
QByteArray MakeZip(const std::vector<std::pair<std::string, QByteArray>>& entries, bool deflate) {
    std::vector<StoredEntry> stored;
    for (const auto& [name, data] : entries) {
        stored.push_back(Plain(name, data));
        if (deflate) {
            stored.back().stored = RawDeflate(data);
            stored.back().method = 8;
        }
    }
    return WriteZip(stored);
}

// The bytes go into an anonymous memory file, so DecodeInput gets a real descriptor, with a
// default Background and default WorkerLimits. A failed create or a short write returns an empty
// DecodeResult.
DecodeResult DecodeBytes(const QByteArray& bytes, int side, bool text) {
    const int fd = memfd_create("fixture", MFD_CLOEXEC);
    if (fd < 0) return {};
    if (write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
        close(fd);
        return {};
    }
    DecodeResult result = DecodeInput(fd, side, Background{}, WorkerLimits{}, text);
    close(fd);
    return result;
}

QColor PixelAt(const FinishedPicture& picture, int x, int y) {
    // Pixels are three bytes each (blue, green, red), in rows of width*3 with no padding. For
    // (2,1) in a picture 4 wide the pixel starts at byte (1*4+2)*3 = 18. x and y must lie inside
    // the picture.
    const uint8_t* p = picture.bgr.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * 3;
    return QColor(p[2], p[1], p[0]);
}

int WorstAgainstImageMagick(const FinishedPicture& ours, const QByteArray& file, const char* suffix,
                            const std::vector<std::string>& options) {
    const std::string input = std::string("in.") + suffix;
    // The options go between the input name and out.png, and the whole command runs inside
    // EncodeWithTool's folder.
    std::vector<std::string> command = {"/usr/bin/convert", input};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("out.png");
    const QImage theirs =
        QImage::fromData(EncodeWithTool(command, file, input, "out.png")).convertToFormat(QImage::Format_ARGB32);
    if (theirs.width() != ours.width || theirs.height() != ours.height) return 256;
    int worst = 0;
    for (int y = 0; y < ours.height; ++y) {
        for (int x = 0; x < ours.width; ++x) {
            const QRgb c = theirs.pixel(x, y);
            const int a = qAlpha(c);
            // Their pixel is laid over white with round-to-nearest. For v=0 and a=128: (0 +
            // 255*127 + 127)/255 = 32512/255, which is 127.
            auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
            const QColor expected(over(qRed(c)), over(qGreen(c)), over(qBlue(c)));
            worst = std::max(worst, ColourDistance(PixelAt(ours, x, y), expected));
        }
    }
    return worst;
}
