// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TIOBitmap: storage in memory, in a temporary file or in a wrapped platform bitmap, and the
// pixel format conversions the save path needs.
#include "imageio/bitmap.h"

#include "imageio/errors.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Bits per pixel and samples per pixel of one format; kFormats holds one entry per
// TIOPixelFormatId value, in enum order, so the enum value is the index.
struct FormatInfo {
    int bits;
    int samples;
};

// Indexed by TIOPixelFormatId.
constexpr FormatInfo kFormats[] = {
    {0, 0},   // ioNone
    {1, 1},   // io1g
    {8, 1},   // io8p
    {8, 1},   // io8g
    {16, 1},  // io16g
    {24, 3},  // io24RGB
    {32, 1},  // io32f
    {32, 4},  // ioCMYK
    {48, 3},  // ioRGB48
    {24, 3},  // ioCIELab
    {32, 4},  // io32RGB
};

// True when every entry i is (i, i, i). FormatOfPlatformBitmap uses this to read an 8-bit platform
// bitmap with such a table as io8g rather than io8p. An empty table also passes.
bool IsGreyRamp(const std::vector<TIOColorBGR>& table) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].B != i || table[i].G != i || table[i].R != i) return false;
    return true;
}

// The platform bitmap cannot hold these; the refusal names the format.
const char* PlatformRefusal(TIOPixelFormatId format) {
    // A non-null result means the platform bitmap refuses the format. PlatformBitmap throws the
    // text as an EIOError, while AllocatePlatform only returns false; every format not listed here
    // gets nullptr and is allowed.
    switch (format) {
    case io32f:
        return "io32f pixel format not allowed when Location=ioTBitmap Please set TImageView.LegacyBitmap=false.";
    case ioCMYK:
        return "ioCMYK pixel format not allowed when Location=ioTBitmap. Please set TImageView.LegacyBitmap=false.";
    case ioRGB48:
        return "ioRGB48 pixel format not allowed when Location=ioTBitmap Please set TImageView.LegacyBitmap=false.";
    case ioCIELab:
        return "ioCIELab pixel format not allowed when Location=ioTBitmap Please set TImageView.LegacyBitmap=false.";
    default: return nullptr;
    }
}

// Colour of pixel x of a row in one of the formats the save path converts from.
TIOColorBGR ReadPixel(const uint8_t* row, int x, TIOPixelFormatId format, const std::vector<TIOColorBGR>& palette) {
    // Only io1g, io8g, io8p, io24RGB and io32RGB are read; any other source format throws. That
    // makes ConvertStoredPixels and OneBitCopy throw for formats such as io16g or ioCMYK.
    switch (format) {
    // Bits are taken most significant first. For x = 10 this reads byte 1, shifts it right by 7 -
    // 2 = 5 and keeps the low bit.
    case io1g: return (row[x / 8] >> (7 - x % 8)) & 1 ? RGBColor(255, 255, 255) : RGBColor(0, 0, 0);
    case io8g: return TIOColorBGR{row[x], row[x], row[x]};
    // An index past the end of the palette gives a value-initialised colour instead of reading out
    // of range.
    case io8p: return row[x] < palette.size() ? palette[row[x]] : TIOColorBGR{};
    case io24RGB: return TIOColorBGR{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
    // Bytes are stored in B, G, R order; the fourth byte of each pixel is skipped.
    case io32RGB: return TIOColorBGR{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    default: throw EIOError("unsupported pixel format conversion");
    }
}

// The same formats as ReadPixel except io8p, so converting into io8p, or into any format outside
// these four, throws.
void WritePixel(uint8_t* row, int x, TIOPixelFormatId format, TIOColorBGR c) {
    switch (format) {
    case io1g:
        // The colour is thresholded at luminance 128. The bit is cleared explicitly as well as
        // set, so the result does not depend on what the byte held before. For x = 10 the mask is
        // 0x80 >> 2 = 0x20 on byte 1.
        if (Luminance(c) >= 128)
            row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        else
            row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        break;
    case io8g: row[x] = Luminance(c); break;
    case io24RGB:
        row[x * 3] = c.B;
        row[x * 3 + 1] = c.G;
        row[x * 3 + 2] = c.R;
        break;
    case io32RGB:
        row[x * 4] = c.B;
        row[x * 4 + 1] = c.G;
        row[x * 4 + 2] = c.R;
        // The fourth byte of each written pixel is set to 255.
        row[x * 4 + 3] = 255;
        break;
    default: throw EIOError("unsupported pixel format conversion");
    }
}

// Depth the platform bitmap is given for a format. io16g maps to 8 bits, which is why
// PlatformBitmap and AllocatePlatform record it as io8g. Formats not listed, ioNone and the
// refused ones included, get 24.
int DepthOf(TIOPixelFormatId format) {
    switch (format) {
    case io1g: return 1;
    case io8p:
    case io8g:
    case io16g: return 8;
    case io32RGB: return 32;
    default: return 24;
    }
}

}  // namespace

// Values past io32RGB return 0 instead of reading beyond kFormats; a value of 11, for example,
// gives 0.
int PixelFormatBitCount(TIOPixelFormatId format) { return format <= io32RGB ? kFormats[format].bits : 0; }

int PixelFormatChannelCount(TIOPixelFormatId format) { return format <= io32RGB ? kFormats[format].samples : 0; }

// Page count times page size from sysconf. If either query fails or gives a non-positive value,
// the result is 0.
uint64_t TotalPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// Physical memory divided by 1.3. For 8 GiB this is about 6.15 GiB; when memory cannot be
// measured, a fixed 32 MiB is used instead.
uint64_t TempFileThreshold() {
    const uint64_t physical = TotalPhysicalMemory();
    if (physical == 0) return 32ull << 20;
    return static_cast<uint64_t>(static_cast<double>(physical) / 1.3);
}

// Pixels of a large image in an unlinked temporary file mapped into memory.
class TIOBitmap::TempFileStore {
public:
    // Creates the file in TMPDIR, or in /tmp when TMPDIR is unset or empty. Any failure gives
    // nullptr, which Allocate turns into false.
    static std::unique_ptr<TempFileStore> Create(uint64_t bytes) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/pictolith-XXXXXX";
        const int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        // The name is removed at once, so the file exists only through the open descriptor and,
        // later, the mapping.
        unlink(pattern.c_str());
        // ftruncate gives the file its full size; the new bytes read as zero.
        if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            close(fd);
            return nullptr;
        }
        void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The descriptor can be closed once the map exists, because the shared mapping keeps the
        // file alive until munmap.
        close(fd);
        if (map == MAP_FAILED) return nullptr;
        return std::unique_ptr<TempFileStore>(new TempFileStore(static_cast<uint8_t*>(map), bytes));
    }
    // Unmaps the whole length that was mapped, which also frees the unlinked file.
    ~TempFileStore() { munmap(data_, bytes_); }
    uint8_t* Data() const { return data_; }

private:
    TempFileStore(uint8_t* data, uint64_t bytes) : data_(data), bytes_(bytes) {}
    uint8_t* data_;
    uint64_t bytes_;
};

TIOBitmap::TIOBitmap() = default;
TIOBitmap::~TIOBitmap() = default;

int TIOBitmap::Width() {
    // The wrapped bitmap may have changed size, depth or table since the last call, so this getter
    // and the ones after it re-sync before answering.
    if (location_ == ioTBitmap) SyncFromPlatformBitmap();
    return width_;
}

int TIOBitmap::Height() {
    if (location_ == ioTBitmap) SyncFromPlatformBitmap();
    return height_;
}

TIOPixelFormatId TIOBitmap::PixelFormat() {
    if (location_ == ioTBitmap) SyncFromPlatformBitmap();
    return pixelFormat_;
}

int TIOBitmap::BitCount() {
    if (location_ == ioTBitmap) SyncFromPlatformBitmap();
    return bitCount_;
}

int TIOBitmap::ChannelCount() {
    if (location_ == ioTBitmap) SyncFromPlatformBitmap();
    return channelCount_;
}

int TIOBitmap::RowLength() {
    if (location_ == ioTBitmap) SyncFromPlatformBitmap();
    return rowLength_;
}

// Moving to ioTBitmap keeps the pixels by copying them into a platform bitmap. Any other target
// drops the storage and the geometry, so the caller must Allocate again. Allocate still chooses
// between memory and a temporary file by size.
void TIOBitmap::SetLocation(TIOLocationKind location) {
    if (location == location_) return;
    if (location == ioTBitmap) {
        PlatformBitmap();
        return;
    }
    ReleaseStorage();
    SetGeometry(0, 0, ioNone);
    location_ = location;
}

// Memory and temp-file rows are stored bottom-up. With height 4 and rowLength 12, row 0 starts at
// byte 36 and row 3 at byte 0. Platform rows come from the rowTable_ cache. Callers must keep row
// within 0 to height - 1.
uint8_t* TIOBitmap::ScanLine(int row) {
    switch (location_) {
    case ioTBitmap: return rowTable_[static_cast<size_t>(row)];
    case ioMemory: return memory_.get() + static_cast<size_t>(rowLength_) * static_cast<size_t>(height_ - 1 - row);
    case ioTempFile:
        return tempFile_->Data() + static_cast<size_t>(rowLength_) * static_cast<size_t>(height_ - 1 - row);
    }
    // Reached only for a location value outside the three kinds.
    return nullptr;
}

// Derives the bit count, channel count and padded row length from the format. For example, width
// 10 at io24RGB is 240 bits, which rounds up to 8 words, or 32 bytes; width 10 at io1g gives 4
// bytes.
void TIOBitmap::SetGeometry(int width, int height, TIOPixelFormatId format) {
    width_ = width;
    height_ = height;
    pixelFormat_ = format;
    bitCount_ = PixelFormatBitCount(format);
    channelCount_ = PixelFormatChannelCount(format);
    rowLength_ = ::RowLength(width, bitCount_);
}

// The platform pointer is cleared only when this object owns the bitmap, so a bitmap bound with
// BindPlatformBitmap stays pointed at. The alpha channel is left alone.
void TIOBitmap::ReleaseStorage() {
    memory_.reset();
    tempFile_.reset();
    if (ownedPlatformBitmap_) {
        ownedPlatformBitmap_.reset();
        platformBitmap_ = nullptr;
    }
    rowTable_.clear();
}

// Caches the address of every platform row. ScanLine trusts this cache, so the table must be
// rebuilt after any resize, depth change or reassignment of the platform bitmap.
void TIOBitmap::BuildRowTable() {
    rowTable_.clear();
    if (location_ != ioTBitmap || platformBitmap_ == nullptr) return;
    const int rows = platformBitmap_->Height();
    rowTable_.resize(static_cast<size_t>(rows));
    for (int y = 0; y < rows; ++y) rowTable_[static_cast<size_t>(y)] = platformBitmap_->ScanLine(y);
}

// An 8-bit bitmap is io8g for an alpha buffer or a grey-ramp table and io8p otherwise; any depth
// other than 1, 8 or 32 reads as io24RGB. Requires platformBitmap_ to be non-null.
TIOPixelFormatId TIOBitmap::FormatOfPlatformBitmap() const {
    switch (platformBitmap_->BitsPerPixel()) {
    case 1: return io1g;
    case 8: return isAlphaBuffer_ || IsGreyRamp(platformBitmap_->ColorTable()) ? io8g : io8p;
    case 32: return io32RGB;
    default: return io24RGB;
    }
}

// When the size or format changed, the geometry and row table are rebuilt. When only row 0's
// address moved, just the table is rebuilt. The palette is re-read on every call for io8p.
void TIOBitmap::SyncFromPlatformBitmap() {
    if (location_ != ioTBitmap || platformBitmap_ == nullptr) return;
    const TIOPixelFormatId format = FormatOfPlatformBitmap();
    const int width = platformBitmap_->Width();
    const int height = platformBitmap_->Height();
    if (width != width_ || height != height_ || format != pixelFormat_) {
        SetGeometry(width, height, format);
        // The alpha channel is reallocated so it keeps the picture's size; its old bytes are not
        // carried over.
        if (alpha_ && (alpha_->width_ != width || alpha_->height_ != height)) alpha_->Allocate(width, height, io8g);
        BuildRowTable();
    } else if (height_ > 0 && (rowTable_.empty() || rowTable_[0] != platformBitmap_->ScanLine(0))) {
        // Same geometry, new pixel memory (an assignment of an equal-sized picture).
        BuildRowTable();
    }
    if (pixelFormat_ == io8p) palette_ = platformBitmap_->ColorTable();
}

// freePrevious drops this object's own storage and the alpha channel. A null bitmap returns right
// after that. The bitmap is not owned, so it must outlive its use through this wrapper.
void TIOBitmap::BindPlatformBitmap(TBitmap* bitmap, bool freePrevious) {
    if (freePrevious) {
        ReleaseStorage();
        alpha_.reset();
    }
    if (bitmap == nullptr) return;
    // The same bitmap with unchanged geometry needs no work.
    if (bitmap == platformBitmap_ && location_ == ioTBitmap && bitmap->Width() == width_ &&
        bitmap->Height() == height_ && FormatOfPlatformBitmap() == pixelFormat_)
        return;
    // A different bitmap replaces every storage this object held.
    if (bitmap != platformBitmap_) {
        memory_.reset();
        tempFile_.reset();
        ownedPlatformBitmap_.reset();
    }
    platformBitmap_ = bitmap;
    TIOPixelFormatId format = pixelFormat_;
    switch (bitmap->BitsPerPixel()) {
    case 1: format = io1g; break;
    case 24: format = io24RGB; break;
    case 32: format = io32RGB; break;
    default: break;  // the next sync settles it
    }
    SetGeometry(bitmap->Width(), bitmap->Height(), format);
    location_ = ioTBitmap;
    BuildRowTable();
}

// Throws EIOError for a refused format before any storage changes. An ioNone buffer becomes an
// empty owned bitmap.
TBitmap& TIOBitmap::PlatformBitmap() {
    if (location_ == ioTBitmap && platformBitmap_ != nullptr) return *platformBitmap_;
    auto bitmap = std::make_unique<TBitmap>();
    if (pixelFormat_ != ioNone) {
        if (PlatformRefusal(pixelFormat_) != nullptr) throw EIOError(PlatformRefusal(pixelFormat_));
        bitmap->SetBitsPerPixel(DepthOf(pixelFormat_));
        bitmap->SetSize(width_, height_);
        if (pixelFormat_ == io8p) bitmap->ColorTable() = palette_;
        // Copies the smaller of the two row lengths, so each memcpy stays inside both rows.
        const size_t bytes = static_cast<size_t>(std::min(rowLength_, bitmap->RowStride()));
        // ScanLine still reads the old storage here, because location_ only switches after
        // ReleaseStorage below.
        for (int y = 0; y < height_; ++y) std::memcpy(bitmap->ScanLine(y), ScanLine(y), bytes);
    }
    const TIOPixelFormatId format = pixelFormat_ == io16g ? io8g : pixelFormat_;
    const int width = width_, height = height_;
    ReleaseStorage();
    ownedPlatformBitmap_ = std::move(bitmap);
    platformBitmap_ = ownedPlatformBitmap_.get();
    location_ = ioTBitmap;
    SetGeometry(width, height, format);
    BuildRowTable();
    return *platformBitmap_;
}

// Estimates the bytes from the platform depth and refuses a request larger than physical memory.
// For example, 100000 × 100000 at 24 bits is 30 GB, so it fails on a 16 GB machine. No limit
// applies when memory is unknown.
bool TIOBitmap::AllocatePlatform(int width, int height, TIOPixelFormatId format) {
    if (const char* refusal = PlatformRefusal(format)) {
        try {
            throw EIOError(refusal);
        } catch (const EIOError&) {
            return false;  // callers only see the refusal as false
        }
    }
    const uint64_t bytes = static_cast<uint64_t>(::RowLength(width, DepthOf(format))) * static_cast<uint64_t>(height);
    const uint64_t physical = TotalPhysicalMemory();
    if (physical != 0 && physical < bytes) return false;
    if (platformBitmap_ == nullptr) {
        ownedPlatformBitmap_ = std::make_unique<TBitmap>();
        platformBitmap_ = ownedPlatformBitmap_.get();
    }
    // An exception from resizing is reported only as false.
    try {
        platformBitmap_->SetBitsPerPixel(DepthOf(format));
        platformBitmap_->SetSize(width, height);
    } catch (const std::exception&) {
        return false;
    }
    if (format == io16g) format = io8g;
    if (format == io8p) platformBitmap_->ColorTable().assign(256, TIOColorBGR{});
    if (format == io8g) {
        auto& table = platformBitmap_->ColorTable();
        table.resize(256);
        // The grey ramp lets the next sync's IsGreyRamp read the bitmap back as io8g rather than
        // io8p.
        for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = TIOColorBGR{uint8_t(i), uint8_t(i), uint8_t(i)};
    }
    SetGeometry(width, height, format);
    BuildRowTable();
    return true;
}

// If storage already exists with the same size and format, this returns at once with the contents
// kept. The getters also sync a platform bitmap first.
bool TIOBitmap::Allocate(int width, int height, TIOPixelFormatId format) {
    const bool haveStorage = location_ == ioTBitmap ? platformBitmap_ != nullptr : (memory_ || tempFile_);
    if (haveStorage && width == Width() && height == Height() && format == PixelFormat()) return true;

    // Neither branch touches alpha_.
    if (location_ == ioTBitmap) {
        // An owned platform bitmap is reused; a bound one stays bound and is resized.
        memory_.reset();
        tempFile_.reset();
    } else {
        ReleaseStorage();
    }
    // The geometry is reset first, so every failing path leaves 0 × 0.
    SetGeometry(0, 0, ioNone);
    if (width < 1 || height < 1 || format == ioNone) return false;
    palette_.clear();
    if (format == io8p) palette_.assign(256, TIOColorBGR{});

    bool ok = false;
    if (location_ == ioTBitmap) {
        ok = AllocatePlatform(width, height, format);
    } else {
        const uint64_t bytes =
            static_cast<uint64_t>(::RowLength(width, PixelFormatBitCount(format))) * static_cast<uint64_t>(height);
        // With an 8 GiB threshold of about 6.15 GiB, 40000 × 40000 at io24RGB (about 4.47 GiB)
        // goes to memory, while 50000 × 50000 (about 6.98 GiB) goes to a temporary file.
        if (bytes < TempFileThreshold()) {
            location_ = ioMemory;
            // Cleared, so the padding at the end of each row never carries old memory into a file.
            memory_.reset(new (std::nothrow) uint8_t[bytes]());
            ok = memory_ != nullptr;
        } else {
            location_ = ioTempFile;
            tempFile_ = TempFileStore::Create(bytes);
            ok = tempFile_ != nullptr;
        }
        // The geometry is set only after the storage exists.
        if (ok) SetGeometry(width, height, format);
    }
    if (!ok) {
        SetGeometry(0, 0, ioNone);
        palette_.clear();
        return false;
    }
    return true;
}

// Copying itself is a no-op. An empty source empties this buffer but keeps any platform binding.
// Otherwise a failed Allocate throws std::bad_alloc before any row is copied.
void TIOBitmap::AssignFrom(TIOBitmap& source) {
    if (&source == this) return;
    const int width = source.Width(), height = source.Height();
    const TIOPixelFormatId format = source.PixelFormat();
    if (format == ioNone || width == 0 || height == 0) {
        if (location_ == ioTBitmap && platformBitmap_ != nullptr) {
            platformBitmap_->SetSize(0, 0);
            SyncFromPlatformBitmap();
        } else {
            ReleaseStorage();
            SetGeometry(0, 0, ioNone);
        }
    } else {
        if (!Allocate(width, height, format)) throw std::bad_alloc();
        const size_t bytes = static_cast<size_t>(source.RowLength());
        for (int y = 0; y < height; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), bytes);
    }
    // For io8p, the palette is also pushed into the platform table, because a sync re-reads it
    // from there.
    palette_ = source.palette_;
    if (location_ == ioTBitmap && pixelFormat_ == io8p) platformBitmap_->ColorTable() = palette_;
    if (source.HasAlphaChannel()) {
        // The alpha channel is copied recursively, together with its full flag; a source without
        // alpha drops this buffer's alpha.
        AlphaChannel().AssignFrom(*source.alpha_);
        alpha_->full_ = source.alpha_->full_;
    } else {
        alpha_.reset();
    }
}

void TIOBitmap::AssignFrom(const TBitmap& source) {
    if (location_ == ioTBitmap && platformBitmap_ != nullptr) {
        platformBitmap_->Assign(source);
        SyncFromPlatformBitmap();
        return;
    }
    // The copy gives BindPlatformBitmap the non-const pointer it needs without touching source.
    // Declared first, it outlives the wrapper that points at it.
    TBitmap copy(source);
    TIOBitmap wrapper;
    wrapper.BindPlatformBitmap(&copy, false);
    AssignFrom(wrapper);
}

void TIOBitmap::ConvertPixelFormat(TIOPixelFormatId format) {
    if (format == PixelFormat()) return;
    if (location_ == ioTBitmap)
        ConvertPlatformPixels(format);
    else
        ConvertStoredPixels(format);
}

// The old storage is moved into a local buffer before Allocate, which would otherwise free it, so
// the old rows stay readable during the conversion. They are freed when previous leaves scope; the
// alpha channel is kept.
void TIOBitmap::ConvertStoredPixels(TIOPixelFormatId format) {
    TIOBitmap previous;
    previous.SetLocation(ioMemory);
    previous.memory_ = std::move(memory_);
    previous.tempFile_ = std::move(tempFile_);
    previous.location_ = location_;
    previous.SetGeometry(width_, height_, pixelFormat_);
    previous.palette_ = palette_;
    const int width = width_, height = height_;
    SetGeometry(0, 0, ioNone);
    // A zero-size picture ends empty, with no format.
    if (width == 0 || height == 0) return;
    if (!Allocate(width, height, format)) throw std::bad_alloc();
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = previous.ScanLine(y);
        uint8_t* out = ScanLine(y);
        for (int x = 0; x < width; ++x)
            WritePixel(out, x, format, ReadPixel(in, x, previous.pixelFormat_, previous.palette_));
    }
}

// Accepts only the four formats WritePixel writes, and lets the platform bitmap change its own
// depth. For io8p, the palette goes into its table first so the platform bitmap converts from the
// current colours.
void TIOBitmap::ConvertPlatformPixels(TIOPixelFormatId format) {
    if (format != io1g && format != io8g && format != io24RGB && format != io32RGB)
        throw EIOError("unsupported pixel format conversion");
    TBitmap& bitmap = *platformBitmap_;
    if (bitmap.Width() > 0 && bitmap.Height() > 0) {
        if (pixelFormat_ == io8p) bitmap.ColorTable() = palette_;
        bitmap.SetBitsPerPixel(DepthOf(format));
    } else {
        bitmap.SetBitsPerPixel(DepthOf(format));
    }
    // Rows move when the depth changes, so the geometry and row cache are refreshed.
    SetGeometry(bitmap.Width(), bitmap.Height(), format);
    BuildRowTable();
}

// Created on first use as an opaque, memory-preferred io8g buffer the size of the picture. full_
// is set even when Allocate fails, for example for a 0 × 0 picture.
TIOBitmap& TIOBitmap::AlphaChannel() {
    if (!alpha_) {
        alpha_ = std::make_unique<TIOBitmap>();
        alpha_->isAlphaBuffer_ = true;
        alpha_->SetLocation(ioMemory);
        if (alpha_->Allocate(Width(), Height(), io8g)) alpha_->Fill(255);
        alpha_->full_ = true;
    }
    return *alpha_;
}

// Creates an opaque channel when there is none. x and y are not checked.
uint8_t TIOBitmap::AlphaAt(int x, int y) { return AlphaChannel().ScanLine(y)[x]; }

void TIOBitmap::Fill(uint8_t value) {
    const int height = Height();
    const size_t bytes = static_cast<size_t>(RowLength());
    // Fills whole rows, padding included.
    for (int y = 0; y < height; ++y) std::memset(ScanLine(y), value, bytes);
    full_ = value == 255;
}

// Checks width × bits / 8 bytes per row, so row padding is ignored. A buffer with no rows counts
// as full.
void TIOBitmap::CheckFull() {
    const int width = Width(), height = Height();
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(BitCount()) / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = ScanLine(y);
        for (size_t i = 0; i < bytes; ++i)
            if (row[i] != 255) {
                full_ = false;
                return;
            }
    }
    full_ = true;
}

// The order matters: the copy is made first, then its alpha is dropped, then it is converted, so
// the source keeps its format and alpha.
std::unique_ptr<TIOBitmap> ConvertedCopy(TIOBitmap& source, TIOPixelFormatId format) {
    auto copy = std::make_unique<TIOBitmap>();
    copy->SetLocation(ioMemory);
    copy->AssignFrom(source);
    copy->RemoveAlphaChannel();
    copy->ConvertPixelFormat(format);
    return copy;
}

// The palette is copied up front, because ReadPixel takes a vector and resolves io8p indices
// through it.
std::unique_ptr<TIOBitmap> OneBitCopy(TIOBitmap& source) {
    const TIOPixelFormatId format = source.PixelFormat();
    const int width = source.Width();
    const int height = source.Height();
    const std::vector<TIOColorBGR> palette(source.Palette(), source.Palette() + source.PaletteCount());

    // The first colours in row order, until a third shows.
    TIOColorBGR colours[2];
    int count = 0;
    // Stops once count reaches 3. For A, A, B, A, C, count goes 1, 2, then 3 at C, and the scan
    // ends. A single-colour picture leaves count at 1.
    for (int y = 0; y < height && count <= 2; ++y) {
        const uint8_t* row = source.ScanLine(y);
        for (int x = 0; x < width && count <= 2; ++x) {
            const TIOColorBGR c = ReadPixel(row, x, format, palette);
            // Repeats of a colour already seen are skipped.
            if ((count >= 1 && c == colours[0]) || (count >= 2 && c == colours[1])) continue;
            if (count < 2) colours[count] = c;
            ++count;
        }
    }
    if (count != 2) return ConvertedCopy(source, io1g);

    // On a luminance tie, colours[1] becomes white, so the colour met first is black. For black
    // and red, red is brighter and its pixels become 1.
    const TIOColorBGR white = RoundedLuminance(colours[1]) < RoundedLuminance(colours[0]) ? colours[0] : colours[1];
    auto bits = std::make_unique<TIOBitmap>();
    bits->SetLocation(ioMemory);
    if (!bits->Allocate(width, height, io1g)) throw std::bad_alloc();
    // New rows are cleared: only the white bits are set.
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source.ScanLine(y);
        uint8_t* out = bits->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (ReadPixel(in, x, format, palette) == white) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return bits;
}

// An io8p picture is judged by all of its palette entries, whether or not they are used. Formats
// other than io24RGB, io32RGB and ioRGB48 return true without reading any pixels.
bool IsGreyPicture(TIOBitmap& picture) {
    const TIOPixelFormatId format = picture.PixelFormat();
    if (format == io8p) {
        for (int i = 0; i < picture.PaletteCount(); ++i) {
            const TIOColorBGR c = picture.PaletteColor(i);
            if (c.B != c.G || c.G != c.R) return false;
        }
        return true;
    }
    if (format != io24RGB && format != io32RGB && format != ioRGB48) return true;

    const int width = picture.Width();
    const int height = picture.Height();
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = picture.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (format == ioRGB48) {
                // Three 16-bit samples: equal samples have equal byte pairs.
                if (p[0] != p[2] || p[1] != p[3] || p[2] != p[4] || p[3] != p[5]) return false;
                p += 6;
            } else {
                // The fourth byte of io32RGB pixels is skipped.
                if (p[0] != p[1] || p[1] != p[2]) return false;
                p += format == io32RGB ? 4 : 3;
            }
        }
    }
    return true;
}
