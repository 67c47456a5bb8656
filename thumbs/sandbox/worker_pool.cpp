// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Worker start-up (program lookup, the sandbox decision, limits) and the pool that lends workers.
#include "thumbs/sandbox/worker_pool.h"

#include "thumbs/sandbox/confinement.h"

#include "thumbs/sandbox/sanitizer_build.h"
#include "thumbs/worker_protocol.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace wp = worker_protocol;

namespace {

constexpr const char* kWorkerName = "pictolith-thumb-worker";

// At most this many workers run at once; more parallel callers wait for one to come free. Each
// holds about 20 MB idle and may use a base allowance of 32 MB without asking the run's budget;
// more workers than this gain nothing on the machines we run.
constexpr size_t kMaxWorkers = 8;
// How long idle workers get to exit on their own when the pool is shut down.
constexpr int kRetireGraceMs = 2000;

// What a contributor debugging the sandboxes (PICTOLITH_WORKER_STDERR) is told about them, in
// the words ConfinedDecoderSandbox() uses, once a worker is up.
constexpr const char* kBubblewrapLine = "pictolith: decoding workers confined by bubblewrap\n";
constexpr const char* kLandlockLine =
    "pictolith: decoding workers confined by landlock (the fallback sandbox: Landlock, system-call filter, limits)\n";
constexpr const char* kLimitsOnlyLine =
    "pictolith: decoding workers confined by limits (the fallback sandbox without Landlock: system-call filter, "
    "limits)\n";

std::string FindWorkerProgram() {
    return FindOwnProgram(kWorkerName, "PICTOLITH_THUMB_WORKER",
                          {
#ifdef PICTOLITH_WORKER_BUILD_PATH
                              PICTOLITH_WORKER_BUILD_PATH,
#endif
#ifdef PICTOLITH_WORKER_INSTALL_PATH
                              PICTOLITH_WORKER_INSTALL_PATH,
#endif
                          });
}

std::vector<std::string> WorkerEnvironment() {
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=/tmp", "TMPDIR=/tmp", "LANG=C.UTF-8",
                                    "PATH=/usr/bin:/bin",
                                    // A progressive JPEG keeps every coefficient of the picture in
                                    // one large zeroed block, mapped afresh for each file: in huge
                                    // pages that costs a few hundred page faults instead of thousands.
                                    "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"};
    for (const char* name : {"PICTOLITH_WORKER_STDERR", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    if (kAddressSanitizer) {
        // The worker's own leaks at exit are not the program's; its errors still abort it.
        const char* value = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (value ? std::string(value) + ":" : "") + "detect_leaks=0");
    }
    return env;
}

std::vector<std::string> WorkerArguments(bool landlock) {
    std::vector<std::string> args;
    if (landlock) args.push_back("--landlock");
    return args;
}

// True while an idle worker's socket is quiet: anything readable (data or end of stream)
// means it died or talks out of turn.
bool LooksHealthy(const WorkerProcess& worker) {
    pollfd check{worker.Socket(), POLLIN, 0};
    return poll(&check, 1, 0) == 0;
}

}  // namespace

WorkerProcess::~WorkerProcess() {
    CloseSocket();
    sandbox_.reset();  // kills the whole sandbox and reaps it
}

bool WorkerProcess::WaitReady(int timeoutMs) {
    if (ready_) return true;
    wp::Ready ready{};
    if (!ReceiveBefore(Socket(), &ready, sizeof ready, SteadyMilliseconds() + timeoutMs)) return false;
    if (ready.magic != wp::kReadyMagic || (ready.version & ~wp::kReadyLandlock) != wp::kVersion) return false;
    landlocked_ = (ready.version & wp::kReadyLandlock) != 0;
    ready_ = true;
    return true;
}

void WorkerProcess::Retire(int64_t deadlineMs) {
    CloseSocket();
    if (sandbox_ && !sandbox_->WaitUntil(deadlineMs)) sandbox_->Stop();
}

WorkerPool& WorkerPool::Instance() {
    // Never destroyed: workers see their sockets and keepers their control pipes close when the
    // process ends, and exit.
    static WorkerPool* pool = new WorkerPool;
    return *pool;
}

std::unique_ptr<WorkerProcess> WorkerPool::Spawn() const {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return nullptr;
    // Pictures stored inside other files (covers, previews) are decoded from this memory file,
    // the worker's only one: it may make none itself, and the keeper counts this one's pages,
    // which no resident size shows, as the worker's memory. Its writes count against the
    // file-size limit; none is larger than one file's memory grant.
    const Descriptor memoryFile(memfd_create("pictolith-embedded", MFD_CLOEXEC));
    if (memoryFile.Get() < 0) {
        close(sockets[0]);
        close(sockets[1]);
        return nullptr;
    }
    const ChildLimits limits =
        WorkerSandboxLimits(plan_.sandbox == WorkerSandbox::Bubblewrap, plan_.worker, sockets[1], memoryFile.Get());
    std::unique_ptr<::Sandbox> sandbox = StartSandbox(plan_.argv, plan_.env, limits);
    close(sockets[1]);
    if (!sandbox) {
        close(sockets[0]);
        return nullptr;
    }
    return std::make_unique<WorkerProcess>(std::move(sandbox), sockets[0]);
}

std::unique_ptr<WorkerProcess> WorkerPool::Ready(std::unique_ptr<WorkerProcess> worker) {
    if (!worker || !worker->WaitReady(kWorkerStartTimeoutMs)) return nullptr;
    landlocked_ = worker->Landlocked();
    if (!started_.exchange(true) && std::getenv("PICTOLITH_WORKER_STDERR") != nullptr) {
        // Only the first worker to come up tells: which sandbox confines them is decided once,
        // and whether the kernel has Landlock is the worker's to find out.
        std::fputs(plan_.sandbox == WorkerSandbox::Bubblewrap ? kBubblewrapLine
                   : landlocked_                               ? kLandlockLine
                                                               : kLimitsOnlyLine,
                   stderr);
    }
    return worker;
}

WorkerPool::LaunchPlan WorkerPool::MakePlan(bool tryBubblewrap) const {
    LaunchPlan plan;
    const std::string workerPath = FindWorkerProgram();
    if (workerPath.empty() || !SandboxKeeperFound()) {
        std::fprintf(stderr, "pictolith: %s not found; thumbnails fall back to icons\n",
                     workerPath.empty() ? kWorkerName : "pictolith-sandbox");
        return plan;
    }
    plan.worker = workerPath;
    const std::vector<std::string> env = WorkerEnvironment();
    const char* forced = std::getenv("PICTOLITH_WORKER_SANDBOX");
    const bool skipBubblewrap = !tryBubblewrap || (forced && std::strcmp(forced, "landlock") == 0);
    const std::string bwrap = skipBubblewrap ? std::string() : FindBubblewrap();
    if (!bwrap.empty()) {
        plan.sandbox = WorkerSandbox::Bubblewrap;
        plan.argv = WorkerBubblewrapArguments(bwrap, workerPath, env);
        for (const std::string& arg : WorkerArguments(false)) plan.argv.push_back(arg);
        return plan;
    }
    plan.sandbox = WorkerSandbox::Landlock;  // LimitsOnly when the worker reports it could not
    plan.argv = {workerPath};
    for (const std::string& arg : WorkerArguments(true)) plan.argv.push_back(arg);
    plan.env = env;
    return plan;
}

void WorkerPool::DecidePlan(size_t count) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return planState_ != PlanState::Deciding; });
        if (planState_ == PlanState::Decided) return;
        planState_ = PlanState::Deciding;
    }
    std::vector<std::unique_ptr<WorkerProcess>> first;
    plan_ = MakePlan(true);
    if (plan_.sandbox == WorkerSandbox::Bubblewrap) {
        // The first real workers are the test that bubblewrap works here; they start together
        // (as many as callers are expected) and are kept for the pool.
        std::vector<std::unique_ptr<WorkerProcess>> spawned;
        for (size_t i = 0; i < std::min(count, kMaxWorkers); ++i) spawned.push_back(Spawn());
        for (std::unique_ptr<WorkerProcess>& worker : spawned) {
            if (auto ready = Ready(std::move(worker))) first.push_back(std::move(ready));
        }
        if (first.empty()) plan_ = MakePlan(false);
    }
    {
        std::lock_guard lock(mutex_);
        for (std::unique_ptr<WorkerProcess>& worker : first) idle_.push_back(std::move(worker));
        planState_ = PlanState::Decided;
    }
    changed_.notify_all();
}

std::unique_ptr<WorkerProcess> WorkerPool::Acquire() {
    DecidePlan(1);
    std::vector<std::unique_ptr<WorkerProcess>> dead;
    std::unique_ptr<WorkerProcess> worker;
    {
        std::unique_lock lock(mutex_);
        if (plan_.sandbox == WorkerSandbox::Unavailable) return nullptr;
        // A worker on its way from Prestart is waited for rather than started twice.
        changed_.wait(lock, [this] { return !idle_.empty() || (starting_ == 0 && busy_ < kMaxWorkers); });
        while (!idle_.empty() && !worker) {
            std::unique_ptr<WorkerProcess> candidate = std::move(idle_.back());
            idle_.pop_back();
            if (LooksHealthy(*candidate)) {
                worker = std::move(candidate);
            } else {
                dead.push_back(std::move(candidate));
            }
        }
        ++busy_;
    }
    dead.clear();  // kills and reaps outside the lock
    if (worker) return worker;
    if ((worker = Ready(Spawn()))) return worker;
    Release(nullptr);
    return nullptr;
}

void WorkerPool::Release(std::unique_ptr<WorkerProcess> worker) {
    {
        std::lock_guard lock(mutex_);
        --busy_;
        if (worker) idle_.push_back(std::move(worker));
    }
    changed_.notify_all();
}

void WorkerPool::Prestart(size_t count) {
    const size_t wanted = std::min(count, kMaxWorkers);
    DecidePlan(wanted);
    size_t toStart = 0;
    {
        std::lock_guard lock(mutex_);
        if (plan_.sandbox == WorkerSandbox::Unavailable) return;
        const size_t running = idle_.size() + busy_ + starting_;
        toStart = wanted > running ? wanted - running : 0;
        starting_ += toStart;
    }
    std::vector<std::unique_ptr<WorkerProcess>> spawned;
    for (size_t i = 0; i < toStart; ++i) spawned.push_back(Spawn());
    for (std::unique_ptr<WorkerProcess>& worker : spawned) {
        std::unique_ptr<WorkerProcess> ready = Ready(std::move(worker));
        {
            std::lock_guard lock(mutex_);
            --starting_;
            if (ready) idle_.push_back(std::move(ready));
        }
        changed_.notify_all();
    }
}

void WorkerPool::RetireIdle() {
    std::vector<std::unique_ptr<WorkerProcess>> idle;
    {
        std::lock_guard lock(mutex_);
        idle.swap(idle_);
    }
    for (const std::unique_ptr<WorkerProcess>& worker : idle) worker->CloseSocket();
    const int64_t deadline = SteadyMilliseconds() + kRetireGraceMs;
    for (const std::unique_ptr<WorkerProcess>& worker : idle) worker->Retire(deadline);
}

WorkerSandbox WorkerPool::Sandbox() {
    DecidePlan(1);
    if (plan_.sandbox == WorkerSandbox::Bubblewrap || plan_.sandbox == WorkerSandbox::Unavailable) return plan_.sandbox;
    if (!started_) {
        if (std::unique_ptr<WorkerProcess> worker = Acquire()) Release(std::move(worker));
    }
    if (!started_) return WorkerSandbox::Unavailable;
    return landlocked_ ? WorkerSandbox::Landlock : WorkerSandbox::LimitsOnly;
}
