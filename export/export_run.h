// The export run shared by the progress dialog and the command-line exporter: output path, size
// text, the destination folder opened once, one file's export into a new file put in place only
// when complete, and the run over a list.
// No widgets here: the caller supplies settings, progress and cancel through callbacks.
#pragma once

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

// The output path of `source`: `folder`, one "/" unless it already ends with one, and the
// source's name (after its last "/") with the extension from its last "." replaced by `type`.
// photo.jpeg -> photo.png, archive.tar.gz -> archive.tar.png, README -> README.png,
// .profile -> .png. Paths are bytes; nothing is resolved.
std::string BuildOutputPath(const std::string& folder, const std::string& source, const std::string& type);

// The size text read as a 32-bit integer: leading blanks, an optional sign, then decimal digits
// or, after "$", "x", "X", "0x" or "0X", hexadecimal digits, up to the end, without overflow.
// Anything else gives kDefaultExportSize. Not clamped: the thumbnail maker clamps to 52..256.
int ParseSizeText(const std::string& text);

// Percentage after the file at 0-based `index` of `count` is done: (index + 1) * 100 / count
// rounded to the nearest integer, halves to the even neighbour (8 files: 12, 25, 38, ... 100).
int ExportPercent(size_t index, size_t count);

// True when `path` names an existing directory (links followed).
bool IsExistingDirectory(const std::string& path);

// The output types the window and the command line offer, in the order they are shown.
inline constexpr const char* kOutputTypes[] = {".jpg", ".jpeg", ".bmp", ".gif", ".png"};

// Settings of one file, read anew for every file.
struct TExportSettings {
    std::string SizeText = "128";   // parsed with ParseSizeText
    std::string Type = ".jpg";      // one of kOutputTypes
    std::string Folder;             // destination folder
};

// The destination folder, opened once as a descriptor. Every output of a run is created, put in
// place and checked through it, so a folder replaced (by a link to another, say) while the run
// goes on changes nothing: the outputs keep going to the folder opened here. Links on the way
// to the folder are followed once, when it is opened.
class TDestinationFolder {
public:
    // Opens `folder` (the empty text is "/", as in BuildOutputPath); on failure Descriptor() is
    // -1 and Error() says why.
    explicit TDestinationFolder(const std::string& folder);
    ~TDestinationFolder();
    TDestinationFolder(const TDestinationFolder&) = delete;
    TDestinationFolder& operator=(const TDestinationFolder&) = delete;

    const std::string& Folder() const { return folder_; }   // the text it was opened by
    int Descriptor() const { return fd_; }
    const std::string& Error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
    int fd_ = -1;
};

// The listed source files by identity (device and inode, through links and of the link itself)
// and by exact path, so that no output ever replaces one of them.
class TListedSources {
public:
    TListedSources() = default;
    // Keeps a copy of `paths`.
    explicit TListedSources(const std::vector<std::string>& paths);
    // Refers to `paths`, which must outlive it and stay unchanged: a run over a long list keeps
    // a few integers an entry here instead of a second copy of every path.
    static TListedSources Referring(const std::vector<std::string>& paths);
    // True when `outputPath` is a listed path or the entry `name` in `folder` (the output's
    // name in its destination, not followed if a link) is one of the sources.
    bool Contains(const TDestinationFolder& folder, const std::string& name, const std::string& outputPath) const;
    // The same with the output's folder given by an open descriptor (-1: by path alone).
    bool Contains(int folderDescriptor, const std::string& name, const std::string& outputPath) const;
    // The size of path `index` as the listing found it (links followed): its bytes when it was a
    // regular file, else 0.
    int64_t FileBytes(size_t index) const { return index < bytes_.size() ? bytes_[index] : 0; }

private:
    struct Identity {
        uint64_t Device;
        uint64_t Inode;
        bool operator<(const Identity& other) const {
            return Device != other.Device ? Device < other.Device : Inode < other.Inode;
        }
    };
    void Index();

    std::shared_ptr<const std::vector<std::string>> owned_;   // the copy, when one was made
    const std::vector<std::string>* paths_ = nullptr;          // owned_ or the caller's
    std::vector<uint32_t> sorted_;                              // indices into *paths_, by path
    std::vector<Identity> identities_;                          // sorted
    std::vector<int64_t> bytes_;                                // by path index
};

// What a file's picture is: its own thumbnail, or its type's icon on a plain square.
enum class TPictureKind { Unknown, Thumbnail, Icon };

// What became of one file.
struct TFileExportResult {
    bool Written = false;
    bool Skipped = false;     // its output was up to date, so it was not made again
    std::string OutputPath;   // empty when the failure came before the path was built
    std::string Reason;       // why it failed; empty when written or skipped
    TPictureKind Picture = TPictureKind::Unknown;   // once the picture is made
    int64_t Milliseconds = 0;                       // the file's time in a run, skipped ones too
};

// The output folder of an entry below the destination: `folder`, then `subfolder` (names
// joined by "/", "" for the destination itself). "" and "/" both stand for the root.
std::string JoinFolder(const std::string& folder, const std::string& subfolder);


// Exports one file into `destination`. An output naming a listed source, and a type the save
// table has no writer for ("unknown type"), are refused before any picture is made. Then a fresh
// TImageView, ThumbnailToImage at the parsed size, and SaveToDescriptor with the type's table row
// into a new unnamed file in the destination, linked in under the output name only when the save
// returned normally with the abort flag clear; otherwise Reason gives the save's failure ("disk
// full", "write error: <system message>", or the writer's own text). Where the file system
// cannot make unnamed files, a hidden temporary file created exclusively in the destination
// takes its place and is removed on failure. A failed save thus leaves nothing behind, a killed
// one no more than that hidden file where unnamed files are impossible, and an existing output
// stays as it was; a link at the output name is replaced, never followed. The output path is
// built from destination.Folder(); settings.Folder is not read. Never throws for a failure of
// the file. Safe to call from several threads at once for different output paths.
TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed, const TDestinationFolder& destination);
// The same with the output in `subfolder` of the destination (see JoinFolder). Missing folders
// on the way are made as outputs are, once the picture is made: each relative to the descriptor
// of the one above, 0777 narrowed by the umask, and each opened without following a link, so a
// link planted in the destination's tree fails the file instead of redirecting its output.
TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed, const TDestinationFolder& destination,
                             const std::string& subfolder);
// The same with settings.Folder opened for this file alone.
TFileExportResult ExportFile(const std::string& source, const TExportSettings& settings,
                             const TListedSources& listed);

// How a run ended.
struct TExportRunResult {
    bool Cancelled = false;   // a cancel was seen at the top of a file
    bool ErrorFlag = false;   // some file failed
    size_t Written = 0;
    size_t Failed = 0;
    size_t Skipped = 0;       // up to date; counted as done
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
// finished.
TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks);
// The same with the options of a run over a large collection. Nothing is kept per entry beyond
// a few integers, so the run's memory beside `paths` stays small for lists of any length.
TExportRunResult RunExportListParallel(const std::vector<std::string>& paths, const TExportSettings& settings,
                                       unsigned jobs, const TExportCallbacks& callbacks,
                                       const TExportRunOptions& options);

// The message shown after a run: kMessageErrors or kMessageDone; empty after a cancel.
std::string FinalMessage(const TExportRunResult& result);
