// The export run shared by the progress dialog and the command-line exporter: size text, one
// file's export into a new file put in place only when complete, and the run over a list.
// No widgets here: the caller supplies settings, progress and cancel through callbacks.
#pragma once

#include "export/output_files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Texts the window and the command line show.
inline constexpr char kMessageEmptyList[] = "Please select files you want to extract Thumbnail  !";
inline constexpr char kMessageNoFolder[] = "Please select image output folder!";
inline constexpr char kMessageDone[] = "Images has been generated!";
inline constexpr char kMessageErrors[] =
    "Some errors happened because bad file format or file is opend by other application";

// Size used when the size text is not a valid integer.
inline constexpr int kDefaultExportSize = 52;

// The size text read as a 32-bit integer: leading blanks, an optional sign, then decimal digits
// or, after "$", "x", "X", "0x" or "0X", hexadecimal digits, up to the end, without overflow.
// Anything else gives kDefaultExportSize. Not clamped: the thumbnail maker clamps to 52..256.
int ParseSizeText(const std::string& text);

// Percentage after the file at 0-based `index` of `count` is done: (index + 1) * 100 / count
// rounded to the nearest integer, halves to the even neighbour (8 files: 12, 25, 38, ... 100).
int ExportPercent(size_t index, size_t count);

// The output types the window and the command line offer, in the order they are shown.
inline constexpr const char* kOutputTypes[] = {".jpg", ".jpeg", ".bmp", ".gif", ".png"};

// Settings of one file, read anew for every file.
struct TExportSettings {
    std::string SizeText = "128";  // parsed with ParseSizeText
    std::string Type = ".jpg";     // one of kOutputTypes
    std::string Folder;            // destination folder
};

// What a file's picture is: its own thumbnail, or its type's icon on a plain square.
enum class TPictureKind { Unknown, Thumbnail, Icon };

// What became of one file.
struct TFileExportResult {
    bool Written = false;
    bool Skipped = false;                          // its output was up to date, so it was not made again
    std::string OutputPath;                        // empty when the failure came before the path was built
    std::string Reason;                            // why it failed; empty when written or skipped
    TPictureKind Picture = TPictureKind::Unknown;  // once the picture is made
    int64_t Milliseconds = 0;                      // the file's time in a run, skipped ones too
};

// Exports one file. An output naming a listed source, and a type the save table has no writer
// for ("unknown type"), are refused before any picture is made. Then a fresh
// TImageView, ThumbnailToImage at the parsed size, and SaveToDescriptor with the type's table row
// into a new unnamed file in the destination, linked in under the output name only when the save
// returned normally with the abort flag clear; otherwise Reason gives the save's failure ("disk
// full", "write error: <system message>", or the writer's own text). Where the file system
// cannot make unnamed files, a hidden temporary file created exclusively in the destination
// takes its place and is removed on failure. A failed save thus leaves nothing behind, a killed
// one no more than that hidden file where unnamed files are impossible, and an existing output
// stays as it was; a link at the output name is replaced, never followed. Never throws for a
// failure of the file. Safe to call from several threads at once for different output paths.
//
// The output goes in `place.Subfolder` (see JoinFolder; "" for the destination itself) of
// place.Destination, whose Folder() the output path is built from, or of settings.Folder opened
// for this file alone when it is unset. Missing folders on the way are made as outputs are, once the picture is made: each relative to the descriptor
// of the one above, 0777 narrowed by the umask, and each opened without following a link, so a
// link planted in the destination's tree fails the file instead of redirecting its output.
struct TExportPlace {
    const TDestinationFolder* Destination = nullptr;
    std::string Subfolder;
};
TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings, const TListedSources& listed,
                             const TExportPlace& place = {});

// How a run ended.
struct TExportRunResult {
    bool Cancelled = false;  // a cancel was seen at the top of a file
    bool ErrorFlag = false;  // some file failed
    size_t Written = 0;
    size_t Failed = 0;
    size_t Skipped = 0;  // up to date; counted as done
};

// The run's ties to its caller. Every member may be left empty.
struct TExportCallbacks {
    // Asked at the top of every file; true stops the run before that file.
    std::function<bool()> Cancelled;
    // Read at the start of every file's work (the window reads its boxes here).
    std::function<TExportSettings()> ReadSettings;
    // Before the file's work: the window shows the path and lets pending events run.
    std::function<void(size_t index, const std::string& path)> FileStarted;
    // A file failed, with its output path (may be empty) and the reason.
    std::function<void(size_t index, const std::string& path, const TFileExportResult& result)> FileFailed;
    // After every file, written or failed: how many finished before it, of how many the run
    // takes, and the percentage of ExportPercent.
    std::function<void(size_t finished, size_t total, int percent)> FileFinished;
    // RunExportListParallel only. Before any file is made, for every entry (`later`) whose
    // output path an earlier entry taken by the run names too, byte for byte.
    std::function<void(size_t earlier, size_t later, const std::string& outputPath)> OutputShared;
    // Every file the run took, written, failed or skipped, just before FileFinished.
    std::function<void(size_t index, const std::string& path, const TFileExportResult& result)> FileReported;
};

// What a run over a large collection adds to the window's run.
struct TExportRunOptions {
    // The folder below the destination that entry `index`'s output goes into (see JoinFolder);
    // unset: every output directly in the destination.
    std::function<std::string(size_t index)> Subfolder;
    // Skips an entry whose output is a regular file at least as new as its source, and as every
    // other source of the same output, since the last of them must be the one that shows.
    bool Update = false;
    // Takes only shard ShardIndex (1-based) of ShardCount: the entries whose output is shared
    // with no other go by ShardOfPath of their own path; entries sharing an output all go by the
    // last of them, so every output is made by one shard alone and the later entry still wins.
    unsigned ShardIndex = 1;
    unsigned ShardCount = 1;
};

// The run over `paths` in list order, one file at a time on the calling thread: cancel check,
// FileStarted, ReadSettings, ExportFile, FileFailed when it failed, FileReported, FileFinished.
// The folder is opened when a file first names it and kept while the following files name the
// same text. It is the parallel run's loop on one thread, each entry a group of its own.
TExportRunResult RunExportList(const std::vector<std::string>& paths, const TExportCallbacks& callbacks);

// The same run on `jobs` threads (0: one per core) with fixed settings (ReadSettings is not
// called), the folder opened once before the first file. Entries that share an output path (ASCII
// case ignored) are made one after another in list order on one thread, so the later entry wins
// as in RunExportList and the files written are the same bytes. With more than one thread the
// groups are taken largest input first, so no thread is left with one big file at the end; one
// thread keeps list order. Callbacks are called one at a time (under a lock) from the worker
// threads; FileFinished's index counts finished files (0-based, completion order) so its
// percentage rises steadily. Cancelled is asked before every file; files already started are
// finished. `options` are those of a run over a large collection. Nothing is kept per entry
// beyond a few integers, so the run's memory beside `paths` stays small for lists of any length.
TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks,
                                       const TExportRunOptions& options = {});

// The message shown after a run: kMessageErrors or kMessageDone; empty after a cancel.
std::string FinalMessage(const TExportRunResult& result);
