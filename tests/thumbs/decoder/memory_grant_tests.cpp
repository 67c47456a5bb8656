// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The run's memory budget across the workers: what a worker asks for beyond its base allowance
// is granted from the budget, waits while other files hold it, is refused when it cannot fit,
// and comes back when the file is done or its worker is gone; the worker is held to its grant.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/sandbox/memory_budget.h"
#include "thumbs/sandbox/sanitizer_build.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const TIOColorBGR kWhite = RGBColor(255, 255, 255);
constexpr uint64_t kMB = uint64_t{1} << 20;

// The test worker's memory hook: asks for `ask` bytes, then uses `use` bytes; 1 x 1 when it
// could, 2 x 2 when the allocation failed, no picture when the grant was refused.
std::string MemoryHook(const FixtureDir& dir, const std::string& name, uint64_t ask, uint64_t use, bool crash = false,
                       bool pieces = false) {
    const std::string text = "PICTOLITH-TEST-MEMORY " + std::to_string(ask) + " " + std::to_string(use) +
                             (crash ? " crash" : "") + (pieces ? " pieces" : "");
    return dir.Write(name, QByteArray::fromStdString(text));
}

int Side(const ConfinedDecode& decode) { return decode.picture ? decode.picture->Width() : 0; }

struct GrantCase {
    const char* what;
    uint64_t ask;
    int side;  // 0: no picture
};

TEST(ConfinedMemory, AsksAreGrantedWithinTheBudgetAndGivenBack) {
    const GrantCase cases[] = {
        {"fits", 100 * kMB, 1},
        {"a large photo's share, beyond a third of the budget", 600 * kMB, 1},
        {"more than the whole run's budget", kRunMemoryBudget + kMB, 0},
    };
    const FixtureDir dir;
    for (const GrantCase& c : cases) {
        FileDeadline deadline(30000);
        const auto start = std::chrono::steady_clock::now();
        const ConfinedDecode decode =
            DecodeFileConfined(MemoryHook(dir, "ask", c.ask, c.ask * 9 / 10), 64, kWhite, deadline);
        EXPECT_EQ(Side(decode), c.side) << c.what;
        EXPECT_TRUE(decode.recognised) << c.what;
        EXPECT_EQ(RunMemoryInUse(), 0u) << c.what;
        // A refusal is at once, not after waiting for memory that can never come.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    }
}

TEST(ConfinedMemory, AsksWaitWhileOthersHoldTheBudget) {
    const FixtureDir dir;
    const std::string path = MemoryHook(dir, "wait", 128 * kMB, 100 * kMB);
    // A worker ready beforehand, so the ask comes at once rather than after its start-up.
    StartConfinedDecoders(1);
    std::optional<MemoryGrant> held = ReserveRunMemory(kRunMemoryBudget - 64 * kMB, SteadyMilliseconds() + 1000);
    ASSERT_TRUE(held);
    const auto start = std::chrono::steady_clock::now();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    FileDeadline deadline(30000);
    const int64_t endBefore = deadline.End();
    const ConfinedDecode decode = DecodeFileConfined(path, 64, kWhite, deadline);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    releaser.join();
    EXPECT_EQ(Side(decode), 1);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    // The time spent waiting was not the file's own.
    EXPECT_GE(deadline.End() - endBefore, 200);
    EXPECT_EQ(RunMemoryInUse(), 0u);
}

TEST(ConfinedMemory, AWorkerThatDiesHoldingAGrantGivesItBack) {
    const FixtureDir dir;
    FileDeadline deadline(30000);
    const ConfinedDecode decode =
        DecodeFileConfined(MemoryHook(dir, "crash", 200 * kMB, 0, true), 64, kWhite, deadline);
    EXPECT_FALSE(decode.picture);
    EXPECT_TRUE(decode.recognised);
    EXPECT_EQ(RunMemoryInUse(), 0u);
    FileDeadline next(30000);
    EXPECT_EQ(Side(DecodeFileConfined(MemoryHook(dir, "after", 200 * kMB, 150 * kMB), 64, kWhite, next)), 1);
}

TEST(ConfinedMemory, AWorkerIsHeldToWhatItWasGranted) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer builds run workers without the address-space fence";
    const struct {
        const char* what;
        uint64_t ask, use;
        int side;
    } cases[] = {
        {"within the base allowance", 0, 16 * kMB, 1},
        {"far beyond it, unasked", 0, 200 * kMB, 2},
        {"within a grant", 200 * kMB, 180 * kMB, 1},
        {"far beyond a grant", 100 * kMB, 300 * kMB, 2},
        {"8 GB", 0, uint64_t{8} << 30, 2},
    };
    const FixtureDir dir;
    for (const auto& c : cases) {
        FileDeadline deadline(30000);
        EXPECT_EQ(Side(DecodeFileConfined(MemoryHook(dir, "use", c.ask, c.use), 64, kWhite, deadline)), c.side)
            << c.what;
    }
    EXPECT_EQ(RunMemoryInUse(), 0u);
}

// A worker keeps freed heap for its next file rather than giving it back after each; what it
// keeps is the next file's to use, not more on top of that file's allowance.
TEST(ConfinedMemory, HeapKeptFromAnEarlierFileCountsAgainstTheNextOnesAllowance) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer builds run workers without the address-space fence";
    const FixtureDir dir;
    const struct {
        const char* what;
        uint64_t use;
        int side;
    } steps[] = {
        {"leaves 30 MB of freed heap", 30 * kMB, 1},
        {"more than the allowance and margin, unasked, kept heap included", 90 * kMB, 2},
        {"the kept heap again", 30 * kMB, 1},
    };
    for (const auto& step : steps) {
        FileDeadline deadline(30000);
        const std::string path = MemoryHook(dir, "kept", 0, step.use, false, true);
        EXPECT_EQ(Side(DecodeFileConfined(path, 64, kWhite, deadline)), step.side) << step.what;
    }
}

TEST(ConfinedMemory, LargeProgressiveJpegsDecodeOnGrantsFromOneBudget) {
    // 6000 x 4000 progressive keeps 72 MB of coefficients: more than the base allowance.
    const FixtureDir dir;
    const std::string path = dir.Write("big.jpg", ProgressiveJpeg(6000, 4000, QColor(40, 160, 90)));
    std::atomic<bool> done{false};
    std::atomic<uint64_t> most{0};
    std::thread sampler([&] {
        while (!done) {
            const uint64_t now = RunMemoryInUse();
            if (now > most) most = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr int kThreads = 8;
    std::vector<int> sides(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            FileDeadline deadline(60000);
            const ConfinedDecode decode = DecodeFileConfined(path, 120, kWhite, deadline);
            if (decode.picture && ColourDistance(ColourAt(*decode.picture, 60, 40), QColor(40, 160, 90)) <= 8)
                sides[size_t(t)] = decode.picture->Width();
        });
    }
    for (std::thread& thread : threads) thread.join();
    done = true;
    sampler.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(sides[size_t(t)], 120) << "thread " << t;
    EXPECT_GE(most.load(), 72 * kMB) << "the workers asked for their coefficients";
    EXPECT_LE(most.load(), kRunMemoryBudget);
    EXPECT_EQ(RunMemoryInUse(), 0u);
}

// Code that took a worker over can lift the worker's own fence; its keeper still holds the whole
// sandbox to what it was granted, counting the memory file whose pages no process shows. What
// was granted, the keeper lets it hold.
TEST(ConfinedMemory, AWorkerThatIgnoresItsFenceIsStoppedByItsKeeper) {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer builds widen the keeper's bound by the sanitizer's own memory";
    const FixtureDir dir;
    FileDeadline granted(30000);
    EXPECT_EQ(Side(DecodeFileConfined(MemoryHook(dir, "granted", 250 * kMB, 225 * kMB), 64, kWhite, granted)), 1);
    for (const char* input : {"PICTOLITH-TEST-UNFENCED 419430400", "PICTOLITH-TEST-UNFENCED 209715200 file"}) {
        FileDeadline deadline(30000);
        EXPECT_FALSE(DecodeFileConfined(dir.Write("hog", input), 64, kWhite, deadline).picture) << input;
        FileDeadline next(30000);
        EXPECT_TRUE(DecodeFileConfined(dir.Write("small", "PICTOLITH-TEST-UNFENCED 1048576"), 64, kWhite, next).picture)
            << "after " << input;
    }
}

}  // namespace
