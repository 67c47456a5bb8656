// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Output streams the writers write to: the file stream of the save path and a memory stream.
#pragma once

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

class TIOStream {
public:
    virtual ~TIOStream() = default;
    // Writes `count` bytes at the current position; returns how many were accepted. Fewer than
    // `count` means the stream failed (a full disk, a closed pipe); the writers then set the
    // abort flag.
    virtual size_t Write(const void* data, size_t count) = 0;
    virtual int64_t Position() const = 0;
    // Moves the position; false when the stream cannot seek there.
    virtual bool Seek(int64_t position) = 0;
    virtual int64_t Size() const = 0;
    // The system's error number of the first write that failed; 0 while none failed, or when
    // the stream cannot say.
    virtual int Error() const { return 0; }
};

// A file created (or truncated) for writing. Writes are buffered; a failure is sticky, so every
// later write reports nothing accepted, and Close() reports it too.
class TIOWideFileStream : public TIOStream {
public:
    static constexpr int kCreate = 0xFFFF;
    // Creates or truncates `path`. Throws EIOFileCreateError "Cannot create file "%s". %s".
    TIOWideFileStream(const std::string& path, int mode);
    // Writes into `fd`, an open empty file, from offset 0. The stream owns the descriptor and
    // closes it in Close(), so the close is checked as for a file it created.
    struct TAdopt {};
    TIOWideFileStream(int fd, TAdopt);
    ~TIOWideFileStream() override;
    TIOWideFileStream(const TIOWideFileStream&) = delete;
    TIOWideFileStream& operator=(const TIOWideFileStream&) = delete;

    size_t Write(const void* data, size_t count) override;
    int64_t Position() const override { return position_; }
    bool Seek(int64_t position) override;
    int64_t Size() const override { return size_; }
    // Flushes and closes; false when any write, the flush or the close failed.
    bool Close();
    bool Failed() const { return error_ != 0; }
    int Error() const override { return error_; }

private:
    bool Flush();

    // Keeps the first error (never 0).
    void Fail(int error) {
        if (error_ == 0) error_ = error != 0 ? error : EIO;
    }

    int fd_ = -1;
    int error_ = 0;         // sticky: once set, nothing more is written
    int64_t position_ = 0;  // logical position, buffered bytes included
    int64_t size_ = 0;
    int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    std::vector<uint8_t> buffer_;
};

// Bytes in memory. `failAfter` makes the stream accept only that many bytes in all, to
// exercise the writers' short-write handling.
class TIOMemoryStream : public TIOStream {
public:
    explicit TIOMemoryStream(size_t failAfter = SIZE_MAX) : failAfter_(failAfter) {}
    size_t Write(const void* data, size_t count) override;
    int64_t Position() const override { return static_cast<int64_t>(position_); }
    bool Seek(int64_t position) override;
    int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
    const std::vector<uint8_t>& Data() const { return data_; }
    // A stream that stopped taking bytes stands for a full disk.
    int Error() const override { return written_ >= failAfter_ && refused_ ? ENOSPC : 0; }

private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;
    size_t failAfter_;
    size_t written_ = 0;
    bool refused_ = false;
};

// Writes `count` bytes. A stream that takes fewer, or throws, has failed (a full disk): the
// byte `abortFlag` points to (if any) goes to 1 and the caller's row loop stops at its next
// check. Never throws, so library callbacks may call it. False when the bytes did not all go.
bool WriteOrFlag(TIOStream& stream, const void* data, size_t count, uint8_t* abortFlag) noexcept;

// Absolute form of a path without resolving links ("Cannot create file" names it so).
std::string AbsolutePathText(const std::string& path);
