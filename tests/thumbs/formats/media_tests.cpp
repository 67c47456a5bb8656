// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Music and video: containers told by their first bytes, covers of songs, frames of videos
// (placement, orientation, pixel aspect, dark openings), and files that are cut, lie about their
// size or carry no picture. Fixtures are made by the ffmpeg program.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/worker/formats/media_decode.h"
#include "thumbs/worker/formats/media_sniff.h"
#include "tool_fixtures.h"

#include <algorithm>
#include <optional>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The four quadrant colours of QuadrantImage as ExpectQuadrants checks them, in reading order: red
// top left, green top right, blue bottom left, yellow bottom right; rotation cases reorder these
// same four.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

// Runs ffmpeg with `arguments` and returns the file `output` it wrote; `input` is written first
// under `inputName` when given.
QByteArray Ffmpeg(std::vector<std::string> arguments, const std::string& output, const QByteArray& input = {},
                  const std::string& inputName = "input") {
    // Errors only, no banner, no reading from the terminal, and -y so an existing output in the
    // tool's working directory is overwritten without a prompt.
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The output name goes last, after all of the caller's options, because ffmpeg applies options
    // to the file that follows them.
    command.push_back(output);
    return EncodeWithTool(command, input, inputName, output);
}

QByteArray QuadrantPng(int width, int height) { return EncodeQt(QuadrantImage(width, height), "png"); }

// Three seconds of the 160 x 120 quadrant picture at ten frames a second; made once for each
// codec and output name, as several tests use the same video.
QByteArray QuadrantVideo(const std::vector<std::string>& codec, const std::string& output) {
    // The cache lives for the whole test process and is keyed by the full argument list, output
    // name included, so the same codec into v.mp4 and v.mov gives two entries.
    static std::map<std::vector<std::string>, QByteArray> made;
    std::vector<std::string> arguments = {"-loop", "1", "-framerate", "10", "-i", "quad.png", "-t", "3"};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(output);
    // The map's node stays put, so this reference remains valid while the video is made and stored
    // into it.
    QByteArray& video = made[arguments];
    if (video.isEmpty()) {
        // The output was pushed only to build the key; Ffmpeg appends it again itself, so it is
        // removed here to avoid naming it twice.
        arguments.pop_back();
        video = Ffmpeg(arguments, output, QuadrantPng(160, 120), "quad.png");
    }
    return video;
}

// The sniffer sees at most the first 4096 bytes, so a test that names a demuxer also shows the
// container can be told from its head alone.
const char* Demuxer(const QByteArray& bytes) {
    return MediaDemuxer(reinterpret_cast<const uint8_t*>(bytes.constData()),
                        std::min<size_t>(static_cast<size_t>(bytes.size()), 4096));
}

// The colours at the centres of the picture's four quadrants, within `tolerance` per channel.
void ExpectQuadrants(const FinishedPicture& picture, QColor topLeft, QColor topRight, QColor bottomLeft,
                     QColor bottomRight, int tolerance) {
    // For a 64 x 48 picture the samples fall at (16, 12), (48, 12), (16, 36) and (48, 36), well
    // inside each quadrant and away from the blurred borders between them.
    const int w = picture.width, h = picture.height;
    EXPECT_LE(ColourDistance(PixelAt(picture, w / 4, h / 4), topLeft), tolerance) << "top left";
    EXPECT_LE(ColourDistance(PixelAt(picture, 3 * w / 4, h / 4), topRight), tolerance) << "top right";
    EXPECT_LE(ColourDistance(PixelAt(picture, w / 4, 3 * h / 4), bottomLeft), tolerance) << "bottom left";
    EXPECT_LE(ColourDistance(PixelAt(picture, 3 * w / 4, 3 * h / 4), bottomRight), tolerance) << "bottom right";
}

// ---- Telling the containers by their first bytes ---------------------------------------------

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values) bytes.append(static_cast<char>(value));
    return bytes;
}

// Two MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz without padding: 417 bytes each.
QByteArray MpegAudioFrames(int count) {
    // Each frame is the four-byte header followed by zeros; two frames in a row let the sniffer
    // find a second sync exactly one frame length after the first.
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        // 417 follows from the MPEG-1 layer III length 144 × 128000 / 44100 = 417.96, rounded down
        // when there is no padding byte.
        QByteArray frame(417, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\x64';
        bytes.append(frame);
    }
    return bytes;
}

QByteArray FileType(const char* major, const char* compatible) {
    // A big-endian box size, the type "ftyp", a four-character major brand, a four-byte minor
    // version and the compatible brands; the brands decide whether the file is a movie or a still
    // picture.
    QByteArray box = Bytes({0, 0, 0, 24}) + "ftyp" + major + Bytes({0, 0, 2, 0}) + compatible;
    // Zero padding keeps the head long enough for checks that want more than the box itself.
    return box + QByteArray(64, '\0');
}

// Packets of 188 bytes filled with 0xFF, each starting with the sync byte 0x47; the packet
// numbered `breakAt` gets 0x48 instead, so the sync is lost there, and -1 breaks none.
QByteArray TransportPackets(int count, int breakAt = -1) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        QByteArray packet(188, '\xFF');
        packet[0] = i == breakAt ? '\x48' : '\x47';
        bytes.append(packet);
    }
    return bytes;
}

struct SniffCase {
    const char* name;
    QByteArray head;
    // The name the sniffer must return, compared as a string.
    const char* demuxer;  // nullptr: not media
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class MediaSniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(MediaSniff, NamesTheDemuxerOfTheContainer) {
    const SniffCase& c = GetParam();
    const char* demuxer =
        MediaDemuxer(reinterpret_cast<const uint8_t*>(c.head.constData()), static_cast<size_t>(c.head.size()));
    // On an unexpected name the streamed message shows which demuxer was chosen.
    if (!c.demuxer) {
        EXPECT_EQ(demuxer, nullptr) << demuxer;
    } else {
        ASSERT_NE(demuxer, nullptr);
        EXPECT_STREQ(demuxer, c.demuxer);
    }
}

// ID3 sizes are four syncsafe bytes of seven bits each: 0,0,1,0 means 128 bytes, and 0,0,0,4 means
// four, so "fLaC" follows right after the 10-byte header and 4 bytes of tag. A byte with its high
// bit set breaks the syncsafe rule. A single sync byte 0x47 ('G') or one MPEG audio frame followed
// by junk is not enough; the movie and still-picture heads differ only in their ftyp brands.
INSTANTIATE_TEST_SUITE_P(
    Heads, MediaSniff,
    ::testing::Values(
        SniffCase{"id3 tag", QByteArray("ID3") + Bytes({3, 0, 0, 0, 0, 1, 0}) + QByteArray(200, '\0'), "mp3"},
        SniffCase{"id3 tag before flac",
                  QByteArray("ID3") + Bytes({4, 0, 0, 0, 0, 0, 4}) + QByteArray(4, '\0') + "fLaC", "flac"},
        SniffCase{"id3 of an unknown version", QByteArray("ID3") + Bytes({7, 0, 0, 0, 0, 1, 0}), nullptr},
        SniffCase{"id3 size with its high bit set", QByteArray("ID3") + Bytes({3, 0, 0, 0x80, 0, 1, 0}), nullptr},
        SniffCase{"two mpeg audio frames", MpegAudioFrames(2), "mp3"},
        SniffCase{"one mpeg audio frame then junk", MpegAudioFrames(1) + QByteArray(417, '\x11'), nullptr},
        SniffCase{"mpeg audio sync with a reserved rate", Bytes({0xFF, 0xFB, 0x9C, 0x64}) + QByteArray(900, '\0'),
                  nullptr},
        SniffCase{"flac", QByteArray("fLaC") + Bytes({0, 0, 0, 34}), "flac"},
        SniffCase{"mp4", FileType("isom", "iso2avc1mp41"), "mov"},
        SniffCase{"m4a", FileType("M4A ", "M4A mp42isom"), "mov"},
        SniffCase{"quicktime", FileType("qt  ", "qt  "), "mov"},
        SniffCase{"heif still picture", FileType("heic", "mif1heic"), nullptr},
        SniffCase{"avif still picture", FileType("avif", "avifmif1miaf"), nullptr},
        SniffCase{"file type of no known brand", FileType("abcd", "efgh"), nullptr},
        SniffCase{"bare quicktime movie", Bytes({0, 0, 0, 8}) + "wide" + Bytes({0, 0, 0x10, 0}) + "mdat", "mov"},
        SniffCase{"free atom before unknown data", Bytes({0, 0, 0, 8}) + "free" + Bytes({0, 0, 0, 8}) + "abcd",
                  nullptr},
        SniffCase{"ogg", QByteArray("OggS") + Bytes({0, 2}) + QByteArray(20, '\0'), "ogg"},
        SniffCase{"matroska", Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F}), "matroska"},
        SniffCase{"avi", QByteArray("RIFF") + Bytes({0, 1, 0, 0}) + "AVI LIST", "avi"},
        SniffCase{"wave is sound without pictures", QByteArray("RIFF") + Bytes({0, 1, 0, 0}) + "WAVEfmt ", nullptr},
        SniffCase{"flv", QByteArray("FLV") + Bytes({1, 5, 0, 0, 0, 9}), "flv"},
        SniffCase{
            "asf",
            Bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
            "asf"},
        SniffCase{"transport stream", TransportPackets(6), "mpegts"},
        SniffCase{"transport stream with a lost sync", TransportPackets(6, 3), nullptr},
        SniffCase{"a lone G", TransportPackets(1), nullptr},
        SniffCase{"program stream", Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1}), "mpeg"},
        SniffCase{"text", QByteArray("Hello, world. This is no film."), nullptr}));

// ---- Video ----------------------------------------------------------------------------------

struct VideoCase {
    // The case's name, shown in test names through PrintTo and the instantiation's name generator.
    const char* name;
    // Encoder options passed to QuadrantVideo; their order and the output name together form its
    // cache key.
    std::vector<std::string> codec;
    // The output name, whose extension picks the container ffmpeg writes.
    const char* output;
    const char* demuxer;
    // The largest colour distance allowed at each quadrant centre; the lossy codecs get 16, the
    // H.264 and HEVC encodes at CRF 18 get 12.
    int tolerance;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class MediaVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(MediaVideo, GivesAFrameOfTheVideo) {
    const VideoCase& c = GetParam();
    const QByteArray video = QuadrantVideo(c.codec, c.output);
    ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not write " << c.output;
    EXPECT_STREQ(Demuxer(video), c.demuxer);

    // A 160 x 120 frame fitted into a 64-pixel box keeps its 4:3 shape: 64 x 48.
    const DecodeResult result = DecodeBytes(video, 64);
    EXPECT_TRUE(result.recognised);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 64);
    EXPECT_EQ(result.picture->height, 48);
    ExpectQuadrants(*result.picture, kRed, kGreen, kBlue, kYellow, c.tolerance);
}

// Cut short, the same file is still told as media, and gives at most a whole frame of the video
// (these tiny videos may hold their first frame in their first few hundred bytes).
TEST_P(MediaVideo, CopesWithTheFileCutShort) {
    const VideoCase& c = GetParam();
    const QByteArray video = QuadrantVideo(c.codec, c.output);
    ASSERT_FALSE(video.isEmpty());
    // 800 bytes may hold only the first frame or less, half the file holds some frames but not the
    // whole; either way the container must still be recognised.
    for (qsizetype length : {qsizetype{800}, video.size() / 2}) {
        SCOPED_TRACE(length);
        const DecodeResult result = DecodeBytes(video.left(length), 64);
        EXPECT_TRUE(result.recognised);
        if (result.picture) {
            EXPECT_EQ(result.picture->width, 64);
            EXPECT_EQ(result.picture->height, 48);
        }
    }
}

// Each container here is checked against both the sniffer's demuxer name and a decoded frame, with
// the tolerance set by how lossy the codec's settings are.
INSTANTIATE_TEST_SUITE_P(
    Containers, MediaVideo,
    ::testing::Values(
        VideoCase{"mp4_h264", {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}, "v.mp4", "mov", 12},
        VideoCase{"mov_h264", {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}, "v.mov", "mov", 12},
        VideoCase{"mp4_hevc_10bit",
                  {"-c:v", "libx265", "-crf", "18", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1"},
                  "v.mp4",
                  "mov",
                  12},
        VideoCase{"webm_av1", {"-c:v", "libsvtav1", "-crf", "20"}, "v.webm", "matroska", 16},
        VideoCase{"mkv_mpeg4", {"-c:v", "mpeg4", "-q:v", "2"}, "v.mkv", "matroska", 16},
        VideoCase{"webm_vp9",
                  {"-c:v", "libvpx-vp9", "-crf", "20", "-b:v", "0", "-deadline", "realtime"},
                  "v.webm",
                  "matroska",
                  16},
        VideoCase{"avi_mpeg4", {"-c:v", "mpeg4", "-q:v", "2"}, "v.avi", "avi", 16},
        VideoCase{"ts_h264", {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}, "v.ts", "mpegts", 12},
        VideoCase{"mpeg_ps_mpeg2", {"-c:v", "mpeg2video", "-q:v", "2"}, "v.mpg", "mpeg", 16},
        VideoCase{"ogg_theora", {"-c:v", "libtheora", "-q:v", "9"}, "v.ogv", "ogg", 16},
        VideoCase{"flv_sorenson", {"-c:v", "flv", "-q:v", "2"}, "v.flv", "flv", 16},
        VideoCase{"wmv_wmv2", {"-c:v", "wmv2", "-q:v", "2"}, "v.wmv", "asf", 16}));

// The opening is dark until past the middle; the frame comes from where the picture starts.
TEST(MediaFrames, SkipsDarkFramesForALaterOne) {
    // 3.5 seconds of black followed by 2.5 seconds of the quadrant picture: 6 seconds in all, so
    // the picture starts past the 3-second middle and an early frame would be black.
    const QByteArray video = Ffmpeg({"-f", "lavfi", "-i", "color=black:size=160x120:rate=10:duration=3.5", "-loop", "1",
                                     "-framerate", "10", "-t", "2.5", "-i", "quad.png", "-filter_complex",
                                     "[0:v][1:v]concat=n=2:v=1,format=yuv420p", "-c:v", "libx264", "-crf", "18"},
                                    "v.mp4", QuadrantPng(160, 120), "quad.png");
    ASSERT_FALSE(video.isEmpty());
    const DecodeResult result = DecodeBytes(video, 64);
    ASSERT_TRUE(result.picture);
    ExpectQuadrants(*result.picture, kRed, kGreen, kBlue, kYellow, 12);
}

// Packets of the video stream in `video` (named `name`, its extension telling the container)
// that ffprobe marks as key frames; -1 when ffprobe could not tell.
int KeyFrames(const QByteArray& video, const std::string& name) {
    // ffprobe writes one CSV line of flags per packet of the first video stream into flags.txt,
    // which EncodeWithTool hands back.
    const QByteArray flags = EncodeWithTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "packet=flags", "-of", "csv=p=0", "-o", "flags.txt", name},
                                            video, name, "flags.txt");
    if (flags.isEmpty()) return -1;
    int keys = 0;
    // Key frames have a flags field starting with 'K'; any other line, empty ones included, counts
    // nothing.
    for (const QByteArray& line : flags.split('\n')) keys += line.startsWith('K') ? 1 : 0;
    return keys;
}

struct OneKeyCase {
    const char* name;
    std::vector<std::string> codec;
    const char* output;
};

void PrintTo(const OneKeyCase& c, std::ostream* os) { *os << c.name; }

class MediaOneKeyFrame : public ::testing::TestWithParam<OneKeyCase> {};

// A second of black, then the picture, and a key frame only at the start: every seek lands on
// the black frame, so the picture is found only by decoding on past it.
TEST_P(MediaOneKeyFrame, DecodesOnPastABlackKeyFrame) {
    const OneKeyCase& c = GetParam();
    // One second of black, then two seconds of the picture, joined into one stream in yuv420p
    // before the codec's options are appended.
    std::vector<std::string> arguments = {"-f",
                                          "lavfi",
                                          "-i",
                                          "color=black:size=160x120:rate=10:duration=1",
                                          "-loop",
                                          "1",
                                          "-framerate",
                                          "10",
                                          "-t",
                                          "2",
                                          "-i",
                                          "quad.png",
                                          "-filter_complex",
                                          "[0:v][1:v]concat=n=2:v=1,format=yuv420p"};
    // The codec options make the key-frame interval longer than the three-second clip and switch
    // off scene-cut key frames, so only the first frame is a key.
    arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
    const QByteArray video = Ffmpeg(arguments, c.output, QuadrantPng(160, 120), "quad.png");
    ASSERT_FALSE(video.isEmpty()) << "ffmpeg could not write " << c.output;
    // Without this check an encoder that still placed a key frame at the picture would let the
    // test pass without decoding past the black.
    ASSERT_EQ(KeyFrames(video, c.output), 1) << "the fixture must hold a single key frame";

    const DecodeResult result = DecodeBytes(video, 64);
    ASSERT_TRUE(result.picture);
    ExpectQuadrants(*result.picture, kRed, kGreen, kBlue, kYellow, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MediaOneKeyFrame,
    ::testing::Values(
        OneKeyCase{"mp4_h264", {"-c:v", "libx264", "-crf", "18", "-x264-params", "keyint=1000:scenecut=0"}, "v.mp4"},
        OneKeyCase{"mkv_mpeg4", {"-c:v", "mpeg4", "-q:v", "2", "-g", "1000", "-sc_threshold", "1000000000"}, "v.mkv"},
        OneKeyCase{"webm_vp9",
                   {"-c:v", "libvpx-vp9", "-crf", "20", "-b:v", "0", "-g", "1000", "-deadline", "realtime"},
                   "v.webm"}));

// A video dark from start to end is still shown, as it is.
TEST(MediaFrames, KeepsADarkVideoDark) {
    // 0x101010 is grey level 16 in every channel, dark enough that a search for a brighter frame
    // finds none.
    const QByteArray video = Ffmpeg({"-f", "lavfi", "-i", "color=0x101010:size=160x120:rate=10:duration=3", "-c:v",
                                     "libx264", "-pix_fmt", "yuv420p"},
                                    "v.mp4");
    ASSERT_FALSE(video.isEmpty());
    const DecodeResult result = DecodeBytes(video, 64);
    ASSERT_TRUE(result.picture);
    // (32, 24) is the centre of the 64 x 48 result; the colour must stay near 16, 16, 16 rather
    // than being brightened.
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 32, 24), QColor(16, 16, 16)), 6);
}

struct RotationCase {
    // ffmpeg turns this tag into a display matrix when it copies the stream, without re-encoding.
    const char* rotate;  // the legacy tag ffmpeg turns into a display matrix: counter-clockwise degrees
    // The quadrant colours expected after turning, in the order ExpectQuadrants takes them.
    QColor topLeft, topRight, bottomLeft, bottomRight;
    // The expected size in the 64 box: a quarter turn swaps the sides, so 48 x 64.
    int width, height;
};

// The frame as ffmpeg itself shows it (its -autorotate output): turned counter-clockwise by
// the matrix's angle.
TEST(MediaFrames, TurnsTheFrameAsItsDisplayMatrixSays) {
    const QByteArray plain = QuadrantVideo({"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}, "v.mp4");
    ASSERT_FALSE(plain.isEmpty());
    // Turning counter-clockwise by 90 brings the top right green to the top left and the bottom
    // left blue to the bottom right; 180 swaps diagonals; 270 is the mirror of 90.
    const RotationCase cases[] = {
        {"90", kGreen, kYellow, kRed, kBlue, 48, 64},
        {"180", kYellow, kBlue, kGreen, kRed, 64, 48},
        {"270", kBlue, kRed, kYellow, kGreen, 48, 64},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.rotate);
        // The encoded stream is copied as it is; only the rotation tag on the first video stream
        // changes.
        const QByteArray turned =
            Ffmpeg({"-i", "plain.mp4", "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate},
                   "turned.mp4", plain, "plain.mp4");
        ASSERT_FALSE(turned.isEmpty());
        const DecodeResult result = DecodeBytes(turned, 64);
        ASSERT_TRUE(result.picture);
        EXPECT_EQ(result.picture->width, c.width);
        EXPECT_EQ(result.picture->height, c.height);
        ExpectQuadrants(*result.picture, c.topLeft, c.topRight, c.bottomLeft, c.bottomRight, 12);
    }
}

// Pixels twice as wide as high: the 160 x 120 frame is shown at 2:1 (as 160 x 60).
TEST(MediaFrames, ShowsNonSquarePixelsAtTheirAspect) {
    // setsar=2 marks each sample as twice as wide as it is high, so the 160 x 120 frame stands for
    // 320 x 120.
    const QByteArray video =
        QuadrantVideo({"-vf", "setsar=2", "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}, "v.mp4");
    ASSERT_FALSE(video.isEmpty());
    const DecodeResult result = DecodeBytes(video, 64);
    ASSERT_TRUE(result.picture);
    // 320 x 120 fitted into 64 gives 64 x 120 × 64 / 320 = 24, so 64 x 24.
    EXPECT_EQ(result.picture->width, 64);
    EXPECT_EQ(result.picture->height, 24);
    ExpectQuadrants(*result.picture, kRed, kGreen, kBlue, kYellow, 12);
}

// A video that carries cover art is shown by that picture rather than a frame.
TEST(MediaFrames, PrefersTheCoverAVideoCarries) {
    // Stream 0 is the quadrant video in H.264; stream 1 is a single PNG frame of flat colour
    // marked as attached picture, which the decoder should prefer.
    const QByteArray video = Ffmpeg({"-loop",
                                     "1",
                                     "-framerate",
                                     "10",
                                     "-t",
                                     "2",
                                     "-i",
                                     "quad.png",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "color=0x2060C0:size=64x64",
                                     "-map",
                                     "0",
                                     "-map",
                                     "1",
                                     "-frames:v:1",
                                     "1",
                                     "-c:v:0",
                                     "libx264",
                                     "-pix_fmt:v:0",
                                     "yuv420p",
                                     "-c:v:1",
                                     "png",
                                     "-disposition:v:1",
                                     "attached_pic"},
                                    "v.mp4", QuadrantPng(160, 120), "quad.png");
    ASSERT_FALSE(video.isEmpty());
    const DecodeResult result = DecodeBytes(video, 64);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 64);
    EXPECT_EQ(result.picture->height, 64);
    // The flat colour 0x2060C0 is 32, 96, 192; a lossless PNG cover allows a distance of only 2,
    // and a quadrant frame would fail it.
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 32, 32), QColor(0x20, 0x60, 0xC0)), 2);
}

// The sample description's width and height, the first after "stsd", set to other values.
QByteArray PatchSampleEntrySize(QByteArray mp4, uint16_t width, uint16_t height) {
    // The search for "avc1" starts at "stsd", so a brand of the same name in the ftyp box is
    // skipped; without either an empty array is returned.
    const qsizetype stsd = mp4.indexOf("stsd");
    const qsizetype entry = stsd < 0 ? -1 : mp4.indexOf("avc1", stsd);
    if (entry < 0) return {};
    // type, 6 reserved bytes, data reference index, 16 bytes of version, vendor and quality
    const qsizetype at = entry + 4 + 6 + 2 + 16;
    // Width and height are two big-endian 16-bit fields, high byte first.
    mp4[at] = static_cast<char>(width >> 8);
    mp4[at + 1] = static_cast<char>(width & 0xFF);
    mp4[at + 2] = static_cast<char>(height >> 8);
    mp4[at + 3] = static_cast<char>(height & 0xFF);
    return mp4;
}

TEST(MediaHostile, RefusesAVideoThatClaimsAHugeFrame) {
    // The same cached H.264 MP4 is used by both hostile tests.
    const QByteArray video = QuadrantVideo({"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "v.mp4");
    // 65535 x 65535 is about 4.3 billion pixels claimed for a 160 x 120 stream.
    const QByteArray huge = PatchSampleEntrySize(video, 0xFFFF, 0xFFFF);
    ASSERT_FALSE(huge.isEmpty());
    const DecodeResult result = DecodeBytes(huge, 64);
    EXPECT_TRUE(result.recognised);
    // The file is still told as media, but no picture may come of the claimed size.
    EXPECT_FALSE(result.picture);
}

// The movie header sits at the end of the file: without it there is nothing to play.
TEST(MediaHostile, RefusesAMovieWithoutItsHeader) {
    const QByteArray video = QuadrantVideo({"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "v.mp4");
    ASSERT_FALSE(video.isEmpty());
    // ffmpeg writes the mdat box before moov here, so cutting before moov keeps the media data and
    // loses only the header.
    ASSERT_GT(video.lastIndexOf("moov"), video.indexOf("mdat"));
    // The four bytes before "moov" are that box's size field, so they are cut too.
    const DecodeResult result = DecodeBytes(video.left(video.indexOf("moov") - 4), 64);
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.picture);
}

// An FLV announces its streams only with their first packets; here the one video packet is too
// short to tell the frame's size, so the stream stays without one after the library's probe. The
// probe must not run a second time on the same context (that crashed inside the library).
TEST(MediaHostile, RefusesAVideoStreamThatNeverTellsItsSize) {
    // The FLV header: signature, version 1, flags 1 (video present), a header size of 9, then a
    // previous tag size of 0.
    QByteArray flv = QByteArray("FLV\x01\x01", 5) + Bytes({0, 0, 0, 9, 0, 0, 0, 0});
    const QByteArray payload = Bytes({0x12, 0x00, 0x00, 0x84});  // key frame, Sorenson H.263
    // A video tag (type 9): a 24-bit data size, a 24-bit timestamp with an extension byte and a
    // 24-bit stream id, 11 bytes before the payload.
    flv += Bytes({9, 0, 0, static_cast<uint8_t>(payload.size()), 0, 0, 0, 0, 0, 0, 0}) + payload;
    // The closing previous tag size covers the 11-byte tag header and the 4-byte payload: 15.
    flv += Bytes({0, 0, 0, static_cast<uint8_t>(11 + payload.size())});
    const DecodeResult result = DecodeBytes(flv, 64);
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.picture);
}

// ---- Music ------------------------------------------------------------------------------------

// The FLAC picture block of a front cover, as Vorbis comments carry it (base64).
QByteArray PictureBlock(const QByteArray& png, int width, int height) {
    // Every field is written by put32 as a big-endian 32-bit value, in the order of the FLAC
    // picture block.
    QByteArray block;
    auto put32 = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) block.append(static_cast<char>((value >> shift) & 0xFF));
    };
    const QByteArray mime = "image/png";
    put32(3);  // front cover
    put32(static_cast<uint32_t>(mime.size()));
    block.append(mime);
    put32(0);  // no description
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    // Colour depth 24, then 0 colours for a palette, as the PNG is not indexed.
    put32(24);
    put32(0);
    put32(static_cast<uint32_t>(png.size()));
    block.append(png);
    // Base64, because Vorbis comments carry only text.
    return block.toBase64();
}

// A second of a tone with the 64 x 64 quadrant picture as its cover.
QByteArray SongWithCover(const std::string& codec, const std::string& output, const char* coverFormat) {
    // The cover is 64 x 64 at quality 95, so a JPEG cover stays close enough to the quadrant
    // colours.
    const QByteArray cover = EncodeQt(QuadrantImage(64, 64), coverFormat, 95);
    // Ogg outputs carry the cover as a Vorbis comment; every other container takes it as a second
    // stream.
    if (output.ends_with(".ogg") || output.ends_with(".opus")) {
        return Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", codec, "-metadata",
                       "METADATA_BLOCK_PICTURE=" + PictureBlock(cover, 64, 64).toStdString()},
                      output);
    }
    // The cover file is copied unchanged into a video stream marked as attached picture, so a JPEG
    // cover stays JPEG.
    return Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-i", "cover", "-map", "0:a", "-map", "1:v",
                   "-c:a", codec, "-c:v", "copy", "-disposition:v", "attached_pic"},
                  output, cover, "cover");
}

struct SongCase {
    const char* name;
    const char* codec;
    const char* output;
    // The format name EncodeQt writes the cover in, which sets how lossy it is.
    const char* coverFormat;
    const char* demuxer;
    int tolerance;
};

void PrintTo(const SongCase& c, std::ostream* os) { *os << c.name; }

class MediaSong : public ::testing::TestWithParam<SongCase> {};

TEST_P(MediaSong, ShowsTheCover) {
    const SongCase& c = GetParam();
    const QByteArray song = SongWithCover(c.codec, c.output, c.coverFormat);
    ASSERT_FALSE(song.isEmpty()) << "ffmpeg could not write " << c.output;
    EXPECT_STREQ(Demuxer(song), c.demuxer);
    // A square cover fitted into 32 gives 32 x 32.
    const DecodeResult result = DecodeBytes(song, 32);
    EXPECT_TRUE(result.recognised);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 32);
    EXPECT_EQ(result.picture->height, 32);
    ExpectQuadrants(*result.picture, kRed, kGreen, kBlue, kYellow, c.tolerance);
}

// JPEG covers allow a distance of 12; the lossless PNG covers allow 2.
INSTANTIATE_TEST_SUITE_P(Containers, MediaSong,
                         ::testing::Values(SongCase{"mp3_jpeg", "libmp3lame", "s.mp3", "jpeg", "mp3", 12},
                                           SongCase{"mp3_png", "libmp3lame", "s.mp3", "png", "mp3", 2},
                                           SongCase{"flac", "flac", "s.flac", "png", "flac", 2},
                                           SongCase{"m4a_aac", "aac", "s.m4a", "png", "mov", 2},
                                           SongCase{"ogg_vorbis", "libvorbis", "s.ogg", "png", "ogg", 2},
                                           SongCase{"ogg_opus", "libopus", "s.opus", "png", "ogg", 2}));

TEST(MediaSongs, PrefersTheFrontCover) {
    // Two single-frame PNG covers: red first, marked as the back cover, and green second, marked
    // as the front, so picking the first stream would give red.
    const QByteArray song = Ffmpeg({"-f",
                                    "lavfi",
                                    "-i",
                                    "sine=duration=1",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "color=red:size=32x32:duration=1",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "color=0x00FF00:size=32x32:duration=1",
                                    "-map",
                                    "0:a",
                                    "-map",
                                    "1:v",
                                    "-map",
                                    "2:v",
                                    "-frames:v",
                                    "1",
                                    "-c:a",
                                    "libmp3lame",
                                    "-c:v",
                                    "png",
                                    "-disposition:v",
                                    "attached_pic",
                                    "-metadata:s:v:0",
                                    "comment=Cover (back)",
                                    "-metadata:s:v:1",
                                    "comment=Cover (front)"},
                                   "s.mp3");
    ASSERT_FALSE(song.isEmpty());
    const DecodeResult result = DecodeBytes(song, 32);
    ASSERT_TRUE(result.picture);
    // Green at the centre shows the front cover was chosen by its comment, not by its place in the
    // file.
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 16, 16), kGreen), 2);
}

// A song without a cover is left to whatever else may know it; its sound is not a picture.
TEST(MediaSongs, LeavesASongWithoutCover) {
    for (const char* output : {"s.mp3", "s.flac", "s.m4a", "s.ogg"}) {
        SCOPED_TRACE(output);
        const QByteArray song = Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1"}, output);
        ASSERT_FALSE(song.isEmpty());
        // The sniffer knows each container, so the refusal below comes from the missing cover and
        // not from an unknown format.
        ASSERT_NE(Demuxer(song), nullptr);
        const DecodeResult result = DecodeBytes(song, 32);
        // Not recognised, so another decoder may still take the file.
        EXPECT_FALSE(result.recognised);
        EXPECT_FALSE(result.picture);
    }
}

// A cover whose picture is damaged is refused rather than passed on.
TEST(MediaSongs, RefusesABrokenCover) {
    QByteArray song = SongWithCover("flac", "s.flac", "png");
    ASSERT_FALSE(song.isEmpty());
    const qsizetype idat = song.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    // 36 bytes right after the IDAT tag are overwritten, spoiling the compressed data and its
    // checksum, while the chunk's place in the file stays the same.
    for (qsizetype i = idat + 4; i < idat + 40; ++i) song[i] = '\x5A';
    const DecodeResult result = DecodeBytes(song, 32);
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.picture);
}

// ---- Through the confined worker ---------------------------------------------------------------

// FFmpeg inside the sandbox: a frame of an MP4, and an MP3's cover.
TEST(MediaConfined, DecodesVideoAndCoverInTheWorker) {
    const FixtureDir dir;
    // The same cached MP4 as the in-process tests, and a song with a JPEG cover.
    const QByteArray video = QuadrantVideo({"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}, "v.mp4");
    const QByteArray song = SongWithCover("libmp3lame", "s.mp3", "jpeg");
    ASSERT_FALSE(video.isEmpty());
    ASSERT_FALSE(song.isEmpty());
    struct Expected {
        std::string path;
        int width, height;
    };
    // The worker reads files by path, so each fixture is written into the directory first; the
    // video fits 64 x 48 and the square cover 64 x 64.
    for (const Expected& e : {Expected{dir.Write("video", video), 64, 48}, Expected{dir.Write("song", song), 64, 64}}) {
        SCOPED_TRACE(e.path);
        const std::optional<TBitmap> bitmap = ConfinedPicture(e.path, 64, RGBColor(255, 255, 255));
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->Width(), e.width);
        EXPECT_EQ(bitmap->Height(), e.height);
        // Only the top-left red and bottom-right yellow are checked, which is enough to show the
        // picture is neither turned nor mirrored.
        EXPECT_LE(ColourDistance(ColourAt(*bitmap, e.width / 4, e.height / 4), kRed), 12);
        EXPECT_LE(ColourDistance(ColourAt(*bitmap, 3 * e.width / 4, 3 * e.height / 4), kYellow), 12);
    }
}

}  // namespace
