// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Pictures inside packages: ebook covers, office thumbnails, comics' first pages and FictionBook
// covers, with archives written in the test (zip by hand, 7-Zip and tar through libarchive's
// writer), decoded in-process and through the confined worker, and hostile packages that must
// end quickly without a picture.
#include "fixtures.h"
#include "tool_fixtures.h"

#include "thumbs/confined_decoder.h"
#include "thumbs/worker/formats/book_sniff.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using Entries = std::vector<std::pair<std::string, QByteArray>>;

// The four colours ExpectQuadrants samples for, which are also the solid fills used for decoys and
// comic pages. A blue decoy chosen in place of the quadrant picture fails at the red corner, so
// every wrong choice shows.
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);

QByteArray Png(const QImage& image) { return EncodeQt(image, "png"); }
// A 40 x 30 solid picture. ExpectSolid reads only its centre pixel, so it passes whatever size the
// decoder fits it to.
QByteArray SolidPng(QColor colour) { return Png(SolidImage(40, 30, colour)); }

// The quadrant picture came through, fitted to 64 x 32 from 128 x 64.
void ExpectQuadrants(const DecodeResult& result, const std::string& label, int tolerance = 4) {
    // ASSERT returns from this helper only, so the dereference below never meets an empty result;
    // the calling test carries on with its next case.
    ASSERT_TRUE(result.picture) << label;
    const FinishedPicture& picture = *result.picture;
    // Fitting keeps the 2:1 shape with the longer side at the requested 64: 128 x 64 halves to 64
    // x 32.
    ASSERT_EQ(picture.width, 64) << label;
    ASSERT_EQ(picture.height, 32) << label;
    // Each sample sits inside one 32 x 16 quadrant of the result, away from the edges where
    // scaling blends colours. For example, (12, 6) is 12 from the left and 20 short of the split
    // at x = 32.
    EXPECT_LE(ColourDistance(PixelAt(picture, 12, 6), kRed), tolerance) << label;
    EXPECT_LE(ColourDistance(PixelAt(picture, 52, 6), kGreen), tolerance) << label;
    EXPECT_LE(ColourDistance(PixelAt(picture, 12, 26), kBlue), tolerance) << label;
    EXPECT_LE(ColourDistance(PixelAt(picture, 52, 26), kYellow), tolerance) << label;
}

// Only the centre pixel is checked, within a distance of 4, so this holds for any fitted size.
void ExpectSolid(const DecodeResult& result, QColor colour, const std::string& label) {
    ASSERT_TRUE(result.picture) << label;
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, result.picture->width / 2, result.picture->height / 2), colour),
              4)
        << label;
}

// Refused means the package was taken as its format (recognised) yet gave no picture. Cases that
// must not be claimed at all check that recognised is false instead.
void ExpectRefused(const DecodeResult& result, const std::string& label) {
    EXPECT_FALSE(result.picture) << label;
    EXPECT_TRUE(result.recognised) << label;
}

// libarchive's write callback: the client data is the QByteArray given to archive_write_open.
// Every byte is appended, and the full length is reported as written.
la_ssize_t AppendTo(struct archive*, void* data, const void* buffer, size_t length) {
    static_cast<QByteArray*>(data)->append(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

// An archive of `entries` in a format libarchive writes (7-Zip, ustar), with its writer's
// `options` ("7zip:compression-level=1").
QByteArray WriteArchive(int format, const Entries& entries, const char* options = nullptr) {
    QByteArray out;
    struct archive* writer = archive_write_new();
    archive_write_set_format(writer, format);
    if (options) archive_write_set_options(writer, options);
    archive_write_set_bytes_in_last_block(writer, 1);  // no padding: the archive ends where its data does
    // The byte array `out` is passed as client data for AppendTo; no open or close callback is
    // given.
    archive_write_open(writer, &out, nullptr, AppendTo, nullptr);
    // Each entry is a regular 0644 file whose size is set before its header is written, since the
    // header records it.
    for (const auto& [name, data] : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, data.size());
        archive_write_header(writer, entry);
        // The writer may take a part of the data at a time.
        for (qsizetype done = 0; done < data.size();) {
            const la_ssize_t put =
                archive_write_data(writer, data.constData() + done, static_cast<size_t>(data.size() - done));
            // A result of zero or less ends the loop instead of retrying the same bytes forever;
            // the entry is then left short.
            if (put <= 0) break;
            done += put;
        }
        archive_entry_free(entry);
    }
    // Closing flushes what the writer still holds through AppendTo, so `out` is complete only
    // after this call.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A deflated entry of `megabytes` MB of zeros whose headers state `declaredSize`: one flushed
// block repeated, so a gigabyte costs a megabyte and no time to make.
StoredEntry ZeroBomb(const std::string& name, int megabytes, uint32_t declaredSize) {
    // One mebibyte of zeros: the unit that is compressed once and repeated.
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream{};
    // A negative window size gives raw deflate with no zlib header or trailer, which is how zip
    // stores deflated data.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray block(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
    stream.avail_in = static_cast<uInt>(zeros.size());
    stream.next_out = reinterpret_cast<Bytef*>(block.data());
    stream.avail_out = static_cast<uInt>(block.size());
    // A full flush ends the block on a byte boundary and forgets the history, so the compressed
    // megabyte decodes the same wherever it stands. N copies in a row therefore inflate to N
    // megabytes of zeros.
    deflate(&stream, Z_FULL_FLUSH);
    // Trims the 64 KiB buffer to the bytes deflate actually produced, about a kilobyte for a
    // megabyte of zeros.
    block.resize(block.size() - static_cast<qsizetype>(stream.avail_out));
    QByteArray tail(64, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(tail.data());
    stream.avail_out = static_cast<uInt>(tail.size());
    // With no input left, Z_FINISH only emits the final block that closes the stream, which fits
    // easily in 64 bytes.
    deflate(&stream, Z_FINISH);
    tail.resize(tail.size() - static_cast<qsizetype>(stream.avail_out));
    deflateEnd(&stream);

    // The CRC of one megabyte is folded in `megabytes` times with crc32_combine. For 1024 this
    // yields the CRC of a whole gigabyte of zeros without hashing a gigabyte.
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), static_cast<uInt>(zeros.size()));
    uLong crc = 0;
    for (int i = 0; i < megabytes; ++i) crc = crc32_combine(crc, blockCrc, zeros.size());
    // The real inflated size is megabytes x 1 MiB, while `declaredSize` is stored on its own.
    // Tests can therefore state the true size, less or more.
    return {name, block.repeated(megabytes) + tail, 8, static_cast<uint32_t>(crc), declaredSize};
}

// An EPUB: mimetype, a container naming OEBPS/content.opf, the package document and `files`.
QByteArray MakeEpub(const QByteArray& opf, Entries files, const std::string& opfPath = "OEBPS/content.opf") {
    // Entry order is fixed: mimetype, then the container naming `opfPath`, then the package
    // document. The caller's files follow in the order given.
    Entries entries = {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         QByteArray("<?xml version=\"1.0\"?><container version=\"1.0\" "
                    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"") +
             opfPath.c_str() + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
        {opfPath, opf},
    };
    entries.insert(entries.end(), files.begin(), files.end());
    return MakeZip(entries, true);
}

// A package document with a fixed title. The metadata, manifest and spine fragments are pasted in
// unchecked, so callers pass raw XML and may leave any of them empty.
QByteArray Opf(const QByteArray& metadata, const QByteArray& manifest, const QByteArray& spine) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
           "version=\"3.0\">"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title>" +
           metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
}

QByteArray Xhtml(const QByteArray& body) {
    // The xlink namespace is declared on the root so that an SVG `image` inside the body can use
    // xlink:href, as the cover-page case does.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><head><title>p</title></head><body>" +
           body + "</body></html>";
}

QByteArray FictionBook(const QByteArray& coverpage, const QByteArray& binaries, bool binariesFirst = false) {
    const QByteArray description =
        "<description><title-info><book-title>B</book-title>" + coverpage + "</title-info></description>";
    // The body holds an escaped ampersand, so the reader has to pass real entity text on its way
    // to the binaries.
    const QByteArray body = "<body><section><p>Text &amp; more</p></section></body>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
           "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
           "xmlns:l=\"http://www.w3.org/1999/xlink\">" +
           (binariesFirst ? binaries + description : description) + body + (binariesFirst ? QByteArray() : binaries) +
           "</FictionBook>";
}

QByteArray Binary(const char* id, const QByteArray& bytes) {
    // Base64 broken into lines, as books store it.
    QByteArray text = bytes.toBase64();
    // Each insert lengthens the text by one, so stepping 77 leaves 76 characters per line.
    // Newlines land at 76, then 153, then 230.
    for (qsizetype at = 76; at < text.size(); at += 77) text.insert(at, '\n');
    return QByteArray("<binary id=\"") + id + "\" content-type=\"image/png\">" + text + "</binary>";
}

TEST(BookSniff, ArchiveMagics) {
    QByteArray tar(512, '\0');
    // A tar header is recognised by "ustar" and a NUL at offset 257 of its 512-byte block. The
    // rest stays zero.
    tar.replace(257, 6, QByteArray("ustar\0", 6));
    // Accepted: a zip local header, the 7-Zip signature, two RAR signatures and ustar. Rejected: a
    // zip end record alone, a third RAR variant byte, plain text and the first two bytes of the
    // 7-Zip signature only.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {QByteArray("PK\x03\x04\x14\0", 6), true},
        {QByteArray("7z\xBC\xAF\x27\x1C\0\x04", 8), true},
        {QByteArray("Rar!\x1A\x07\x00\xCF", 8), true},
        {QByteArray("Rar!\x1A\x07\x01\x00", 8), true},
        {tar, true},
        {QByteArray("PK\x05\x06", 4), false},
        {QByteArray("Rar!\x1A\x07\x02\x00", 8), false},
        {QByteArray(512, 'a'), false},
        {QByteArray("7z", 2), false},
    };
    for (const auto& [head, expected] : cases) {
        // Failures are labelled by the first 8 bytes in hex, since the heads hold unprintable
        // bytes.
        EXPECT_EQ(
            LooksLikeArchive(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size())),
            expected)
            << head.left(8).toHex().constData();
    }
}

TEST(BookSniff, FictionBookRoot) {
    // A byte-order mark, the XML declaration, comments and a doctype may precede the root, and the
    // root may carry a prefix. The name must end exactly where it should, be the first element,
    // and its end must be within the bytes given.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {"<FictionBook xmlns=\"x\">", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<FictionBook>", true},
        {"<?xml version=\"1.0\"?><!-- made by hand --><!DOCTYPE x><fb:FictionBook xmlns:fb=\"x\">", true},
        {"<?xml version=\"1.0\"?><FictionBookish>", false},
        {"<?xml version=\"1.0\"?><html><FictionBook>", false},
        {"FictionBook", false},
        {"<?xml version=\"1.0\"?><FictionBook", false},  // the name's end is not in sight
    };
    for (const auto& [head, expected] : cases) {
        EXPECT_EQ(
            LooksLikeFictionBook(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size())),
            expected)
            << head.constData();
    }
}

TEST(BookEpub, CoverFoundAsTheBookNamesIt) {
    const QByteArray cover = Png(QuadrantImage(128, 64));
    // The decoy is a.png at the package root, first in name order and referenced by the first
    // page. Every case has to look past it to the declared or implied cover.
    const QByteArray decoy = SolidPng(kBlue);  // first in name order and in the first page
    const QByteArray firstPage = Xhtml("<p>x</p><img src=\"../a.png\" alt=\"\"/>");
    struct Case {
        const char* label;
        QByteArray epub;
    };
    // href values resolve from the package document's folder. In the second case,
    // OEBPS/text/../../Art/my%20cover.png climbs to Art, and the %20 decodes to a space, matching
    // "Art/my cover.png".
    const std::vector<Case> cases = {
        {"cover-image property",
         MakeEpub(Opf("",
                      "<item id=\"p1\" href=\"p1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                      "<item id=\"c\" href=\"images/cover.png\" media-type=\"image/png\" properties=\"cover-image\"/>",
                      "<itemref idref=\"p1\"/>"),
                  {{"a.png", decoy}, {"OEBPS/p1.xhtml", firstPage}, {"OEBPS/images/cover.png", cover}})},
        {"meta cover, percent escapes and a folder up",
         MakeEpub(Opf("<meta name=\"cover\" content=\"cov\"/>",
                      "<item id=\"p1\" href=\"p1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                      "<item id=\"cov\" href=\"text/../../Art/my%20cover.png\" media-type=\"image/png\"/>",
                      "<itemref idref=\"p1\"/>"),
                  {{"a.png", decoy}, {"OEBPS/p1.xhtml", firstPage}, {"Art/my cover.png", cover}})},
        {"meta cover naming the cover page",
         MakeEpub(Opf("<meta name=\"cover\" content=\"cp\"/>",
                      "<item id=\"cp\" href=\"pages/cover.xhtml\" media-type=\"application/xhtml+xml\"/>",
                      "<itemref idref=\"cp\"/>"),
                  {{"a.png", decoy},
                   {"OEBPS/pages/cover.xhtml",
                    Xhtml("<svg xmlns=\"http://www.w3.org/2000/svg\"><image width=\"1\" height=\"1\" "
                          "xlink:href=\"../img/c.png\"/></svg>")},
                   {"OEBPS/img/c.png", cover}})},
        {"first picture of the first page",
         MakeEpub(Opf("",
                      "<item id=\"p1\" href=\"p1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                      "<item id=\"p2\" href=\"p2.xhtml\" media-type=\"application/xhtml+xml\"/>",
                      "<itemref idref=\"p1\"/><itemref idref=\"p2\"/>"),
                  {{"a.png", decoy},
                   {"OEBPS/p2.xhtml", Xhtml("<img src=\"../a.png\"/>")},
                   {"OEBPS/p1.xhtml", Xhtml("<div><img src=\"f/c.png#x\"/><img src=\"../a.png\"/></div>")},
                   {"OEBPS/f/c.png", cover}})},
        {"page with HTML entities read as text",
         MakeEpub(Opf("", "<item id=\"p1\" href=\"p1.html\" media-type=\"text/html\"/>", "<itemref idref=\"p1\"/>"),
                  {{"a.png", decoy},
                   {"OEBPS/p1.html", "<html><body><p>&nbsp;&copy;</p><IMG class=x SRC='c.png'></body></html>"},
                   {"OEBPS/c.png", cover}})},
        {"package document at the root, no mimetype",
         MakeZip({{"META-INF/container.xml",
                   "<container><rootfiles><rootfile full-path=\"book.opf\"/></rootfiles></container>"},
                  {"book.opf", Opf("", "<item id=\"c\" href=\"cover.png\" properties=\"cover-image\"/>", "")},
                  {"a.png", decoy},
                  {"cover.png", cover}})},
    };
    // Each case must yield the quadrant picture; the blue decoy would fail the red sample.
    for (const Case& c : cases) ExpectQuadrants(DecodeBytes(c.epub, 64), c.label);
}

// A package that declares no cover: a picture the manifest names "cover" (by id or by file
// name, as a word of its own) comes before the logo on the first page; a declared cover still
// comes first, and words that only contain the letters are no cover. The quadrant picture is
// the one expected each time, the blue one a decoy.
TEST(BookEpub, CoverByItsNameWhenNoneIsDeclared) {
    const QByteArray cover = Png(QuadrantImage(128, 64));
    const QByteArray logo = SolidPng(kBlue);
    const QByteArray page = "<item id=\"p1\" href=\"p1.xhtml\" media-type=\"application/xhtml+xml\"/>";
    const QByteArray spine = "<itemref idref=\"p1\"/>";
    const QByteArray logoPage = Xhtml("<img src=\"images/logo.png\"/>");
    // A manifest item of type image/png with the given id and href.
    auto image = [](const char* id, const char* href) {
        return QByteArray("<item id=\"") + id + "\" href=\"" + href + "\" media-type=\"image/png\"/>";
    };
    struct Case {
        const char* label;
        QByteArray epub;
    };
    const std::vector<Case> cases = {
        {"file name in capitals",
         MakeEpub(Opf("", page + image("i1", "images/logo.png") + image("i2", "images/Cover.png"), spine),
                  {{"OEBPS/p1.xhtml", logoPage}, {"OEBPS/images/logo.png", logo}, {"OEBPS/images/Cover.png", cover}})},
        {"manifest id",
         MakeEpub(Opf("", page + image("i1", "images/logo.png") + image("cover-image", "images/i0001.png"), spine),
                  {{"OEBPS/p1.xhtml", logoPage}, {"OEBPS/images/logo.png", logo}, {"OEBPS/images/i0001.png", cover}})},
        {"word parted by case and by a digit",
         MakeEpub(
             Opf("", page + image("i1", "images/logo.png") + image("i2", "images/FrontCover2.png"), spine),
             {{"OEBPS/p1.xhtml", logoPage}, {"OEBPS/images/logo.png", logo}, {"OEBPS/images/FrontCover2.png", cover}})},
        {"declared cover image wins",
         MakeEpub(Opf("",
                      page + image("cover", "images/cover.png") +
                          "<item id=\"f\" href=\"images/front.png\" media-type=\"image/png\" "
                          "properties=\"cover-image\"/>",
                      spine),
                  {{"OEBPS/p1.xhtml", logoPage}, {"OEBPS/images/cover.png", logo}, {"OEBPS/images/front.png", cover}})},
        {"declared cover page wins",
         MakeEpub(
             Opf("",
                 page + image("cover", "images/cover.png") +
                     "<item id=\"t\" href=\"title.xhtml\" media-type=\"application/xhtml+xml\"/>",
                 spine)
                 .replace("</package>", "<guide><reference type=\"cover\" href=\"title.xhtml\"/></guide></package>"),
             {{"OEBPS/p1.xhtml", logoPage},
              {"OEBPS/title.xhtml", Xhtml("<img src=\"images/front.png\"/>")},
              {"OEBPS/images/cover.png", logo},
              {"OEBPS/images/front.png", cover}})},
        {"discover, recover and coverage are other words",
         MakeEpub(Opf("",
                      page + image("i1", "images/discover.png") + image("recover", "images/r.png") +
                          image("i3", "images/coverage.png") + image("i4", "images/front.png"),
                      spine),
                  {{"OEBPS/p1.xhtml", Xhtml("<img src=\"images/front.png\"/>")},
                   {"OEBPS/images/discover.png", logo},
                   {"OEBPS/images/r.png", logo},
                   {"OEBPS/images/coverage.png", logo},
                   {"OEBPS/images/front.png", cover}})},
        {"a page named cover is no picture",
         MakeEpub(Opf("",
                      page + "<item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>" +
                          image("i1", "images/front.png"),
                      spine),
                  {{"OEBPS/p1.xhtml", Xhtml("<img src=\"images/front.png\"/>")},
                   {"OEBPS/cover.xhtml", Xhtml("<p>cover</p>")},
                   {"OEBPS/images/front.png", cover}})},
    };
    for (const Case& c : cases) ExpectQuadrants(DecodeBytes(c.epub, 64), c.label);
}

TEST(BookEpub, ReferencesOutsideThePackageLeadNowhere) {
    // The cover's reference climbs above the root (where an entry of that name does exist) or
    // leaves the package: the first page's picture is taken instead.
    for (const char* href : {"../../red.png", "/../red.png", "http://example.invalid/red.png", "file:///red.png"}) {
        // The declared cover escapes the package, while p.xhtml's green.png lies inside it. A root
        // red.png exists so that a wrongly resolved path would show up as red.
        const QByteArray epub = MakeEpub(Opf("",
                                             QByteArray("<item id=\"c\" properties=\"cover-image\" href=\"") + href +
                                                 "\"/><item id=\"p\" href=\"p.xhtml\"/>",
                                             "<itemref idref=\"p\"/>"),
                                         {{"red.png", SolidPng(kRed)},
                                          {"OEBPS/p.xhtml", Xhtml("<img src=\"green.png\"/>")},
                                          {"OEBPS/green.png", SolidPng(kGreen)}});
        // Green shows the escaping reference led nowhere and the page picture was used.
        ExpectSolid(DecodeBytes(epub, 64), kGreen, href);
    }
    // With no other picture, no picture at all: not read as a comic of its one image.
    const QByteArray lone = MakeEpub(Opf("", "<item id=\"c\" properties=\"cover-image\" href=\"../../red.png\"/>", ""),
                                     {{"red.png", SolidPng(kRed)}});
    const DecodeResult result = DecodeBytes(lone, 64);
    // Not even recognised, so the lone picture is not taken as a one-page comic either.
    EXPECT_FALSE(result.picture);
    EXPECT_FALSE(result.recognised);
}

TEST(BookOffice, StoredThumbnails) {
    const QByteArray thumbnail = Png(QuadrantImage(128, 64));
    const QByteArray contentTypes = "<?xml version=\"1.0\"?><Types/>";
    // A relationships part with an officeDocument link and a second link of the given type and
    // target.
    auto rels = [](const char* target, const char* type) {
        return QByteArray(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/officeDocument\" Target=\"word/document.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"") +
               type + "\" Target=\"" + target + "\"/></Relationships>";
    };
    const char* thumbnailType = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
    const char* coreType = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

    // The ODF thumbnail under Thumbnails is taken rather than the document's own blue picture.
    ExpectQuadrants(DecodeBytes(MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                         {"content.xml", "<office:document-content/>"},
                                         {"Pictures/blue.png", SolidPng(kBlue)},
                                         {"Thumbnails/thumbnail.png", thumbnail}},
                                        true),
                                64),
                    "odt");
    // A JPEG thumbnail at quality 95. The tolerance rises to 12 because JPEG shifts colours a
    // little.
    ExpectQuadrants(DecodeBytes(MakeZip({{"[Content_Types].xml", contentTypes},
                                         {"_rels/.rels", rels("docProps/thumbnail.jpeg", thumbnailType)},
                                         {"word/media/image1.png", SolidPng(kBlue)},
                                         {"docProps/thumbnail.jpeg", EncodeQt(QuadrantImage(128, 64), "jpeg", 95)}},
                                        true),
                                64),
                    "docx", 12);

    // No thumbnail, one in a drawing format, or an ODF without one: the icon, and a thumbnailer
    // may try; the document's own pictures are not its thumbnail.
    const std::vector<std::pair<const char*, QByteArray>> without = {
        {"docx without", MakeZip({{"[Content_Types].xml", contentTypes},
                                  {"_rels/.rels", rels("docProps/core.xml", coreType)},
                                  {"word/media/image1.png", SolidPng(kBlue)}})},
        {"docx with emf",
         MakeZip({{"[Content_Types].xml", contentTypes},
                  {"_rels/.rels", rels("/docProps/thumbnail.emf", thumbnailType)},
                  {"docProps/thumbnail.emf", QByteArray("\x01\0\0\0\x6C\0\0\0", 8) + QByteArray(100, '\0')},
                  {"word/media/image1.png", SolidPng(kBlue)}})},
        {"odt without",
         MakeZip({{"mimetype", "application/vnd.oasis.opendocument.text"}, {"Pictures/blue.png", SolidPng(kBlue)}})},
    };
    for (const auto& [label, bytes] : without) {
        // Unrecognised rather than refused, which leaves the document to other handling. Its media
        // pictures are never used as a thumbnail.
        const DecodeResult result = DecodeBytes(bytes, 64);
        EXPECT_FALSE(result.picture) << label;
        EXPECT_FALSE(result.recognised) << label;
    }
}

TEST(BookComic, FirstPageInNaturalOrder) {
    struct Case {
        const char* label;
        // Each list holds the green page first in natural order, which never matches the stored
        // order or plain byte order.
        Entries pages;  // the green one comes first
    };
    const std::vector<Case> cases = {
        {"numbers by value", {{"10.png", SolidPng(kRed)}, {"2.png", SolidPng(kGreen)}, {"1.txt", "notes"}}},
        {"case and leading zeros",
         {{"Page010.PNG", SolidPng(kRed)}, {"page9.jpg", EncodeQt(SolidImage(40, 30, kGreen), "jpeg", 95)}}},
        {"folders part of the name",
         {{"ch2/1.png", SolidPng(kRed)}, {"ch10/0.png", SolidPng(kBlue)}, {"ch1/5.png", SolidPng(kGreen)}}},
        {"hidden and resource forks skipped",
         {{"__MACOSX/._01.png", "junk"},
          {".thumb.png", SolidPng(kRed)},
          {"x/.0.png", SolidPng(kRed)},
          {"02.png", SolidPng(kGreen)}}},
    };
    // The same pages go through zip, 7-Zip and ustar tar, so the ordering does not depend on the
    // container.
    for (const Case& c : cases) {
        ExpectSolid(DecodeBytes(MakeZip(c.pages), 64), kGreen, std::string("cbz ") + c.label);
        ExpectSolid(DecodeBytes(WriteArchive(ARCHIVE_FORMAT_7ZIP, c.pages), 64), kGreen, std::string("cb7 ") + c.label);
        ExpectSolid(DecodeBytes(WriteArchive(ARCHIVE_FORMAT_TAR_USTAR, c.pages), 64), kGreen,
                    std::string("cbt ") + c.label);
    }
}

TEST(BookComic, FirstPageBehindOthersInASolidBlock) {
    // Entries of a megabyte and more ahead of the wanted one in the same compressed block.
    Entries entries;
    // Three 2 MiB fillers, written before the page. They sort after "01.png" by name but stand
    // ahead of it in the stream.
    for (int i = 0; i < 3; ++i)
        entries.emplace_back("z" + std::to_string(i) + ".bin", QByteArray(1 << 21, char('a' + i)));
    entries.emplace_back("01.png", Png(QuadrantImage(128, 64)));
    // Both compressors are tried, so reaching the page means decompressing the 6 MiB ahead of it
    // in whichever codec the block uses.
    for (const char* options : {"7zip:compression=lzma1", "7zip:compression=deflate"})
        ExpectQuadrants(DecodeBytes(WriteArchive(ARCHIVE_FORMAT_7ZIP, entries, options), 64), options);
}

TEST(BookComic, ArchivesWithoutPicturesAreNotOurs) {
    // Archives with no page-like pictures are not claimed. A manifest-led package holding just an
    // icon is not claimed either.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"documents", MakeZip({{"a.txt", "text"}, {"b/c.xml", "<x/>"}}, true)},
        {"program package",
         MakeZip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"icon.png", SolidPng(kRed)}})},
        {"tar of documents", WriteArchive(ARCHIVE_FORMAT_TAR_USTAR, {{"readme", "hello"}})},
    };
    for (const auto& [label, bytes] : cases) {
        const DecodeResult result = DecodeBytes(bytes, 64);
        EXPECT_FALSE(result.picture) << label;
        EXPECT_FALSE(result.recognised) << label;
    }
}

TEST(BookFictionBook, CoverFromItsBinary) {
    const QByteArray cover = Png(QuadrantImage(128, 64));
    const QByteArray coverpage = "<coverpage><image l:href=\"#cover.png\"/></coverpage>";
    // The decoy binary comes first, so the cover must be found by the id in the coverpage link
    // rather than by position.
    const QByteArray binaries = Binary("other.png", SolidPng(kBlue)) + Binary("cover.png", cover);
    ExpectQuadrants(DecodeBytes(FictionBook(coverpage, binaries), 64), "binary at the end");
    ExpectQuadrants(DecodeBytes(FictionBook(coverpage, binaries, true), 64), "binary before the description");
    ExpectQuadrants(DecodeBytes(MakeZip({{"book.fb2", FictionBook(coverpage, binaries)}}, true), 64), "zipped");
    // Any prefix for the link namespace.
    QByteArray prefixed = FictionBook("<coverpage><image xlink:href=\"#cover.png\"/></coverpage>", binaries);
    // The namespace declaration is renamed to match the link's xlink prefix. The prefix is thus
    // resolved through its declaration, not matched as the letter l.
    prefixed.replace("xmlns:l=", "xmlns:xlink=");
    ExpectQuadrants(DecodeBytes(prefixed, 64), "xlink prefix");

    // Binaries but no coverpage: not claimed at all, rather than taking the first binary.
    const DecodeResult noCover = DecodeBytes(FictionBook("", binaries), 64);
    EXPECT_FALSE(noCover.picture);
    EXPECT_FALSE(noCover.recognised);
    // A coverpage that links to bytes that are no picture, or to a zip, is recognised but gives no
    // picture.
    ExpectRefused(DecodeBytes(FictionBook(coverpage, Binary("cover.png", QByteArray(300, 'x'))), 64), "not a picture");
    ExpectRefused(DecodeBytes(FictionBook(coverpage, Binary("cover.png", MakeZip({{"a.png", cover}}))), 64),
                  "an archive as the cover");
}

TEST(BookHostile, ZipBombsEndWithoutAPicture) {
    // Each bomb inflates 1024 one-megabyte blocks, a gigabyte from about a megabyte of deflate
    // data. The declared sizes differ: true, far too small, or just under the 32-bit limit.
    const uint32_t gigabyte = 1u << 30;
    const std::string container = "<container><rootfiles><rootfile full-path=\"c.opf\"/></rootfiles></container>";
    const QByteArray opf = Opf("", "<item id=\"c\" href=\"cover.jpg\" properties=\"cover-image\"/>", "");
    const std::vector<std::pair<const char*, std::vector<StoredEntry>>> cases = {
        {"comic page, true size", {ZeroBomb("page1.png", 1024, gigabyte)}},
        {"comic page, size understated", {ZeroBomb("page1.png", 1024, 1000)}},
        {"comic page, size overstated", {ZeroBomb("page1.png", 1024, 0xFFFFFFFEu)}},
        {"ebook cover",
         {Plain("mimetype", "application/epub+zip"), Plain("META-INF/container.xml", container.c_str()),
          Plain("c.opf", opf), ZeroBomb("cover.jpg", 1024, 1u << 20)}},
        {"package document",
         {Plain("mimetype", "application/epub+zip"), Plain("META-INF/container.xml", container.c_str()),
          ZeroBomb("c.opf", 1024, gigabyte)}},
    };
    // Every case must end recognised yet without a picture.
    for (const auto& [label, entries] : cases) ExpectRefused(DecodeBytes(WriteZip(entries), 64), label);
}

// A 24-bit bitmap of width x height, all black: pixels that compress to almost nothing.
QByteArray BlackBmp(int width, int height) {
    // Rows of width x 3 bytes with no row padding. This is well formed only when that is a
    // multiple of four, as 4096 x 3 = 12288 is. For 4096 x 4096 it is 50,331,648 bytes.
    const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3;
    QByteArray bmp("BM");
    // The file size, two reserved words, a pixel offset of 54 (a 14-byte file header plus a
    // 40-byte info header), then the info header size of 40.
    Put32(bmp, 54 + pixels);
    Put32(bmp, 0);
    Put32(bmp, 54);
    Put32(bmp, 40);
    Put32(bmp, static_cast<uint32_t>(width));
    // A positive height means rows stored bottom-up. Then come one plane and 24 bits per pixel.
    Put32(bmp, static_cast<uint32_t>(height));
    Put16(bmp, 1);
    Put16(bmp, 24);
    // Six zero fields: no compression, and the remaining size, resolution and palette fields left
    // at zero.
    for (int i = 0; i < 6; ++i) Put32(bmp, 0);
    return bmp + QByteArray(static_cast<qsizetype>(pixels), '\0');
}

TEST(BookHostile, SolidBlocksThatExpandTooFar) {
    // A real picture (a black 4096 x 4096 bitmap, 48 MB) from a few kilobytes: past the ratio.
    ExpectRefused(DecodeBytes(WriteArchive(ARCHIVE_FORMAT_7ZIP, {{"1.bmp", BlackBmp(4096, 4096)}},
                                           "7zip:compression=lzma1,7zip:compression-level=0"),
                              64),
                  "expanding page");
    // The first page in name order sits behind 300 MB of zeros in the same solid block, all
    // decompressed on the way to it.
    const QByteArray zeros(qsizetype{60} << 20, '\0');
    Entries entries;
    for (int i = 0; i < 5; ++i) entries.emplace_back("z" + std::to_string(i) + ".bin", zeros);
    entries.emplace_back("a.png", Png(QuadrantImage(128, 64)));
    ExpectRefused(
        DecodeBytes(WriteArchive(ARCHIVE_FORMAT_7ZIP, entries, "7zip:compression=deflate,7zip:compression-level=1"),
                    64),
        "page behind a long block");
}

TEST(BookHostile, BrokenFloodedAndNestedPackages) {
    const QByteArray cover = Png(QuadrantImage(128, 64));
    const QByteArray comic = MakeZip({{"1.png", cover}, {"2.png", cover}}, true);
    Entries flood;
    // 10,050 empty entries stored ahead of the one real page.
    for (int i = 0; i < 10050; ++i) flood.emplace_back("f" + std::to_string(i) + ".txt", QByteArray());
    flood.emplace_back("1.png", cover);
    const QByteArray nested = MakeZip({{"inner.png", cover}});
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"truncated zip", comic.left(comic.size() / 2)},
        {"zip without its last bytes", comic.left(comic.size() - 10)},
        {"truncated 7z", WriteArchive(ARCHIVE_FORMAT_7ZIP, {{"1.png", cover}, {"2.png", cover}}).chopped(100)},
        {"entry flood", MakeZip(flood)},
        {"archive as a comic page", MakeZip({{"1.jpg", nested}, {"2.png", cover}})},
        {"archive as an ebook cover",
         MakeEpub(Opf("", "<item id=\"c\" href=\"cover.jpg\" properties=\"cover-image\"/>", ""),
                  {{"OEBPS/cover.jpg", nested}})},
        {"empty cover entry", MakeEpub(Opf("", "<item id=\"c\" href=\"cover.jpg\" properties=\"cover-image\"/>", ""),
                                       {{"OEBPS/cover.jpg", QByteArray()}})},
    };
    for (const auto& [label, bytes] : cases) ExpectRefused(DecodeBytes(bytes, 64), label);
}

TEST(BookHostile, EncryptedEntryRefused) {
    QByteArray zip = MakeZip({{"1.png", Png(QuadrantImage(128, 64))}});
    // The general-purpose flag's first bit, in the local and the central header.
    zip[6] = 1;
    // The central directory header carries its own flags at offset 8 from its signature; both are
    // set so either header reports encryption.
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    zip[central + 8] = 1;
    ExpectRefused(DecodeBytes(zip, 64), "encrypted page");
}

TEST(BookConfined, PackagesThroughTheWorker) {
    const FixtureDir dir;
    const QByteArray cover = Png(QuadrantImage(128, 64));
    const std::vector<std::pair<std::string, QByteArray>> inputs = {
        {"book.epub",
         MakeEpub(Opf("", "<item id=\"c\" href=\"c.png\" properties=\"cover-image\"/>", ""), {{"OEBPS/c.png", cover}})},
        {"comic.cbz", MakeZip({{"10.png", SolidPng(kBlue)}, {"9.png", cover}}, true)},
        {"comic.cb7", WriteArchive(ARCHIVE_FORMAT_7ZIP, {{"10.png", SolidPng(kBlue)}, {"9.png", cover}})},
        {"book.fb2", FictionBook("<coverpage><image l:href=\"#c\"/></coverpage>", Binary("c", cover))},
    };
    for (const auto& [name, bytes] : inputs) {
        // A fresh deadline for each file, so a slow one does not eat into the next one's time.
        FileDeadline deadline(20000);
        const ConfinedDecode decode =
            DecodeFileConfined(dir.Write(name, bytes), 64, TIOColorBGR{255, 255, 255}, deadline);
        EXPECT_TRUE(decode.recognised) << name;
        ASSERT_TRUE(decode.picture) << name;
        ASSERT_EQ(decode.picture->Width(), 64) << name;
        ASSERT_EQ(decode.picture->Height(), 32) << name;
        // The same four sample points as ExpectQuadrants, read through ColourAt from the worker's
        // picture.
        EXPECT_LE(ColourDistance(ColourAt(*decode.picture, 12, 6), kRed), 4) << name;
        EXPECT_LE(ColourDistance(ColourAt(*decode.picture, 52, 6), kGreen), 4) << name;
        EXPECT_LE(ColourDistance(ColourAt(*decode.picture, 12, 26), kBlue), 4) << name;
        EXPECT_LE(ColourDistance(ColourAt(*decode.picture, 52, 26), kYellow), 4) << name;
    }

    // A bomb and a document without a thumbnail, under the sandbox and its memory fence.
    const std::string bomb = dir.Write("bomb.cbz", WriteZip({ZeroBomb("page1.png", 1024, 1000)}));
    FileDeadline bombDeadline(20000);
    const ConfinedDecode bombed = DecodeFileConfined(bomb, 64, TIOColorBGR{255, 255, 255}, bombDeadline);
    EXPECT_FALSE(bombed.picture);
    // Recognised with no picture, as in process: the limits end the decode without losing the
    // format.
    EXPECT_TRUE(bombed.recognised);
    const std::string plain = dir.Write("plain.zip", MakeZip({{"a.txt", "text"}}));
    FileDeadline plainDeadline(20000);
    const ConfinedDecode unknown = DecodeFileConfined(plain, 64, TIOColorBGR{255, 255, 255}, plainDeadline);
    EXPECT_FALSE(unknown.picture);
    // A zip holding only text is not claimed by the worker either.
    EXPECT_FALSE(unknown.recognised);
}

}  // namespace
