// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TImageIO: the I/O object with the save dispatch, and TImageView, the invisible image
// component that owns the buffer the I/O object saves.
#pragma once

#include "imageio/bitmap.h"
#include "imageio/params.h"
#include "imageio/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TImageIO;
class TImageView;

using TIOProgressHandler = void (TImageIO::*)(void* sender, int percent);

// Handed by every per-format save to its writer.
struct TIOProgressRecord {
    TImageIO* Handler = nullptr;  // object whose DoProgress reports progress; none = no reports
    void* Sender = nullptr;
    int Counter = 0;
    double Scale = 0.0;
    uint8_t* AbortFlag = nullptr;  // writers stop when the byte it points to is non-zero
    // Why a writer set the flag itself, when the stream did not fail (a missing encoder, say).
    const char* StopReason = nullptr;

    // Calls the handler with the percentage, when one is assigned.
    void Report(int percent) const;
    bool Aborted() const { return AbortFlag != nullptr && *AbortFlag != 0; }
    void SetAborted() const {
        if (AbortFlag != nullptr) *AbortFlag = 1;
    }
    void Stop(const char* reason) {
        StopReason = reason;
        SetAborted();
    }
    // WriteOrFlag with this record's abort flag.
    bool Write(TIOStream& stream, const void* data, size_t count) const;
};

// Writes the buffer to the stream. The JPEG and PNG entries include their format's own
// preparation (markers, opacity mask); the BMP entry reads BmpWriteAlpha itself.
using TIOWriteProc = void (*)(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// How a per-format save orders its steps around the writer. The formats differ in when the buffer
// is checked (before the file exists, so that no file is made, or after, leaving it empty), in
// the pixel-format preparation, and in how far the end-of-work report reaches.
enum class TIOSaveFrame { Jpeg, Png, Gif, Bmp, Generic };

struct TIOFrameSteps {
    bool BufferBeforeCreate;  // no buffer: no file (else an empty file)
    bool ConvertTo24;         // a buffer neither io24RGB nor io1g becomes io24RGB first
    bool NameBeforeWrite;     // FileName and FileType are also set before the writer runs
    bool FinishCoversCreate;  // DoFinishWork also after a failed creation (else only around
                              // the writing step, before the file is closed)
    bool NameWithoutBuffer;   // FileName and FileType are set even when there was no buffer
};

constexpr TIOFrameSteps FrameSteps(TIOSaveFrame frame) {
    switch (frame) {
    case TIOSaveFrame::Jpeg: return {true, true, false, true, false};
    case TIOSaveFrame::Png: return {true, false, false, true, false};
    case TIOSaveFrame::Gif: return {false, false, false, true, false};
    case TIOSaveFrame::Bmp: return {false, false, false, false, true};
    case TIOSaveFrame::Generic: break;
    }
    return {true, true, true, true, false};
}

// One row of the table of file formats: the extensions that pick it, its writer (none: refused
// like an unknown extension), the FileType stored after a save and the frame of its save.
struct TIOFileFormatInfo {
    int FileType = 0;
    std::string FullName;
    std::string Extensions;  // upper case, no dot, separated by ";"
    TIOWriteProc WriteFunction = nullptr;
    TIOSaveFrame Frame = TIOSaveFrame::Generic;
};
// The table the save dispatch walks, first matching row first: the built-in rows, then the
// registered formats in registration order. Formats the program never writes have rows without
// a writer, so they are refused without reaching a registered format.
std::vector<TIOFileFormatInfo>& FileFormats();
void RegisterFileFormat(TIOFileFormatInfo info);
// The first row listing `extension` (lower case, dot included); null when none does.
const TIOFileFormatInfo* FindSaveFormat(const std::string& extension);
// The built-in row saved with `frame` (not Generic).
TIOFileFormatInfo& BuiltInFormat(TIOSaveFrame frame);

// The writers of the built-in rows, as values: what tests save and put back.
struct TIOWriterTable {
    TIOWriteProc Jpeg;
    TIOWriteProc Png;
    TIOWriteProc Gif;
    TIOWriteProc Bmp;
};
// The writer cells of the built-in rows themselves, so that a test can put a recording writer in
// a row (and restore it) without a second table.
struct TIOWriterSlots {
    TIOWriteProc& Jpeg;
    TIOWriteProc& Png;
    TIOWriteProc& Gif;
    TIOWriteProc& Bmp;
    TIOWriterSlots& operator=(const TIOWriterTable& values);
    operator TIOWriterTable() const { return {Jpeg, Png, Gif, Bmp}; }
};
TIOWriterSlots Writers();

// `text` with A to Z lowered and every other byte as it is (names are bytes, not text in a locale).
std::string LowerAscii(std::string text);

// The lower-cased extension of a file name, dot included: the text from the last "." after
// the last "/"; empty when there is none. Only A to Z are lowered.
std::string ExtractLowerExtension(const std::string& name);

// File type codes stored in FileType after a save.
inline constexpr int kFileTypeJpeg = 3;
inline constexpr int kFileTypeGif = 2;
inline constexpr int kFileTypePng = 8;
inline constexpr int kFileTypeBmp = 5;

// Why the abort flag of the last save is set.
enum class TIOFailureKind { None, DiskFull, WriteError, UnknownType, NoPicture, WriterStopped };
struct TIOSaveFailure {
    TIOFailureKind Kind = TIOFailureKind::None;
    std::string Detail;  // the system's message for a write error, the writer's own text
    // "disk full", "write error: <message>", "unknown type", ...
    std::string Text() const;
};
// The failure a stream error stands for: ENOSPC and EDQUOT are a full disk, anything else a
// write error with the system's message.
TIOSaveFailure StreamFailure(int error);

class TImageIO {
public:
    TImageIO();
    virtual ~TImageIO();
    TImageIO(const TImageIO&) = delete;
    TImageIO& operator=(const TImageIO&) = delete;

    TIOParamsVals Params;
    uint8_t AbortRequested = 0;
    std::function<void(void* sender, int percent)> OnProgress;
    std::function<void(void* sender)> OnFinishWork;

    // Writes the buffer to `name`, the format chosen by the extension.
    virtual void SaveToFile(const std::string& name);
    // Writes the buffer into `fd`, an empty file open for writing, the format chosen by the
    // extension of `nameForType`, which also names the file in messages and Params.FileName.
    // `fd` stays open and remains the caller's: a duplicate of it is written and closed, so a
    // failed close sets the abort flag as in SaveToFile. Nothing to write (no name, an unknown
    // type) also sets the flag.
    void SaveToDescriptor(int fd, const std::string& nameForType);
    void SaveJpegFile(const std::string& name);
    void SavePngFile(const std::string& name);
    void SaveGifFile(const std::string& name);
    void SaveBmpFile(const std::string& name);
    void SaveToStreamBMP(TIOStream& stream);

    // The platform bitmap the program draws into.
    TBitmap* GetBitmap();
    TIOBitmap* IEBitmap() { return buffer_; }
    bool OwnsBuffer() const { return ownsBuffer_; }
    TImageView* AttachedView() const { return attachedView_; }
    void AttachView(TImageView* view);
    bool MakeConsistentBitmap(const std::vector<TIOPixelFormatId>& allowed);

    virtual void DoProgress(void* sender, int percent);
    virtual void DoFinishWork();

    // Why AbortRequested is set after the last save; Kind None while it is clear.
    const TIOSaveFailure& SaveFailure() const { return failure_; }

    // Writes into `fd` as SaveToDescriptor does, with the format given as its table row; `name`
    // only names the file in messages and Params.FileName.
    void SaveToDescriptor(int fd, const std::string& name, const TIOFileFormatInfo& format);

private:
    // The dispatch of SaveToFile by the extension of `name`.
    void SaveByExtension(const std::string& name);
    // The stream a save writes: `name` created, or a duplicate of the descriptor given to
    // SaveToDescriptor.
    TIOWideFileStream OpenSaveStream(const std::string& name);
    // The one frame of every per-format save, its steps ordered by the row's frame.
    void SaveInFrame(const std::string& name, const TIOFileFormatInfo& format);
    void CreateAndWrite(const std::string& name, const TIOFileFormatInfo& format, const TIOFrameSteps& steps);
    // The writing step: buffer check (when not done before), progress record, writer. False when
    // there was no buffer to write.
    bool WriteStep(TIOStream& stream, const std::string& name, const TIOFileFormatInfo& format,
                   const TIOFrameSteps& steps);
    void Refuse(TIOFailureKind kind);
    template <class Body>
    void WithFinishWork(Body&& body);

    TIOBitmap* buffer_ = nullptr;
    std::unique_ptr<TIOBitmap> ownBuffer_;
    bool ownsBuffer_ = true;
    TBitmap* directBitmap_ = nullptr;
    TImageView* attachedView_ = nullptr;
    int saveDescriptor_ = -1;  // set only while SaveToDescriptor runs
    TIOSaveFailure failure_;
};

// The invisible image component: a 24-bit platform bitmap of 0 x 0 bound to its buffer, and the
// I/O object made at construction.
class TImageView {
public:
    TImageView();
    ~TImageView();
    TImageView(const TImageView&) = delete;
    TImageView& operator=(const TImageView&) = delete;

    // The I/O object, made on first use and attached to this view.
    TImageIO* GetIO();
    TIOBitmap& IEBitmap() { return *buffer_; }
    bool LegacyBitmap = true;
    std::function<void(void* sender, int percent)> OnProgress;
    std::function<void(void* sender)> OnFinishWork;

private:
    std::unique_ptr<TBitmap> bitmap_;
    std::unique_ptr<TIOBitmap> buffer_;
    std::unique_ptr<TImageIO> io_;
};
