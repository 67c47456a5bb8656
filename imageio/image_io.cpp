// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The save dispatch: the extension picks the per-format save, which creates the file, prepares
// the abort flag and progress record, calls its writer and reports the end of the work.
#include "imageio/image_io.h"

#include "imageio/errors.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

void TIOProgressRecord::Report(int percent) const {
    if (Handler != nullptr) Handler->DoProgress(Sender, percent);
}

bool TIOProgressRecord::Write(TIOStream& stream, const void* data, size_t count) const {
    return WriteOrFlag(stream, data, count, AbortFlag);
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

namespace {

// Whether the ";"-separated list (any case, no dots) holds `wanted` (lower case, no dot).
bool ListsExtension(const std::string& list, const std::string& wanted) {
    const std::string lower = LowerAscii(list);
    size_t start = 0;
    while (start <= lower.size()) {
        const size_t end = std::min(lower.find(';', start), lower.size());
        if (lower.compare(start, end - start, wanted) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

void RegisterFileFormat(TIOFileFormatInfo info) { FileFormats().push_back(std::move(info)); }

const TIOFileFormatInfo* FindSaveFormat(const std::string& extension) {
    // A name without extension, or ending in a bare ".", names no format.
    if (extension.size() < 2 || extension[0] != '.') return nullptr;
    const std::string wanted = extension.substr(1);
    for (const TIOFileFormatInfo& format : FileFormats())
        if (ListsExtension(format.Extensions, wanted)) return &format;
    return nullptr;
}

TIOFileFormatInfo& BuiltInFormat(TIOSaveFrame frame) {
    for (TIOFileFormatInfo& format : FileFormats())
        if (format.Frame == frame) return format;
    throw std::logic_error("no built-in format for this frame");
}

TIOWriterSlots Writers() {
    return {BuiltInFormat(TIOSaveFrame::Jpeg).WriteFunction, BuiltInFormat(TIOSaveFrame::Png).WriteFunction,
            BuiltInFormat(TIOSaveFrame::Gif).WriteFunction, BuiltInFormat(TIOSaveFrame::Bmp).WriteFunction};
}

TIOWriterSlots& TIOWriterSlots::operator=(const TIOWriterTable& values) {
    Jpeg = values.Jpeg;
    Png = values.Png;
    Gif = values.Gif;
    Bmp = values.Bmp;
    return *this;
}

std::string ExtractLowerExtension(const std::string& name) {
    const std::string lower = LowerAscii(name);
    const size_t dot = lower.rfind('.');
    const size_t slash = lower.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lower.substr(dot);
}

std::string TIOSaveFailure::Text() const {
    switch (Kind) {
    case TIOFailureKind::None: return std::string();
    case TIOFailureKind::DiskFull: return "disk full";
    case TIOFailureKind::WriteError: return Detail.empty() ? "write error" : "write error: " + Detail;
    case TIOFailureKind::UnknownType: return "unknown type";
    case TIOFailureKind::NoPicture: return "no picture to write";
    case TIOFailureKind::WriterStopped: return Detail.empty() ? "the writer stopped before the end" : Detail;
    }
    return std::string();
}

TIOSaveFailure StreamFailure(int error) {
    if (error == ENOSPC || error == EDQUOT) return {TIOFailureKind::DiskFull, std::string()};
    return {TIOFailureKind::WriteError, error != 0 ? std::strerror(error) : std::string()};
}

TImageIO::TImageIO() : Params(this), ownBuffer_(std::make_unique<TIOBitmap>()) { buffer_ = ownBuffer_.get(); }

TImageIO::~TImageIO() = default;

void TImageIO::AttachView(TImageView* view) {
    attachedView_ = view;
    ownBuffer_.reset();
    buffer_ = &view->IEBitmap();
    ownsBuffer_ = false;
    OnProgress = view->OnProgress;
    OnFinishWork = view->OnFinishWork;
}

TBitmap* TImageIO::GetBitmap() {
    if (buffer_ != nullptr && buffer_->Location() == ioTBitmap) return &buffer_->PlatformBitmap();
    return directBitmap_;
}

bool TImageIO::MakeConsistentBitmap(const std::vector<TIOPixelFormatId>& allowed) {
    if (buffer_ == nullptr) return false;
    if (directBitmap_ != nullptr) buffer_->BindPlatformBitmap(directBitmap_, false);
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), buffer_->PixelFormat()) == allowed.end())
        return false;
    return true;
}

void TImageIO::DoProgress(void* sender, int percent) {
    if (OnProgress) OnProgress(sender, percent);
}

void TImageIO::DoFinishWork() {
    DoProgress(this, 100);
    if (OnFinishWork) OnFinishWork(this);
}

void TImageIO::SaveToFile(const std::string& name) { SaveByExtension(name); }

void TImageIO::SaveToDescriptor(int fd, const std::string& nameForType) {
    if (fd < 0 || nameForType.empty()) {
        Refuse(TIOFailureKind::UnknownType);
        return;
    }
    const TIOFileFormatInfo* format = FindSaveFormat(ExtractLowerExtension(nameForType));
    if (format == nullptr) {
        Refuse(TIOFailureKind::UnknownType);
        return;
    }
    SaveToDescriptor(fd, nameForType, *format);
}

void TImageIO::SaveToDescriptor(int fd, const std::string& name, const TIOFileFormatInfo& format) {
    if (fd < 0) {
        Refuse(TIOFailureKind::WriteError);
        return;
    }
    struct TForget {
        int& descriptor;
        ~TForget() { descriptor = -1; }
    } forget{saveDescriptor_};
    saveDescriptor_ = fd;
    SaveInFrame(name, format);
}

TIOWideFileStream TImageIO::OpenSaveStream(const std::string& name) {
    if (saveDescriptor_ < 0) return TIOWideFileStream(name, TIOWideFileStream::kCreate);
    // The stream closes what it writes, and that close must be checked before the caller
    // keeps the file; the caller's own descriptor stays open for whatever it does next.
    const int copy = fcntl(saveDescriptor_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        const int error = errno;
        throw EIOFileCreateError("Cannot write file \"" + name + "\". " + std::strerror(error));
    }
    return TIOWideFileStream(copy, TIOWideFileStream::TAdopt{});
}

void TImageIO::SaveByExtension(const std::string& name) {
    if (name.empty()) return;
    const TIOFileFormatInfo* format = FindSaveFormat(ExtractLowerExtension(name));
    if (format == nullptr) {
        Refuse(TIOFailureKind::UnknownType);
        return;
    }
    SaveInFrame(name, *format);
}

void TImageIO::Refuse(TIOFailureKind kind) {
    AbortRequested = 1;
    failure_ = {kind, std::string()};
}

// DoFinishWork runs when the body ends, whether it returns or raises.
template <class Body>
void TImageIO::WithFinishWork(Body&& body) {
    try {
        body();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

// The abort flag is 1 from the start until the file exists and the buffer is prepared, so a save
// that cannot start leaves it set; it is 0 while the writer runs, which sets it again on a short
// write; a failed close sets it too, since it loses data just as a short write does.
void TImageIO::SaveInFrame(const std::string& name, const TIOFileFormatInfo& format) {
    // A row without a writer is refused like an unknown extension: no file, no end-of-work report.
    if (format.WriteFunction == nullptr) {
        Refuse(TIOFailureKind::UnknownType);
        return;
    }
    const TIOFrameSteps steps = FrameSteps(format.Frame);
    AbortRequested = 1;
    failure_ = {};
    if (steps.FinishCoversCreate) {
        WithFinishWork([&] { CreateAndWrite(name, format, steps); });
    } else {
        CreateAndWrite(name, format, steps);
    }
}

void TImageIO::CreateAndWrite(const std::string& name, const TIOFileFormatInfo& format, const TIOFrameSteps& steps) {
    if (steps.BufferBeforeCreate) {
        if (!MakeConsistentBitmap({})) {
            failure_ = {TIOFailureKind::NoPicture, std::string()};
            return;
        }
        const TIOPixelFormatId pixels = buffer_->PixelFormat();
        if (steps.ConvertTo24 && pixels != io24RGB && pixels != io1g) buffer_->ConvertPixelFormat(io24RGB);
    }
    TIOWideFileStream stream = OpenSaveStream(name);
    AbortRequested = 0;
    bool wrote = false;
    if (steps.FinishCoversCreate) {
        wrote = WriteStep(stream, name, format, steps);
    } else {
        // The end of work is reported before the file is closed.
        WithFinishWork([&] { wrote = WriteStep(stream, name, format, steps); });
    }
    if (wrote || steps.NameWithoutBuffer) {
        Params.FileName = name;
        Params.FileType = format.FileType;
    }
    if (!stream.Close()) {
        AbortRequested = 1;
        if (failure_.Kind == TIOFailureKind::None) failure_ = StreamFailure(stream.Error());
    }
}

bool TImageIO::WriteStep(TIOStream& stream, const std::string& name, const TIOFileFormatInfo& format,
                         const TIOFrameSteps& steps) {
    if (format.WriteFunction == nullptr) {
        Refuse(TIOFailureKind::UnknownType);
        return false;
    }
    if (!steps.BufferBeforeCreate && !MakeConsistentBitmap({})) return false;
    TIOProgressRecord progress;
    progress.AbortFlag = &AbortRequested;
    progress.Handler = this;
    progress.Sender = this;
    if (steps.NameBeforeWrite) {
        Params.FileName = name;
        Params.FileType = format.FileType;
    }
    format.WriteFunction(stream, *buffer_, Params, progress);
    if (AbortRequested != 0 && failure_.Kind == TIOFailureKind::None) {
        if (stream.Error() != 0) {
            failure_ = StreamFailure(stream.Error());
        } else {
            failure_ = {TIOFailureKind::WriterStopped, progress.StopReason != nullptr ? progress.StopReason : ""};
        }
    }
    return true;
}

void TImageIO::SaveJpegFile(const std::string& name) { SaveInFrame(name, BuiltInFormat(TIOSaveFrame::Jpeg)); }

void TImageIO::SavePngFile(const std::string& name) { SaveInFrame(name, BuiltInFormat(TIOSaveFrame::Png)); }

void TImageIO::SaveGifFile(const std::string& name) { SaveInFrame(name, BuiltInFormat(TIOSaveFrame::Gif)); }

void TImageIO::SaveBmpFile(const std::string& name) { SaveInFrame(name, BuiltInFormat(TIOSaveFrame::Bmp)); }

// The BMP writing step on a stream the caller owns: the end of work is reported when it ends.
void TImageIO::SaveToStreamBMP(TIOStream& stream) {
    const TIOFileFormatInfo& format = BuiltInFormat(TIOSaveFrame::Bmp);
    AbortRequested = 0;
    failure_ = {};
    WithFinishWork([&] { WriteStep(stream, std::string(), format, FrameSteps(format.Frame)); });
}

TImageView::TImageView() : bitmap_(std::make_unique<TBitmap>()), buffer_(std::make_unique<TIOBitmap>()) {
    bitmap_->SetBitsPerPixel(24);
    bitmap_->SetSize(0, 0);
    buffer_->BindPlatformBitmap(bitmap_.get(), false);
    GetIO();
}

TImageView::~TImageView() = default;

TImageIO* TImageView::GetIO() {
    if (!io_) {
        io_ = std::make_unique<TImageIO>();
        io_->AttachView(this);
    }
    return io_.get();
}
