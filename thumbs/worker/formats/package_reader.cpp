// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The archive reader and the paths of entries inside packages.
#include "thumbs/worker/formats/package_reader.h"

#include "thumbs/worker/formats/fd_read.h"

#include <QStringList>
#include <algorithm>
#include <cerrno>

// Digit runs are compared without turning them into numbers, so runs of any length cannot
// overflow. Leading zeros are dropped but one digit is always kept ("000" stays "0"). The shorter
// run is then the smaller, and equal lengths are compared digit by digit. For example, "page2"
// against "page10" gives runs "2" and "10"; length 1 is less than 2, so the result is -1. "p007"
// against "p7" strips to "7" and "7" and goes on past them.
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
        // Everything other than two digit runs is compared one UTF-16 unit at a time after case
        // folding, so "A" and "a" are equal here.
        const char32_t ca = a[i].toCaseFolded().unicode(), cb = b[j].toCaseFolded().unicode();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the shorter sorts first: "a" against "a1" gives -1.
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return 0;
}

// Only the suffix is tested, without regard to case, so "COVER.JPG" counts and nothing else in the
// name is looked at.
bool HasPictureExtension(const QString& name) {
    static const char* const kExtensions[] = {".jpg",  ".jpeg", ".jpe",  ".png",  ".gif", ".webp", ".bmp",
                                              ".avif", ".jxl",  ".heic", ".heif", ".tif", ".tiff"};
    for (const char* extension : kExtensions) {
        if (name.endsWith(QLatin1String(extension), Qt::CaseInsensitive)) return true;
    }
    return false;
}

// A name is hidden if it starts with "__MACOSX/" or if any of its segments starts with '.'. So
// "a/.b/c.png" is hidden, and so is any "." or ".." segment.
bool IsHidden(const QString& name) {
    if (name.startsWith(QLatin1String("__MACOSX/"), Qt::CaseInsensitive)) return true;
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.begin(), parts.end(),
                       [](const QString& part) { return part.startsWith(QLatin1Char('.')); });
}

// "OPS/text/c.xhtml" gives "OPS/text/"; "c.png" gives an empty string.
QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// Empty segments and a leading '/' vanish through SkipEmptyParts. "a/./b/../c" gives "a/c". "../x"
// gives nullopt, and so does any path that folds to nothing, such as ".".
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

// Worked example: folder "OEBPS/text/" and href " ../img/c%20v.png#f" are trimmed and cut at '#'.
// The href is then joined to the folder, decoded and folded to "OEBPS/img/c v.png".
std::optional<QString> ResolveHref(const QString& folder, const QString& href) {
    QString reference = href.trimmed();
    const qsizetype cut = reference.indexOf(QLatin1Char('#'));
    if (cut >= 0) reference.truncate(cut);
    const qsizetype query = reference.indexOf(QLatin1Char('?'));
    if (query >= 0) reference.truncate(query);
    if (reference.isEmpty()) return std::nullopt;
    const qsizetype colon = reference.indexOf(QLatin1Char(':'));
    const qsizetype slash = reference.indexOf(QLatin1Char('/'));
    // A colon counts as a scheme only before the first slash, so "a/b:c" is still a path inside
    // the package.
    if (colon >= 0 && (slash < 0 || colon < slash)) return std::nullopt;  // "http:", "data:", "file:"
    if (reference.startsWith(QLatin1String("//"))) return std::nullopt;
    // Decoding happens only after the scheme and host tests, so those tests see the raw text.
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(reference.toUtf8()));
    // A rooted reference ignores `folder` and is read from the package root.
    if (decoded.startsWith(QLatin1Char('/'))) return Normalised(decoded);
    return Normalised(folder + decoded);
}

// Only the local name is matched and the namespace is ignored; the first attribute with that name
// wins.
QString AttributeNamed(const QXmlStreamReader& xml, QStringView localName) {
    for (const QXmlStreamAttribute& attribute : xml.attributes()) {
        if (attribute.name() == localName) return attribute.value().toString();
    }
    return {};
}

const Entry* FindResolved(const PackageReader& reader, const QString& folder, const QString& href) {
    if (href.isEmpty()) return nullptr;
    const std::optional<QString> path = ResolveHref(folder, href);
    return path ? reader.Find(*path) : nullptr;
}

// Every status other than Ok, encrypted and too large included, becomes nullopt, so callers cannot
// tell the causes apart.
std::optional<QByteArray> ReadPart(PackageReader& reader, const Entry& entry, qsizetype cap) {
    QByteArray bytes;
    if (reader.Read(entry, cap, bytes) != ReadStatus::Ok) return std::nullopt;
    return bytes;
}

namespace {

// Each call reads at most kReadBlock bytes at the current position and moves the position past
// them. It also counts them in `delivered`, which Read uses to bound the ratio. A read of zero
// bytes tells libarchive the input has ended. The same block is handed over each time, so its
// bytes last only until the next call.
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
    // SEEK_END is measured from the size given to the constructor, not from the descriptor.
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source.position : source.size;
    // A seek that would pass INT64_MAX or fall below zero is fatal; from position 100, SEEK_CUR
    // -200 is refused.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return ARCHIVE_FATAL;
    source.position = base + offset;
    return source.position;
}

// Skipping only moves the position, and the skipped bytes are not counted as delivered. The step
// is clamped to what is left: with size 1000, position 900 and a request of 500, the step is 100.
// A position at or past the end gives 0.
la_int64_t SkipAhead(struct archive*, void* data, la_int64_t request) {
    Source& source = *static_cast<Source*>(data);
    if (request <= 0) return 0;
    const int64_t step = std::min<int64_t>(request, std::max<int64_t>(0, source.size - source.position));
    source.position += step;
    return step;
}

}  // namespace

bool PackageReader::List() {
    ArchiveHandle archive = Open();
    if (!archive) return false;
    struct archive_entry* header = nullptr;
    // `index` counts every header, directories and links included, so it matches the header walk
    // that Read repeats.
    for (int index = 0;; ++index) {
        const int status = archive_read_next_header(archive.get(), &header);
        if (status == ARCHIVE_EOF) return true;
        // Warnings pass; only failed or fatal statuses and the header count cap end the listing.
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

// The exact pass comes first, so names that differ only in case resolve to the exact one.
// Otherwise the first case-insensitive match in archive order is returned. The pointer points into
// entries_.
const Entry* PackageReader::Find(const QString& name) const {
    for (const Entry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    for (const Entry& entry : entries_) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0) return &entry;
    }
    return nullptr;
}

ReadStatus PackageReader::Read(const Entry& wanted, qsizetype cap, QByteArray& out) {
    out.clear();
    if (wanted.encrypted) return ReadStatus::Encrypted;
    if (wanted.size > cap) return ReadStatus::TooLarge;
    // An entry of unstated size is budgeted at the full cap.
    const qsizetype expected = wanted.size >= 0 ? static_cast<qsizetype>(wanted.size) : cap;
    if (!AdmitMemory(limits_, static_cast<uint64_t>(expected) + kArchiveStateBytes)) return ReadStatus::TooLarge;
    // The archive is reopened and walked from its first header on every read, so entries can be
    // read in any order.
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
    // The name is checked again so that a second walk that yields a different header order is
    // refused.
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
        // One block is added as slack. For example, with 64 KiB delivered so far, the bound is
        // 98304 × 1000 plus 1 MiB, about 99.3 MB.
        const uint64_t compressed = source_.delivered - deliveredBefore + kReadBlock;
        if (out.size() + got > expected ||
            static_cast<uint64_t>(out.size() + got) > compressed * kMaxRatio + kRatioSlack ||
            !Spend(static_cast<uint64_t>(got))) {
            out.clear();
            return ReadStatus::TooLarge;
        }
        out.append(chunk, static_cast<qsizetype>(got));
    }
}

ArchiveHandle PackageReader::Open() {
    // Each open starts reading from the beginning. `delivered` is not reset, because Read only
    // uses its difference.
    source_.position = 0;
    ArchiveHandle archive(archive_read_new());
    if (!archive) return {};
    struct archive* a = archive.get();
    // Only the format the first bytes named; no outer compression filters, never a program.
    archive_read_support_filter_none(a);
    switch (kind_) {
    // The seekable zip reader reads the central directory at the end through SeekTo.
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

std::optional<QString> PackageReader::NameOf(struct archive_entry* header) {
    QString name;
    if (const char* utf8 = archive_entry_pathname_utf8(header)) {
        name = QString::fromUtf8(utf8);
    } else if (const char* raw = archive_entry_pathname(header)) {
        name = QString::fromLocal8Bit(raw);
    } else {
        return std::nullopt;
    }
    // Any run of leading "/" and "./" is stripped: "/./a" gives "a", and "./" alone gives nothing,
    // which is refused.
    while (name.startsWith(QLatin1String("./")) || name.startsWith(QLatin1Char('/')))
        name.remove(0, name.startsWith(QLatin1Char('/')) ? 1 : 2);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

void PackageReader::NoteError(struct archive* archive) {
    // Once set, the flag stays for the reader's lifetime, so later failures also report
    // OutOfMemory.
    if (archive_errno(archive) == ENOMEM) metFence_ = true;
}

ReadStatus PackageReader::Failure(struct archive* archive) {
    NoteError(archive);
    return metFence_ ? ReadStatus::OutOfMemory : ReadStatus::Broken;
}

bool PackageReader::Spend(uint64_t bytes) {
    // The check compares against the room left rather than adding, so spent_ cannot overflow and
    // never exceeds kMaxTotalBytes. With 255 MiB spent, a 2 MiB chunk is refused and spent_ stays
    // unchanged.
    if (bytes > kMaxTotalBytes - spent_) return false;
    spent_ += bytes;
    return true;
}
