// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The export run: the size text and percentage, one file's export through a new output put in
// place when complete, and the loop of the sequential and parallel runs over a list.
#include "export/export_run.h"

#include "export/output_files.h"
#include "export/run_plan.h"
#include "imageio/image_io.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/file_thumb.h"
#include "thumbs/sandbox/cancel_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int ParseSizeText(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return kDefaultExportSize;  // no digits at all

    // The magnitude may reach 2^31 only for a negative number.
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0 || digit >= base) return kDefaultExportSize;
        value = value * base + digit;
        if (value > limit) return kDefaultExportSize;
    }
    return static_cast<int>(negative ? -value : value);
}

int ExportPercent(size_t index, size_t count) {
    if (count == 0) return 0;
    // Exact integers: a half is a half, and it goes to the even neighbour.
    const uint64_t scaled = (static_cast<uint64_t>(index) + 1) * 100;
    uint64_t quotient = scaled / count;
    const uint64_t twiceRemainder = 2 * (scaled % count);
    if (twiceRemainder > count || (twiceRemainder == count && quotient % 2 == 1)) ++quotient;
    return static_cast<int>(quotient);
}

namespace {

int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// 0 when `source` can be read now; otherwise why not (an errno value).
int UnreadableBecause(const std::string& source) {
    struct stat info {};
    if (stat(source.c_str(), &info) != 0) return errno;
    if (faccessat(AT_FDCWD, source.c_str(), R_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

}  // namespace

TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings, const TListedSources& listed,
                             const TExportPlace& place) {
    if (!place.Destination) {
        const TDestinationFolder destination(settings.Folder);
        return ExportFile(source, settings, listed, {&destination, place.Subfolder});
    }
    const TDestinationFolder& destination = *place.Destination;
    const std::string& subfolder = place.Subfolder;
    TFileExportResult result;
    try {
        const std::string name = OutputName(source, settings.Type);
        result.OutputPath = BuildOutputPath(JoinFolder(destination.Folder(), subfolder), source, settings.Type);
        // A file that cannot be read when its turn comes (gone since it was listed, a dangling
        // link, no permission) fails: its type's icon would pass for a picture of it.
        if (const int error = UnreadableBecause(source); error != 0) {
            result.Reason = SystemMessage(error);
            return result;
        }

        // The output's own folder: the destination, or a folder below it. One that is not there
        // yet holds no source, so the path alone is compared; it is made once there is a picture.
        TOwnedDescriptor ownFolder;
        int folder = destination.Descriptor();
        if (!subfolder.empty() && folder >= 0) {
            std::string reached;
            ownFolder.Reset(OpenSubfolder(folder, subfolder, false, reached));
            folder = ownFolder.Get();
        }
        // Cheap refusals come before the picture, which may cost a decode.
        if (listed.Contains(folder, name, result.OutputPath)) {
            result.Reason = "the output " + result.OutputPath + " would replace a listed file";
            return result;
        }
        const TIOFileFormatInfo* format = FindSaveFormat(ExtractLowerExtension(settings.Type));
        if (format == nullptr || format->WriteFunction == nullptr) {
            result.Reason = TIOSaveFailure{TIOFailureKind::UnknownType, std::string()}.Text();
            return result;
        }

        // The component, its buffer and I/O object die with this frame, also on an exception.
        TImageView view;
        bool ownThumbnail = false;
        ThumbnailToImage(source, ParseSizeText(settings.SizeText), view, ownThumbnail);
        // Work the caller abandoned (the window's Cancel) came back as the icon picture; it is
        // not the file's picture and is not written.
        if (CancelRequested()) {
            result.Reason = "cancelled";
            return result;
        }
        result.Picture = ownThumbnail ? TPictureKind::Thumbnail : TPictureKind::Icon;
        TImageIO* io = view.GetIO();
        const TBitmap* picture = io->GetBitmap();
        if (picture == nullptr || picture->Width() <= 0 || picture->Height() <= 0) {
            result.Reason = "no picture could be made";
            return result;
        }
        if (destination.Descriptor() < 0) {
            result.Reason = destination.Error();
            return result;
        }
        if (!subfolder.empty() && folder < 0) {
            std::string reached;
            ownFolder.Reset(OpenSubfolder(destination.Descriptor(), subfolder, true, reached));
            folder = ownFolder.Get();
            if (folder < 0) {
                result.Reason =
                    "cannot make the folder " + JoinFolder(destination.Folder(), reached) + ": " + SystemMessage(errno);
                return result;
            }
        }

        result.Reason = SaveAsNewOutput(*io, *format, folder, name, result.OutputPath);
        result.Written = result.Reason.empty();
    } catch (const std::exception& error) {
        result.Reason = error.what();
    } catch (...) {
        result.Reason = "unknown error";
    }
    return result;
}

namespace {

// A finished file in the run's totals; a failed one is also reported to the caller.
void CountFile(TExportRunResult& run, size_t index, const std::string& path, const TFileExportResult& file,
               const TExportCallbacks& callbacks) {
    if (file.Written || file.Skipped) {
        ++(file.Written ? run.Written : run.Skipped);
        return;
    }
    ++run.Failed;
    run.ErrorFlag = true;
    if (callbacks.FileFailed) callbacks.FileFailed(index, path, file);
}

}  // namespace

namespace {

// One file's work: its entry index, and whether its output is up to date.
using TFileJob = std::function<TFileExportResult(size_t index, bool upToDate)>;
// Which entries of one group have up-to-date outputs; unset: none.
using TGroupCheck = std::function<std::vector<bool>(const std::vector<uint32_t>& entries)>;

// The loop of every run. `threadCount` threads, the calling one among them, take the plan's
// groups one at a time and their entries in order: cancel check and FileStarted, the file's
// work, then its count, FileReported and FileFinished. The callbacks are called one at a time
// under a lock; FileFinished's index counts finished files, so with one thread it is the entry's
// own index. Cancelled is asked before every file; files already started are finished.
TExportRunResult RunPlan(const std::vector<std::string>& paths, const TRunPlan& plan, size_t threadCount,
                         const TExportCallbacks& callbacks, const TGroupCheck& upToDate, const TFileJob& job) {
    TExportRunResult run;
    const size_t taken = plan.Entries.size();
    std::mutex lock;  // guards run, finished and every callback
    size_t finished = 0;
    std::atomic<size_t> nextGroup{0};
    std::atomic<bool> stop{false};

    auto work = [&] {
        for (size_t g = nextGroup++; g < plan.GroupEnds.size() && !stop; g = nextGroup++) {
            const uint32_t begin = g == 0 ? 0 : plan.GroupEnds[g - 1];
            const std::vector<uint32_t> entries(plan.Entries.begin() + begin, plan.Entries.begin() + plan.GroupEnds[g]);
            const std::vector<bool> current = upToDate ? upToDate(entries) : std::vector<bool>(entries.size(), false);
            for (size_t k = 0; k < entries.size(); ++k) {
                const size_t i = entries[k];
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (stop || (callbacks.Cancelled && callbacks.Cancelled())) {
                        stop = true;
                        run.Cancelled = true;
                        return;
                    }
                    if (callbacks.FileStarted) callbacks.FileStarted(i, paths[i]);
                }
                const auto start = std::chrono::steady_clock::now();
                TFileExportResult file;
                try {
                    file = job(i, current[k]);
                } catch (const std::exception& error) {
                    file.Reason = error.what();
                }
                file.Milliseconds = MillisecondsSince(start);
                std::lock_guard<std::mutex> guard(lock);
                CountFile(run, i, paths[i], file, callbacks);
                if (callbacks.FileReported) callbacks.FileReported(i, paths[i], file);
                if (callbacks.FileFinished) callbacks.FileFinished(finished, taken, ExportPercent(finished, taken));
                ++finished;
            }
        }
    };

    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t) threads.emplace_back(work);
    work();  // the calling thread is one of the workers
    for (std::thread& thread : threads) thread.join();
    return run;
}

}  // namespace

TExportRunResult RunExportList(const std::vector<std::string>& paths, const TExportCallbacks& callbacks) {
    const TListedSources listed(paths);
    // Every entry is its own group, in list order: the settings are read anew for each file, so
    // outputs are not known before.
    TRunPlan plan;
    plan.Entries.resize(paths.size());
    plan.GroupEnds.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) plan.Entries[i] = plan.GroupEnds[i] = static_cast<uint32_t>(i);
    for (uint32_t& end : plan.GroupEnds) ++end;
    // The settings may name another folder for any file; the one opened is kept while they do not.
    std::unique_ptr<TDestinationFolder> destination;
    const TFileJob job = [&](size_t i, bool) {
        const TExportSettings settings = callbacks.ReadSettings ? callbacks.ReadSettings() : TExportSettings{};
        // A folder that could not be opened is tried again for the next file.
        if (!destination || destination->Folder() != settings.Folder || destination->Descriptor() < 0)
            destination = std::make_unique<TDestinationFolder>(settings.Folder);
        return ExportFile(paths[i], settings, listed, {destination.get(), std::string()});
    };
    return RunPlan(paths, plan, 1, callbacks, TGroupCheck(), job);
}

TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks,
                                       const TExportRunOptions& options) {
    const TListedSources listed = TListedSources::Referring(paths);
    const TDestinationFolder destination(settings.Folder);
    const auto subfolderOf = [&](size_t i) { return options.Subfolder ? options.Subfolder(i) : std::string(); };
    const auto outputOf = [&](size_t i) {
        return BuildOutputPath(JoinFolder(settings.Folder, subfolderOf(i)), paths[i], settings.Type);
    };

    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    // Entries sharing an output path form one group, made in list order by one thread, so the
    // last of them is renamed into place last, exactly as in a sequential run.
    const TRunPlan plan = PlanRun(paths, listed, outputOf, options, jobs);

    if (callbacks.OutputShared) {
        uint32_t begin = 0;
        for (const uint32_t end : plan.GroupEnds) {
            if (end - begin > 1) {
                std::unordered_map<std::string, uint32_t> lastOf;
                for (uint32_t k = begin; k < end; ++k) {
                    const uint32_t i = plan.Entries[k];
                    const auto [slot, added] = lastOf.try_emplace(outputOf(i), i);
                    if (!added) {
                        callbacks.OutputShared(slot->second, i, slot->first);
                        slot->second = i;
                    }
                }
            }
            begin = end;
        }
    }

    TGroupCheck upToDate;
    if (options.Update) {
        upToDate = [&](const std::vector<uint32_t>& entries) {
            std::vector<std::string> outputs;
            for (const uint32_t i : entries) outputs.push_back(outputOf(i));
            return UpToDate(paths, entries, outputs, destination, options.Subfolder, settings.Type);
        };
    }
    const TFileJob job = [&](size_t i, bool current) {
        if (!current) return ExportFile(paths[i], settings, listed, {&destination, subfolderOf(i)});
        TFileExportResult file;
        file.Skipped = true;
        file.OutputPath = outputOf(i);
        return file;
    };

    const size_t threadCount = std::min<size_t>(jobs, plan.GroupEnds.size());
    // The decoding workers start while the threads prepare their first files.
    std::thread starter([threadCount] {
        if (threadCount > 0) StartConfinedDecoders(threadCount);
    });
    const TExportRunResult run = RunPlan(paths, plan, threadCount, callbacks, upToDate, job);
    starter.join();
    return run;
}

std::string FinalMessage(const TExportRunResult& result) {
    if (result.Cancelled) return std::string();
    return result.ErrorFlag ? kMessageErrors : kMessageDone;
}
