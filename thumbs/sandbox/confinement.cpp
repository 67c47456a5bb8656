// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The sandbox of each kind of confined program; see confinement.h.
#include "thumbs/sandbox/confinement.h"

#include "thumbs/sandbox/landlock_rules.h"
#include "thumbs/worker_protocol.h"

#include <climits>
#include <initializer_list>
#include <iterator>
#include <linux/landlock.h>
#include <unistd.h>

namespace wp = worker_protocol;

namespace {

// bubblewrap reads the block list from the descriptor the keeper hands on to it as 5 (--pass-fd).
constexpr const char* kBubblewrapFilterFd = "5";

// The worker inside bubblewrap, whatever its real path, and the folder that holds it (with its
// decoder modules beside it).
constexpr const char* kSandboxedWorker = "/run/pictolith/pictolith-thumb-worker";
constexpr const char* kSandboxedFolder = "/run/pictolith";
// The C library asks here whether it may use huge pages (see the worker's environment).
constexpr const char* kHugePageSettings = "/sys/kernel/mm/transparent_hugepage";
// The worker writes nowhere (Landlock refuses it every folder): its scratch folders stay tiny.
constexpr uint64_t kWorkerScratchBytes = uint64_t{1} << 20;
// A worker is one process (two more for bubblewrap); a decoder made to fork is stopped early.
constexpr unsigned kWorkerProcesses = 8;

// A thumbnailer's /tmp and /dev/shm under bubblewrap each hold at most this much, out of its
// kThumbnailerMemoryBytes.
constexpr uint64_t kThumbnailerScratchBytes = uint64_t{32} << 20;
// Thumbnailers are scripts and small programs; a set past this many processes is a fork bomb.
constexpr unsigned kThumbnailerProcesses = 32;

// What every sandbox sees of the system, read-only: programs, libraries and their data, fonts
// and their configuration. Of /etc only what these need: the user database and the rest of the
// machine's settings stay out of sight. The top folders that are links on merged systems are
// made again as the same links.
constexpr const char* kSystemView[] = {"/usr",
                                       "/bin",
                                       "/sbin",
                                       "/lib",
                                       "/lib32",
                                       "/lib64",
                                       "/libx32",
                                       "/etc/fonts",
                                       "/etc/ld.so.cache",
                                       "/etc/alternatives",
                                       "/var/cache/fontconfig"};
// The devices programs expect, as bubblewrap's own /dev has them (the keeper's root, which
// bubblewrap does not build, binds them one by one).
constexpr const char* kDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};

// The whole view of a sandbox the keeper roots itself (without bubblewrap), `more` added.
std::vector<std::string> KeeperView(std::initializer_list<std::string> more) {
    std::vector<std::string> view(std::begin(kSystemView), std::end(kSystemView));
    view.insert(view.end(), std::begin(kDevices), std::end(kDevices));
    view.insert(view.end(), more);
    return view;
}

// Only the system folders are visible in bubblewrap; a program elsewhere is bound in.
bool InSystemFolders(const std::string& program) {
    for (const char* prefix : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/"}) {
        if (program.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

void AddEnvironment(std::vector<std::string>& args, const std::vector<std::string>& env) {
    for (const std::string& entry : env) {
        const size_t equals = entry.find('=');
        args.insert(args.end(), {"--setenv", entry.substr(0, equals), entry.substr(equals + 1)});
    }
}

}  // namespace

std::vector<std::string> BubblewrapSystemArguments(const std::string& bwrap, uint64_t scratchBytes) {
    // A user namespace of its own, explicitly, so that none can be made inside it; without
    // capabilities, so that root's sandbox holds as an ordinary user's does.
    std::vector<std::string> args = {
        bwrap, "--unshare-all",     "--unshare-user", "--disable-userns", "--cap-drop",
        "ALL", "--die-with-parent", "--new-session",  "--seccomp",        kBubblewrapFilterFd};
    for (const char* path : kSystemView) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path, target, sizeof target - 1);
        if (length > 0) {
            args.insert(args.end(), {"--symlink", std::string(target, static_cast<size_t>(length)), path});
        } else {
            args.insert(args.end(), {"--ro-bind-try", path, path});
        }
    }
    // /dev read-only (it is a tmpfs of no bounded size), its shared memory folder and /tmp small
    // ones of their own: what is written there is memory no process's resident size shows.
    const std::string scratch = std::to_string(scratchBytes);
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--remount-ro", "/dev", "--size", scratch, "--tmpfs",
                             "/dev/shm", "--size", scratch, "--tmpfs", "/tmp"});
    return args;
}

std::vector<std::string> WorkerBubblewrapArguments(const std::string& bwrap, const std::string& worker,
                                                   const std::vector<std::string>& env) {
    std::vector<std::string> args = BubblewrapSystemArguments(bwrap, kWorkerScratchBytes);
    args.insert(args.end(), {"--ro-bind", worker, kSandboxedWorker, "--chdir", "/", "--clearenv"});
    // The decoder modules beside the worker, which it loads when a file first needs one.
    const std::string modules = std::string("/") + wp::kModuleFolder;
    args.insert(args.end(),
                {"--ro-bind-try", worker.substr(0, worker.rfind('/')) + modules, kSandboxedFolder + modules});
    args.insert(args.end(), {"--ro-bind-try", kHugePageSettings, kHugePageSettings});
    AddEnvironment(args, env);
    args.push_back(kSandboxedWorker);
    return args;
}

ChildLimits WorkerSandboxLimits(bool bubblewrap, const std::string& worker, int socket, int memoryFile) {
    ChildLimits limits;
    limits.inheritFd = socket;
    limits.memoryFile = memoryFile;
    // Pictures stored inside other files are copied into the memory file.
    limits.fileSize = wp::kMaxMemoryFile;
    // What an idle or ordinary worker holds; the layer raises it while it has granted more.
    limits.memoryBytes = WorkerResidentLimit(0);
    limits.processes = kWorkerProcesses;
    limits.syscallBlockList = true;
    limits.bubblewrap = bubblewrap;
    // Without bubblewrap the keeper gives the worker namespaces of its own where it can, and a
    // root that shows what bubblewrap would.
    limits.isolate = !bubblewrap;
    if (!bubblewrap) {
        limits.view =
            KeeperView({worker, worker.substr(0, worker.rfind('/') + 1) + wp::kModuleFolder, kHugePageSettings});
    }
    return limits;
}

std::vector<std::string> ThumbnailerBubblewrapArguments(const std::string& seenInput, const std::string& outFolder,
                                                        const std::vector<std::string>& command,
                                                        const std::vector<std::string>& env) {
    std::vector<std::string> args = BubblewrapSystemArguments(FindBubblewrap(), kThumbnailerScratchBytes);
    args.insert(args.end(), {"--ro-bind-fd", "3", seenInput, "--bind", outFolder, kThumbnailerOutputFolder});
    if (!InSystemFolders(command[0])) args.insert(args.end(), {"--ro-bind", command[0], command[0]});
    args.insert(args.end(), {"--chdir", kThumbnailerOutputFolder, "--clearenv"});
    AddEnvironment(args, env);
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

Descriptor ThumbnailerLandlockRuleset(const std::string& folder, int inputFd, const std::string& program) {
    return Descriptor(MakeLandlockRuleset({{folder, LandlockEverything()},
                                           {"/proc/self/fd/" + std::to_string(inputFd), LANDLOCK_ACCESS_FS_READ_FILE},
                                           {program, LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_EXECUTE}}));
}

ChildLimits ThumbnailerSandboxLimits(bool bubblewrap, const std::string& program, const std::string& folderPath,
                                     int input, int folder, int ruleset, rlim_t cpuSeconds) {
    ChildLimits limits;
    limits.fileSize = kThumbnailerOutputLimit;
    limits.cpuSeconds = cpuSeconds;
    limits.inheritFd = input;
    limits.scratchFolder = folder;
    limits.memoryBytes = kThumbnailerMemoryBytes - (bubblewrap ? 2 * kThumbnailerScratchBytes : 0);
    limits.processes = kThumbnailerProcesses;
    limits.syscallBlockList = true;
    limits.bubblewrap = bubblewrap;
    limits.landlockRuleset = ruleset;
    // Without bubblewrap the keeper adds namespaces (no network, no view of other processes)
    // where it can, and a root that shows the system and the thumbnailer's own folder.
    limits.isolate = !bubblewrap;
    if (!bubblewrap) {
        limits.view = KeeperView({program});
        limits.writableView = folderPath;
    }
    return limits;
}
