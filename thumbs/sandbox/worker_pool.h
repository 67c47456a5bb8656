// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The confined decoding workers of this process: how they are sandboxed on this machine (decided
// once), starting them, lending them out one caller at a time, and retiring them. The pool is the
// only owner of a worker's life; callers borrow one and give it back (or drop it when it failed).
#pragma once

#include "thumbs/sandbox/confinement.h"
#include "thumbs/sandbox/process.h"
#include "thumbs/worker_protocol.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class WorkerSandbox { Bubblewrap, Landlock, LimitsOnly, Unavailable };

// A worker loads Qt, its plugins and the font configuration before it reports ready.
constexpr int kWorkerStartTimeoutMs = 20000;

// One running worker: its sandbox and the socket it is fed through.
class WorkerProcess {
public:
    WorkerProcess(std::unique_ptr<Sandbox> sandbox, int socket) : sandbox_(std::move(sandbox)), socket_(socket) {}
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    int Socket() const { return socket_.Get(); }
    ::Sandbox::Times SpentTimes() const { return sandbox_->SpentTimes(); }
    bool Landlocked() const { return landlocked_; }
    // The bound on the worker's whole sandbox: its resident bound plus what the layer granted
    // it for the file at hand (0 again when the file is done).
    void SetGranted(uint64_t bytes) { sandbox_->SetMemoryLimit(WorkerResidentLimit(bytes)); }

    // Waits until the worker reports ready (it loads Qt, fonts and plugins first); true at once
    // when it already did.
    bool WaitReady(int timeoutMs);
    // Closes the socket, which an idle worker takes as the sign to exit.
    void CloseSocket() { socket_.Reset(); }
    // After CloseSocket: waits until `deadlineMs` for the worker to exit, then ends its sandbox.
    void Retire(int64_t deadlineMs);

private:
    std::unique_ptr<Sandbox> sandbox_;
    Descriptor socket_;
    bool landlocked_ = false;
    bool ready_ = false;
};

class WorkerPool {
public:
    static WorkerPool& Instance();

    // An idle worker, or a new one; waits while the most workers the pool keeps are busy.
    // nullptr when no worker can be started.
    std::unique_ptr<WorkerProcess> Acquire();
    // Gives a worker back for reuse (nullptr: the caller dropped a failed one).
    void Release(std::unique_ptr<WorkerProcess> worker);
    // Starts workers, all at once, until `count` are running, and returns when each is ready
    // (or failed); they wait idle for the callers that come.
    void Prestart(size_t count);
    // Ends every idle worker, all at once; busy ones stay with their callers.
    void RetireIdle();

    // How workers are confined here; decides it (starting a worker) when nothing did yet.
    WorkerSandbox Sandbox();

private:
    WorkerPool() = default;
    struct LaunchPlan {
        WorkerSandbox sandbox = WorkerSandbox::Unavailable;
        std::vector<std::string> argv;  // program and arguments, bubblewrap's when used
        std::vector<std::string> env;   // the whole environment of the started program
        std::string worker;             // the worker's real path
    };

    // Decides the plan once: bubblewrap when the first `count` workers, started inside it
    // together, report ready (they become the pool's first idle workers), Landlock otherwise.
    void DecidePlan(size_t count);
    LaunchPlan MakePlan(bool tryBubblewrap) const;
    std::unique_ptr<WorkerProcess> Spawn() const;
    // A started worker once it reported ready, else nullptr.
    std::unique_ptr<WorkerProcess> Ready(std::unique_ptr<WorkerProcess> worker);

    std::mutex mutex_;
    std::condition_variable changed_;
    enum class PlanState { Undecided, Deciding, Decided } planState_ = PlanState::Undecided;
    LaunchPlan plan_;
    std::vector<std::unique_ptr<WorkerProcess>> idle_;
    size_t busy_ = 0;
    size_t starting_ = 0;  // being started, not yet idle
    std::atomic<bool> started_{false};
    std::atomic<bool> landlocked_{false};
};
