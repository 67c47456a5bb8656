// Pictures inside packages. Archives are read through libarchive over the descriptor (pread,
// never a program), in two steps: the names first, then only the entries that lead to the
// picture, each read with caps on its size, its compression ratio and the file's total. What the
// package is decides which entry holds its picture: an ebook's cover, an office document's
// stored thumbnail, a comic's first page. FictionBook covers are base64 inside the XML itself.
#include "thumbs/worker/book_decode.h"

#include "thumbs/worker/book_sniff.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/fd_read.h"
#include "thumbs/worker/format_table.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaxEntries = 10000;
constexpr qsizetype kMaxXmlBytes = qsizetype{4} << 20;
constexpr qsizetype kMaxMimetypeBytes = 1024;
constexpr qsizetype kMaxPictureBytes = qsizetype{64} << 20;
constexpr qsizetype kMaxFictionBookBytes = qsizetype{32} << 20;  // an FB2 read as such, or inside a zip
// Decompressed bytes over every read of one file, entries passed over inside a solid block
// included.
constexpr uint64_t kMaxTotalBytes = uint64_t{256} << 20;
// An entry stops when it has given more than this many bytes per compressed byte read for it
// (plus the slack): far beyond real pictures and markup, reached only by bombs.
constexpr uint64_t kMaxRatio = 1000;
constexpr uint64_t kRatioSlack = uint64_t{1} << 20;
// Read in blocks this small, so that the compressed bytes behind an entry are counted closely.
constexpr size_t kReadBlock = 32768;
// libarchive's own state beside the bytes of an entry: directory, inflate window, buffers.
constexpr uint64_t kArchiveStateBytes = uint64_t{8} << 20;
// 7-Zip and RAR decompressors hold a dictionary that the archive chooses (7-Zip's strongest
// setting takes 64 MB); asked for only when a read met the fence.
constexpr uint64_t kDictionaryBytes = uint64_t{160} << 20;

// ---------------------------------------------------------------------------------------------
// Names and paths

// Entry names compared as people number pages: digit runs by value ("page2" before "page10"),
// letters without regard to case, folders as part of the name.
int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit()) ++endA;
            while (endB < b.size() && b[endB].isDigit()) ++endB;
            qsizetype startA = i, startB = j;
            while (startA + 1 < endA && a[startA].digitValue() == 0) ++startA;
            while (startB + 1 < endB && b[startB].digitValue() == 0) ++startB;
            const qsizetype lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            for (qsizetype k = 0; k < lengthA; ++k) {
                const int da = a[startA + k].digitValue(), db = b[startB + k].digitValue();
                if (da != db) return da < db ? -1 : 1;
            }
            i = endA;
            j = endB;
            continue;
        }
        const char32_t ca = a[i].toCaseFolded().unicode(), cb = b[j].toCaseFolded().unicode();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return 0;
}

bool HasPictureExtension(const QString& name) {
    static const char* const kExtensions[] = {".jpg", ".jpeg", ".jpe", ".png", ".gif", ".webp", ".bmp", ".avif",
                                              ".jxl", ".heic", ".heif", ".tif", ".tiff"};
    for (const char* extension : kExtensions) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// Mac resource forks and hidden files are never pages.
bool IsHidden(const QString& name) {
    if (name.startsWith(QLatin1String("__MACOSX/"), Qt::CaseInsensitive)) return true;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(), [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

// The folder part of an entry name, with its trailing slash ("" at the root).
QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// Folds "." and ".." out of a path inside the package; nullopt when it climbs above the root.
std::optional<QString> Normalised(const QString& path) {
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (kept.isEmpty()) return std::nullopt;
            kept.removeLast();
            continue;
        }
        kept.append(part);
    }
    if (kept.isEmpty()) return std::nullopt;
    return kept.join(QLatin1Char('/'));
}

// A reference from a document in `folder` (an entry-name prefix ending in '/', or empty) to
// another entry: fragment and query dropped, percent escapes decoded, "/" from the package root.
// Links out of the package (a scheme, a host) lead nowhere.
std::optional<QString> ResolveHref(const QString& folder, const QString& href) {
    QString reference = href.trimmed();
    const qsizetype cut = reference.indexOf(QLatin1Char('#'));
    if (cut >= 0) reference.truncate(cut);
    const qsizetype query = reference.indexOf(QLatin1Char('?'));
    if (query >= 0) reference.truncate(query);
    if (reference.isEmpty()) return std::nullopt;
    const qsizetype colon = reference.indexOf(QLatin1Char(':'));
    const qsizetype slash = reference.indexOf(QLatin1Char('/'));
    if (colon >= 0 && (slash < 0 || colon < slash)) return std::nullopt;  // "http:", "data:", "file:"
    if (reference.startsWith(QLatin1String("//"))) return std::nullopt;
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(reference.toUtf8()));
    if (decoded.startsWith(QLatin1Char('/'))) return Normalised(decoded);
    return Normalised(folder + decoded);
}

// ---------------------------------------------------------------------------------------------
// Reading the archive

// The descriptor as libarchive's input: positioned reads in small blocks, seeks and skips that
// only move the position, and a count of the bytes handed over.
struct Source {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    uint64_t delivered = 0;
    std::unique_ptr<char[]> block{new char[kReadBlock]};
};

la_ssize_t ReadBlock(struct archive* archive, void* data, const void** buffer) {
    Source& source = *static_cast<Source*>(data);
    for (;;) {
        const ssize_t got = ReadSome(source.fd, uint64_t(source.position), source.block.get(), kReadBlock);
        if (got < 0) {
            archive_set_error(archive, errno, "read failed");
            return -1;
        }
        source.position += got;
        source.delivered += static_cast<uint64_t>(got);
        *buffer = source.block.get();
        return got;
    }
}

la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
    Source& source = *static_cast<Source*>(data);
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source.position : source.size;
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return ARCHIVE_FATAL;
    source.position = base + offset;
    return source.position;
}

la_int64_t SkipAhead(struct archive*, void* data, la_int64_t request) {
    Source& source = *static_cast<Source*>(data);
    if (request <= 0) return 0;
    const int64_t step = std::min<int64_t>(request, std::max<int64_t>(0, source.size - source.position));
    source.position += step;
    return step;
}

struct ArchiveFree {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveFree>;

struct Entry {
    QString name;      // normalised: no leading "./" or "/"
    int index = 0;     // position among the archive's headers
    int64_t size = -1; // as the archive states it, -1 when it does not
    bool encrypted = false;
};

enum class ReadStatus { Ok, Broken, TooLarge, Encrypted, OutOfMemory };

class PackageReader {
public:
    PackageReader(int fd, int64_t size, ArchiveKind kind, const WorkerLimits& limits) : kind_(kind), limits_(limits) {
        source_.fd = fd;
        source_.size = size;
    }

    ArchiveKind Kind() const { return kind_; }
    bool MetFence() const { return metFence_; }
    const std::vector<Entry>& Entries() const { return entries_; }

    // Every regular file's name; false when the archive is broken or holds too many entries.
    bool List() {
        ArchiveHandle archive = Open();
        if (!archive) return false;
        struct archive_entry* header = nullptr;
        for (int index = 0;; ++index) {
            const int status = archive_read_next_header(archive.get(), &header);
            if (status == ARCHIVE_EOF) return true;
            if (status < ARCHIVE_WARN || index >= kMaxEntries) {
                NoteError(archive.get());
                return false;
            }
            if (archive_entry_filetype(header) != AE_IFREG || archive_entry_hardlink(header) != nullptr) continue;
            std::optional<QString> name = NameOf(header);
            if (!name) continue;
            Entry entry;
            entry.name = *name;
            entry.index = index;
            entry.size = archive_entry_size_is_set(header) ? archive_entry_size(header) : -1;
            entry.encrypted = archive_entry_is_encrypted(header) != 0;
            entries_.push_back(std::move(entry));
        }
    }

    // The entry of that name: exactly, else without regard to case.
    const Entry* Find(const QString& name) const {
        for (const Entry& entry : entries_) {
            if (entry.name == name) return &entry;
        }
        for (const Entry& entry : entries_) {
            if (entry.name.compare(name, Qt::CaseInsensitive) == 0) return &entry;
        }
        return nullptr;
    }

    // The entry's bytes, at most `cap` of them, within the ratio and the file's total.
    ReadStatus Read(const Entry& wanted, qsizetype cap, QByteArray& out) {
        out.clear();
        if (wanted.encrypted) return ReadStatus::Encrypted;
        if (wanted.size > cap) return ReadStatus::TooLarge;
        const qsizetype expected = wanted.size >= 0 ? static_cast<qsizetype>(wanted.size) : cap;
        if (!AdmitMemory(limits_, static_cast<uint64_t>(expected) + kArchiveStateBytes)) return ReadStatus::TooLarge;
        ArchiveHandle archive = Open();
        if (!archive) return metFence_ ? ReadStatus::OutOfMemory : ReadStatus::Broken;
        struct archive_entry* header = nullptr;
        char chunk[65536];
        // Inside a solid block every entry before the wanted one is decompressed on the way, and
        // the reader's own skipping of such entries is not to be relied on: they are read here,
        // and count towards the file's total.
        const bool solid = kind_ == ArchiveKind::SevenZip || kind_ == ArchiveKind::Rar;
        for (int index = 0; index <= wanted.index; ++index) {
            if (archive_read_next_header(archive.get(), &header) < ARCHIVE_WARN) return Failure(archive.get());
            if (index == wanted.index || !solid || archive_entry_filetype(header) != AE_IFREG) continue;
            for (;;) {
                const la_ssize_t got = archive_read_data(archive.get(), chunk, sizeof chunk);
                if (got == 0) break;
                if (got < 0) return Failure(archive.get());
                if (!Spend(static_cast<uint64_t>(got))) return ReadStatus::TooLarge;
            }
        }
        const std::optional<QString> name = NameOf(header);
        if (!name || *name != wanted.name) return ReadStatus::Broken;
        if (archive_entry_is_encrypted(header)) return ReadStatus::Encrypted;

        out.reserve(expected);
        const uint64_t deliveredBefore = source_.delivered;
        for (;;) {
            const la_ssize_t got = archive_read_data(archive.get(), chunk, sizeof chunk);
            if (got == 0) return ReadStatus::Ok;
            if (got < 0) {
                out.clear();
                return Failure(archive.get());
            }
            const uint64_t compressed = source_.delivered - deliveredBefore + kReadBlock;
            if (out.size() + got > expected || static_cast<uint64_t>(out.size() + got) > compressed * kMaxRatio + kRatioSlack ||
                !Spend(static_cast<uint64_t>(got))) {
                out.clear();
                return ReadStatus::TooLarge;
            }
            out.append(chunk, static_cast<qsizetype>(got));
        }
    }

private:
    ArchiveHandle Open() {
        source_.position = 0;
        ArchiveHandle archive(archive_read_new());
        if (!archive) return {};
        struct archive* a = archive.get();
        // Only the format the first bytes named; no outer compression filters, never a program.
        archive_read_support_filter_none(a);
        switch (kind_) {
        case ArchiveKind::Zip: archive_read_support_format_zip_seekable(a); break;
        case ArchiveKind::SevenZip: archive_read_support_format_7zip(a); break;
        case ArchiveKind::Rar:
            archive_read_support_format_rar(a);
            archive_read_support_format_rar5(a);
            break;
        case ArchiveKind::Tar: archive_read_support_format_tar(a); break;
        }
        archive_read_set_read_callback(a, ReadBlock);
        archive_read_set_seek_callback(a, SeekTo);
        archive_read_set_skip_callback(a, SkipAhead);
        archive_read_set_callback_data(a, &source_);
        if (archive_read_open1(a) != ARCHIVE_OK) {
            NoteError(a);
            return {};
        }
        return archive;
    }

    static std::optional<QString> NameOf(struct archive_entry* header) {
        QString name;
        if (const char* utf8 = archive_entry_pathname_utf8(header)) {
            name = QString::fromUtf8(utf8);
        } else if (const char* raw = archive_entry_pathname(header)) {
            name = QString::fromLocal8Bit(raw);
        } else {
            return std::nullopt;
        }
        while (name.startsWith(QLatin1String("./")) || name.startsWith(QLatin1Char('/'))) name.remove(0, name.startsWith(QLatin1Char('/')) ? 1 : 2);
        if (name.isEmpty()) return std::nullopt;
        return name;
    }

    void NoteError(struct archive* archive) {
        if (archive_errno(archive) == ENOMEM) metFence_ = true;
    }

    ReadStatus Failure(struct archive* archive) {
        NoteError(archive);
        return metFence_ ? ReadStatus::OutOfMemory : ReadStatus::Broken;
    }

    bool Spend(uint64_t bytes) {
        if (bytes > kMaxTotalBytes - spent_) return false;
        spent_ += bytes;
        return true;
    }

    Source source_;
    ArchiveKind kind_;
    const WorkerLimits& limits_;
    std::vector<Entry> entries_;
    uint64_t spent_ = 0;
    bool metFence_ = false;
};

// ---------------------------------------------------------------------------------------------
// Markup inside packages

QString AttributeNamed(const QXmlStreamReader& xml, QStringView localName) {
    for (const QXmlStreamAttribute& attribute : xml.attributes()) {
        if (attribute.name() == localName) return attribute.value().toString();
    }
    return {};
}

// META-INF/container.xml: the package document's path.
QString RootfilePath(const QByteArray& container) {
    QXmlStreamReader xml(container);
    QString first;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("rootfile")) continue;
        const QString path = AttributeNamed(xml, u"full-path");
        if (path.isEmpty()) continue;
        if (AttributeNamed(xml, u"media-type") == QLatin1String("application/oebps-package+xml")) return path;
        if (first.isEmpty()) first = path;
    }
    return first;
}

struct ManifestItem {
    QString href;
    QString mediaType;
};

// What the package document says about its cover, in the order it is tried.
struct PackageDocument {
    QString coverImageHref;  // the item marked as the cover image
    QString coverMetaHref;   // the item a <meta name="cover"> names
    QString guideCoverHref;  // the cover page the guide names
    QString firstSpineHref;  // the first document read
    QString coverMetaMediaType;
};

PackageDocument ParsePackageDocument(const QByteArray& opf) {
    QXmlStreamReader xml(opf);
    QHash<QString, ManifestItem> items;
    QString coverId, firstSpineId;
    PackageDocument document;
    // What was read before a fault in the markup still counts.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("item")) {
            const QString id = AttributeNamed(xml, u"id");
            const QString href = AttributeNamed(xml, u"href");
            if (href.isEmpty()) continue;
            const QString mediaType = AttributeNamed(xml, u"media-type");
            const QStringList properties = AttributeNamed(xml, u"properties").split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (document.coverImageHref.isEmpty() && properties.contains(QLatin1String("cover-image")))
                document.coverImageHref = href;
            if (!id.isEmpty() && !items.contains(id) && items.size() < kMaxEntries) items.insert(id, {href, mediaType});
        } else if (name == QLatin1String("meta")) {
            if (coverId.isEmpty() && AttributeNamed(xml, u"name") == QLatin1String("cover"))
                coverId = AttributeNamed(xml, u"content").trimmed();
        } else if (name == QLatin1String("itemref")) {
            if (firstSpineId.isEmpty()) firstSpineId = AttributeNamed(xml, u"idref");
        } else if (name == QLatin1String("reference")) {
            if (document.guideCoverHref.isEmpty() && AttributeNamed(xml, u"type") == QLatin1String("cover"))
                document.guideCoverHref = AttributeNamed(xml, u"href");
        }
    }
    if (!coverId.isEmpty()) {
        const auto item = items.constFind(coverId);
        if (item != items.constEnd()) {
            document.coverMetaHref = item->href;
            document.coverMetaMediaType = item->mediaType;
        }
    }
    if (!firstSpineId.isEmpty()) {
        const auto item = items.constFind(firstSpineId);
        if (item != items.constEnd()) document.firstSpineHref = item->href;
    }
    return document;
}

bool IsPageDocument(const QString& href, const QString& mediaType) {
    return mediaType.contains(QLatin1String("html")) || href.endsWith(QLatin1String(".xhtml"), Qt::CaseInsensitive) ||
           href.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
           href.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

// The value of the quoted attribute `name` (lower case, matched in any case) inside the tag
// text `tag`, or empty.
QString QuotedAttribute(const QByteArray& tag, const char* name) {
    const QByteArray key = QByteArray(name) + '=';
    const QByteArray lower = tag.toLower();
    for (qsizetype at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
        // Only a whole attribute name: "src=", not "data-src=".
        const char before = at > 0 ? tag[at - 1] : ' ';
        if (!IsXmlSpace(static_cast<uint8_t>(before)) && before != ':') continue;
        qsizetype value = at + key.size();
        if (value >= tag.size() || (tag[value] != '"' && tag[value] != '\'')) continue;
        const qsizetype end = tag.indexOf(tag[value], value + 1);
        if (end < 0) return {};
        QString text = QString::fromUtf8(tag.mid(value + 1, end - value - 1));
        text.replace(QLatin1String("&amp;"), QLatin1String("&"));
        return text;
    }
    return {};
}

// The first picture a page shows: an <img>, or an SVG <image>. Pages that are not well-formed
// (HTML entities without a declaration) are looked through as text instead.
QString FirstImageReference(const QByteArray& page) {
    QXmlStreamReader xml(page);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name().compare(QLatin1String("img"), Qt::CaseInsensitive) == 0) {
            const QString source = AttributeNamed(xml, u"src");
            if (!source.isEmpty()) return source;
        } else if (xml.name() == QLatin1String("image")) {
            const QString href = AttributeNamed(xml, u"href");
            if (!href.isEmpty()) return href;
        }
    }
    if (!xml.hasError()) return {};
    const QByteArray lower = page.toLower();
    for (qsizetype at = lower.indexOf('<'); at >= 0; at = lower.indexOf('<', at + 1)) {
        qsizetype nameStart = at + 1;
        qsizetype nameEnd = nameStart;
        while (nameEnd < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[nameEnd])) || lower[nameEnd] == ':'))
            ++nameEnd;
        QByteArray name = lower.mid(nameStart, nameEnd - nameStart);
        const qsizetype colon = name.lastIndexOf(':');
        if (colon >= 0) name = name.mid(colon + 1);
        if (name != "img" && name != "image") continue;
        const qsizetype close = page.indexOf('>', nameEnd);
        if (close < 0) return {};
        const QByteArray tag = page.mid(nameEnd, close - nameEnd);
        const QString value = QuotedAttribute(tag, name == "img" ? "src" : "href");
        if (!value.isEmpty()) return value;
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Packages

// How a search for the package's picture ended when it found no entry to decode.
enum class Search { Found, None, Refuse };

struct Pick {
    Search search = Search::None;
    const Entry* entry = nullptr;
};

Pick Found(const Entry* entry) { return entry ? Pick{Search::Found, entry} : Pick{}; }

Pick Refusal() { return Pick{Search::Refuse, nullptr}; }

const Entry* FindResolved(const PackageReader& reader, const QString& folder, const QString& href) {
    if (href.isEmpty()) return nullptr;
    const std::optional<QString> path = ResolveHref(folder, href);
    return path ? reader.Find(*path) : nullptr;
}

// Reads an XML part; a part over the cap or broken refuses the file.
std::optional<QByteArray> ReadPart(PackageReader& reader, const Entry& entry, qsizetype cap = kMaxXmlBytes) {
    QByteArray bytes;
    if (reader.Read(entry, cap, bytes) != ReadStatus::Ok) return std::nullopt;
    return bytes;
}

// An ebook: the cover image the package names, else the first picture on its cover page or
// first page.
Pick EpubCover(PackageReader& reader) {
    QString opfPath;
    if (const Entry* container = reader.Find(QStringLiteral("META-INF/container.xml"))) {
        const std::optional<QByteArray> xml = ReadPart(reader, *container);
        if (!xml) return Refusal();
        if (std::optional<QString> path = Normalised(RootfilePath(*xml))) opfPath = *path;
    }
    const Entry* opfEntry = opfPath.isEmpty() ? nullptr : reader.Find(opfPath);
    if (!opfEntry) {
        // Without a usable container, the package document is the one .opf entry.
        for (const Entry& entry : reader.Entries()) {
            if (entry.name.endsWith(QLatin1String(".opf"), Qt::CaseInsensitive)) {
                opfEntry = &entry;
                break;
            }
        }
    }
    if (!opfEntry) return {};
    const std::optional<QByteArray> opf = ReadPart(reader, *opfEntry);
    if (!opf) return Refusal();
    const PackageDocument document = ParsePackageDocument(*opf);
    const QString folder = FolderOf(opfEntry->name);

    if (const Entry* cover = FindResolved(reader, folder, document.coverImageHref)) return Found(cover);
    QStringList pages;
    if (const Entry* cover = FindResolved(reader, folder, document.coverMetaHref)) {
        // Some books name their cover page here rather than its picture.
        if (!IsPageDocument(cover->name, document.coverMetaMediaType)) return Found(cover);
        pages.append(document.coverMetaHref);
    }
    pages.append(document.guideCoverHref);
    pages.append(document.firstSpineHref);
    for (const QString& href : pages) {
        const Entry* page = FindResolved(reader, folder, href);
        if (!page) continue;
        const std::optional<QByteArray> markup = ReadPart(reader, *page);
        if (!markup) return Refusal();
        if (const Entry* picture = FindResolved(reader, FolderOf(page->name), FirstImageReference(*markup)))
            return Found(picture);
    }
    return {};
}

// An office document's stored thumbnail, named by the package's relationships.
Pick OfficeThumbnail(PackageReader& reader) {
    const Entry* relationships = reader.Find(QStringLiteral("_rels/.rels"));
    if (!relationships) return {};
    const std::optional<QByteArray> rels = ReadPart(reader, *relationships);
    if (!rels) return Refusal();
    QXmlStreamReader xml(*rels);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Relationship")) continue;
        if (!AttributeNamed(xml, u"Type").endsWith(QLatin1String("/metadata/thumbnail"))) continue;
        if (AttributeNamed(xml, u"TargetMode").compare(QLatin1String("External"), Qt::CaseInsensitive) == 0) continue;
        return Found(FindResolved(reader, QString(), AttributeNamed(xml, u"Target")));
    }
    return {};
}

// A comic (or any archive of pictures): the first picture in reading order.
Pick FirstPage(const PackageReader& reader) {
    const Entry* first = nullptr;
    for (const Entry& entry : reader.Entries()) {
        if (!HasPictureExtension(entry.name) || IsHidden(entry.name)) continue;
        if (!first) {
            first = &entry;
            continue;
        }
        const int order = NaturalCompare(entry.name, first->name);
        if (order < 0 || (order == 0 && entry.name < first->name)) first = &entry;
    }
    return Found(first);
}

const Entry* FirstWithSuffix(const PackageReader& reader, const char* suffix) {
    for (const Entry& entry : reader.Entries()) {
        if (entry.name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive) && !IsHidden(entry.name)) return &entry;
    }
    return nullptr;
}

DecodeOutcome DecodeFictionBookBytes(const std::function<qsizetype(qsizetype, char*, qsizetype)>& read,
                                     qsizetype length, int side, const WorkerLimits& limits);

// Which package the archive is, and the entry that holds its picture.
DecodeOutcome DecodePackage(PackageReader& reader, int side, const WorkerLimits& limits) {
    if (!reader.List()) return Refused();
    QString mimetype;
    if (const Entry* entry = reader.Find(QStringLiteral("mimetype"))) {
        const std::optional<QByteArray> bytes = ReadPart(reader, *entry, kMaxMimetypeBytes);
        if (!bytes) return Refused();
        mimetype = QString::fromLatin1(*bytes).trimmed();
    }
    // Office thumbnails may be drawings in formats not read here; those files keep their icon.
    bool office = false;
    Pick pick;
    if (mimetype == QLatin1String("application/epub+zip") || reader.Find(QStringLiteral("META-INF/container.xml"))) {
        pick = EpubCover(reader);
    } else if (mimetype.startsWith(QLatin1String("application/vnd.oasis.opendocument."))) {
        office = true;
        pick = Found(reader.Find(QStringLiteral("Thumbnails/thumbnail.png")));
    } else if (reader.Find(QStringLiteral("[Content_Types].xml")) && reader.Find(QStringLiteral("_rels/.rels"))) {
        office = true;
        pick = OfficeThumbnail(reader);
    } else if (reader.Find(QStringLiteral("META-INF/MANIFEST.MF")) || reader.Find(QStringLiteral("AndroidManifest.xml"))) {
        // Program packages carry icons and artwork, not a picture of themselves.
        return NotOurs();
    } else {
        pick = FirstPage(reader);
        if (pick.search == Search::None) {
            // A FictionBook sent zipped.
            if (const Entry* book = FirstWithSuffix(reader, ".fb2")) {
                QByteArray bytes;
                if (reader.Read(*book, kMaxFictionBookBytes, bytes) != ReadStatus::Ok) return Refused();
                return DecodeFictionBookBytes(
                    [&bytes](qsizetype offset, char* buffer, qsizetype size) {
                        const qsizetype count = std::clamp<qsizetype>(bytes.size() - offset, 0, size);
                        std::memcpy(buffer, bytes.constData() + offset, static_cast<size_t>(count));
                        return count;
                    },
                    bytes.size(), side, limits);
            }
        }
    }
    if (pick.search == Search::Refuse) return Refused();
    if (pick.search == Search::None) return NotOurs();

    QByteArray bytes;
    if (reader.Read(*pick.entry, kMaxPictureBytes, bytes) != ReadStatus::Ok) return Refused();
    if (office) {
        const SniffedFormat format = SniffFormat(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 std::min<size_t>(static_cast<size_t>(bytes.size()), kSniffBytes));
        if (format == SniffedFormat::Unknown || IsContainer(format)) return NotOurs();
    }
    DecodeOutcome outcome = DecodeEmbeddedImage(bytes, side, limits);
    outcome.recognised = true;
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// FictionBook

// One pass over the document: the cover's reference is in the description, its bytes in a
// <binary> at the end. `coverId` known from an earlier pass lets a binary placed before the
// description be taken too.
struct FictionBookPass {
    QString coverId;
    QByteArray base64;
    bool found = false;
    bool binaryBeforeCover = false;
    bool broken = false;
    bool tooLarge = false;
};

FictionBookPass ScanFictionBook(const std::function<qsizetype(qsizetype, char*, qsizetype)>& read, qsizetype length,
                                const QString& knownId, const WorkerLimits& limits) {
    FictionBookPass pass;
    pass.coverId = knownId;
    QXmlStreamReader xml;
    qsizetype offset = 0;
    QByteArray chunk(65536, Qt::Uninitialized);
    int depth = 0;
    int descriptionDepth = -1, coverpageDepth = -1, binaryDepth = -1;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (xml.hasError()) {
            if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || offset >= length) {
                pass.broken = xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || depth > 0;
                return pass;
            }
            const qsizetype got = read(offset, chunk.data(), std::min<qsizetype>(chunk.size(), length - offset));
            if (got <= 0) {
                pass.broken = true;
                return pass;
            }
            offset += got;
            xml.addData(QByteArray(chunk.constData(), got));
            continue;
        }
        if (token == QXmlStreamReader::EndDocument) return pass;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.name();
            if (depth == 2 && name == QLatin1String("description")) {
                descriptionDepth = depth;
            } else if (descriptionDepth > 0 && coverpageDepth < 0 && name == QLatin1String("coverpage")) {
                coverpageDepth = depth;
            } else if (coverpageDepth > 0 && pass.coverId.isEmpty() && name == QLatin1String("image")) {
                QString href = AttributeNamed(xml, u"href");
                if (href.startsWith(QLatin1Char('#'))) pass.coverId = href.mid(1);
            } else if (depth == 2 && name == QLatin1String("binary")) {
                const QString id = AttributeNamed(xml, u"id");
                if (pass.coverId.isEmpty()) {
                    pass.binaryBeforeCover = true;
                } else if (id == pass.coverId) {
                    // The binary is at most the rest of the document: the reader's text of it
                    // (two bytes a character), its base64 and the decoded bytes.
                    const uint64_t rest = static_cast<uint64_t>(length - offset) + static_cast<uint64_t>(chunk.size());
                    if (!AdmitMemory(limits, rest * 4 + kArchiveStateBytes)) {
                        pass.tooLarge = true;
                        return pass;
                    }
                    binaryDepth = depth;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == binaryDepth) {
                pass.found = true;
                return pass;
            }
            if (depth == coverpageDepth) coverpageDepth = -1;
            if (depth == descriptionDepth) descriptionDepth = -1;
            --depth;
        } else if (token == QXmlStreamReader::Characters && binaryDepth > 0) {
            const QStringView text = xml.text();
            if (pass.base64.size() + text.size() > kMaxFictionBookBytes) {
                pass.tooLarge = true;
                return pass;
            }
            pass.base64.append(text.toLatin1());
        }
    }
}

DecodeOutcome DecodeFictionBookBytes(const std::function<qsizetype(qsizetype, char*, qsizetype)>& read,
                                     qsizetype length, int side, const WorkerLimits& limits) {
    length = std::min(length, kMaxFictionBookBytes);
    FictionBookPass pass = ScanFictionBook(read, length, QString(), limits);
    if (!pass.found && !pass.broken && !pass.tooLarge && !pass.coverId.isEmpty() && pass.binaryBeforeCover)
        pass = ScanFictionBook(read, length, pass.coverId, limits);
    if (pass.tooLarge) return Refused();
    if (!pass.found) return pass.broken && pass.coverId.isEmpty() ? Refused() : NotOurs();
    const QByteArray bytes = QByteArray::fromBase64(pass.base64);
    pass.base64 = QByteArray();
    if (bytes.isEmpty()) return Refused();
    DecodeOutcome outcome = DecodeEmbeddedImage(bytes, side, limits);
    outcome.recognised = true;
    return outcome;
}

int64_t FileSize(int fd) {
    struct stat info{};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

}  // namespace

DecodeOutcome DecodeArchive(int fd, int side, const WorkerLimits& limits) {
    uint8_t head[512];
    const ssize_t got = ReadUpTo(fd, 0, head, sizeof head);
    if (got <= 0) return NotOurs();
    const std::optional<ArchiveKind> kind = ArchiveKindOf(head, static_cast<size_t>(got));
    const int64_t size = FileSize(fd);
    if (!kind || size <= 0) return NotOurs();
    PackageReader reader(fd, size, *kind, limits);
    DecodeOutcome outcome = DecodePackage(reader, side, limits);
    // A 7-Zip or RAR dictionary larger than the base allowance: once more with room for it.
    if (!outcome.picture && reader.MetFence() && (*kind == ArchiveKind::SevenZip || *kind == ArchiveKind::Rar) &&
        AdmitMemory(limits, kDictionaryBytes)) {
        PackageReader again(fd, size, *kind, limits);
        outcome = DecodePackage(again, side, limits);
    }
    return outcome;
}

DecodeOutcome DecodeFictionBook(int fd, int side, const WorkerLimits& limits) {
    const int64_t size = FileSize(fd);
    if (size <= 0) return NotOurs();
    return DecodeFictionBookBytes(
        [fd](qsizetype offset, char* buffer, qsizetype count) -> qsizetype {
            return offset < 0 || count < 0 ? -1 : ReadSome(fd, uint64_t(offset), buffer, size_t(count));
        },
        static_cast<qsizetype>(std::min<int64_t>(size, kMaxFictionBookBytes)), side, limits);
}
