// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading the entries of an archive (zip, 7-Zip, RAR, tar) through libarchive over the worker's
// descriptor (pread, never a program), in two steps: the names first, then only the entries that
// lead to the picture, each read with caps on its size, its compression ratio and the file's
// total. Shared by the kinds of package: ebooks, office documents and comics.
#pragma once

#include "thumbs/worker/formats/book_sniff.h"
#include "thumbs/worker/worker_limits.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

inline constexpr int kMaxEntries = 10000;
inline constexpr qsizetype kMaxXmlBytes = qsizetype{4} << 20;
inline constexpr qsizetype kMaxMimetypeBytes = 1024;
inline constexpr qsizetype kMaxPictureBytes = qsizetype{64} << 20;
inline constexpr qsizetype kMaxFictionBookBytes = qsizetype{32} << 20;  // an FB2 read as such, or inside a zip
// Decompressed bytes over every read of one file, entries passed over inside a solid block
// included.
inline constexpr uint64_t kMaxTotalBytes = uint64_t{256} << 20;
// An entry stops when it has given more than this many bytes per compressed byte read for it
// (plus the slack): far beyond real pictures and markup, reached only by bombs.
inline constexpr uint64_t kMaxRatio = 1000;
inline constexpr uint64_t kRatioSlack = uint64_t{1} << 20;
// Read in blocks this small, so that the compressed bytes behind an entry are counted closely.
inline constexpr size_t kReadBlock = 32768;
// libarchive's own state beside the bytes of an entry: directory, inflate window, buffers.
inline constexpr uint64_t kArchiveStateBytes = uint64_t{8} << 20;
// 7-Zip and RAR decompressors hold a dictionary that the archive chooses (7-Zip's strongest
// setting takes 64 MB); asked for only when a read met the fence.
inline constexpr uint64_t kDictionaryBytes = uint64_t{160} << 20;

// Entry names compared as people number pages: digit runs by value ("page2" before "page10"),
// letters without regard to case, folders as part of the name.
int NaturalCompare(const QString& a, const QString& b);
bool HasPictureExtension(const QString& name);
// Mac resource forks and hidden files are never pages.
bool IsHidden(const QString& name);
// The folder part of an entry name, with its trailing slash ("" at the root).
QString FolderOf(const QString& path);
// Folds "." and ".." out of a path inside the package; nullopt when it climbs above the root.
std::optional<QString> Normalised(const QString& path);
// A reference from a document in `folder` (an entry-name prefix ending in '/', or empty) to
// another entry: fragment and query dropped, percent escapes decoded, "/" from the package root.
// Links out of the package (a scheme, a host) lead nowhere.
std::optional<QString> ResolveHref(const QString& folder, const QString& href);
// An element's attribute by its local name, or empty.
QString AttributeNamed(const QXmlStreamReader& xml, QStringView localName);

// The descriptor as libarchive's input: positioned reads in small blocks, seeks and skips that
// only move the position, and a count of the bytes handed over.
struct Source {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
    uint64_t delivered = 0;
    std::unique_ptr<char[]> block{new char[kReadBlock]};
};

struct ArchiveFree {
    void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveFree>;

struct Entry {
    QString name;       // normalised: no leading "./" or "/"
    int index = 0;      // position among the archive's headers
    int64_t size = -1;  // as the archive states it, -1 when it does not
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
    bool List();

    // The entry of that name: exactly, else without regard to case.
    const Entry* Find(const QString& name) const;

    // The entry's bytes, at most `cap` of them, within the ratio and the file's total.
    ReadStatus Read(const Entry& wanted, qsizetype cap, QByteArray& out);

private:
    ArchiveHandle Open();

    static std::optional<QString> NameOf(struct archive_entry* header);

    void NoteError(struct archive* archive);

    ReadStatus Failure(struct archive* archive);

    bool Spend(uint64_t bytes);

    Source source_;
    ArchiveKind kind_;
    const WorkerLimits& limits_;
    std::vector<Entry> entries_;
    uint64_t spent_ = 0;
    bool metFence_ = false;
};

// How a search for the package's picture ended when it found no entry to decode.
enum class Search { Found, None, Refuse };

struct Pick {
    Search search = Search::None;
    const Entry* entry = nullptr;
};

inline Pick Found(const Entry* entry) { return entry ? Pick{Search::Found, entry} : Pick{}; }
inline Pick Refusal() { return Pick{Search::Refuse, nullptr}; }

// The entry a reference from a document in `folder` leads to, or null.
const Entry* FindResolved(const PackageReader& reader, const QString& folder, const QString& href);

// Reads an XML part; a part over the cap or broken refuses the file.
std::optional<QByteArray> ReadPart(PackageReader& reader, const Entry& entry, qsizetype cap = kMaxXmlBytes);
