// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "export/run_plan.h"

#include "export/collection.h"
#include "export/output_files.h"
#include "imageio/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

// Builds the run's order. Entries whose outputs match ignoring ASCII case form one group, kept in
// rising index order, so a group's last entry has the highest index. Groups are then filtered by
// shard and ordered for the workers. For example, outputs "A.png", "a.png" and "b.png" at indices
// 0, 1 and 2 give the groups {0,1} and {2}.
TRunPlan PlanRun(const std::vector<std::string>& paths, const TListedSources& listed,
                 const std::function<std::string(size_t)>& outputOf, const TExportRunOptions& options, unsigned jobs) {
    // Hashes bring equal outputs side by side without keeping their texts; equal hashes are
    // then told apart by the texts themselves, so no two outputs are ever taken for one.
    std::vector<std::pair<uint64_t, uint32_t>> keys(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) keys[i] = {PathHash(LowerAscii(outputOf(i))), static_cast<uint32_t>(i)};
    std::sort(keys.begin(), keys.end());

    struct TGroup {
        uint32_t Begin, End;  // in `members`
    };
    std::vector<uint32_t> members;
    members.reserve(paths.size());
    std::vector<TGroup> groups;
    // A hash seen only once becomes a group of one. A run of equal hashes has its texts sorted and
    // split where they differ, so two different outputs that collide still form separate groups.
    for (size_t run = 0; run < keys.size();) {
        size_t end = run + 1;
        while (end < keys.size() && keys[end].first == keys[run].first) ++end;
        if (end - run == 1) {
            groups.push_back({static_cast<uint32_t>(members.size()), static_cast<uint32_t>(members.size() + 1)});
            members.push_back(keys[run].second);
        } else {
            std::vector<std::pair<std::string, uint32_t>> texts;
            for (size_t k = run; k < end; ++k) texts.emplace_back(LowerAscii(outputOf(keys[k].second)), keys[k].second);
            // Pairs sort by text and then by index, so each group's members stay in rising index
            // order.
            std::sort(texts.begin(), texts.end());
            for (size_t k = 0; k < texts.size(); ++k) {
                if (k == 0 || texts[k].first != texts[k - 1].first)
                    groups.push_back({static_cast<uint32_t>(members.size()), static_cast<uint32_t>(members.size())});
                members.push_back(texts[k].second);
                ++groups.back().End;
            }
        }
        run = end;
    }
    keys = {};

    // A group goes with its last entry, the one whose picture stays.
    if (options.ShardCount > 1) {
        // ShardOfPath is given the last member's source path, so a whole group lands in one shard
        // or is dropped as one.
        std::erase_if(groups, [&](const TGroup& g) {
            return ShardOfPath(paths[members[g.End - 1]], options.ShardCount) != options.ShardIndex;
        });
    }
    // With one job or at most one group, groups keep list order by their first entry. With several
    // of both, the biggest go first. For example, four jobs and a single group take the else
    // branch.
    if (std::min<size_t>(jobs, groups.size()) > 1) {
        std::vector<std::pair<int64_t, uint32_t>> bytes(groups.size());  // minus the size, first entry
        for (size_t g = 0; g < groups.size(); ++g) {
            int64_t total = 0;
            // FileBytes gives 0 for a source that was not a regular file or could not be looked
            // at, so such a member adds nothing to the total.
            for (uint32_t k = groups[g].Begin; k < groups[g].End; ++k) total += listed.FileBytes(members[k]);
            // Negated totals sort the largest first: groups of 500 and 300 bytes give -500 and
            // -300, so the 500-byte group leads. Equal totals fall back to the first entry's
            // index.
            bytes[g] = {-total, members[groups[g].Begin]};
        }
        std::vector<uint32_t> order(groups.size());
        for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<uint32_t>(g);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return bytes[a] < bytes[b]; });
        std::vector<TGroup> sorted(groups.size());
        for (size_t g = 0; g < order.size(); ++g) sorted[g] = groups[order[g]];
        groups = std::move(sorted);
    } else {
        std::sort(groups.begin(), groups.end(),
                  [&](const TGroup& a, const TGroup& b) { return members[a.Begin] < members[b.Begin]; });
    }

    TRunPlan plan;
    size_t taken = 0;
    for (const TGroup& g : groups) taken += g.End - g.Begin;
    plan.Entries.reserve(taken);
    plan.GroupEnds.reserve(groups.size());
    for (const TGroup& g : groups) {
        plan.Entries.insert(plan.Entries.end(), members.begin() + g.Begin, members.begin() + g.End);
        // GroupEnds holds each group's end offset in Entries; a group starts where the one before
        // it ended, the first at 0.
        plan.GroupEnds.push_back(static_cast<uint32_t>(plan.Entries.size()));
    }
    return plan;
}

namespace {

// Equal times count as not older, so an output stamped with its source's exact time is current.
bool NotOlder(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

}  // namespace

// For each planned entry, true when its output exists as a regular file (a link is not followed)
// and is not older than the source of any entry whose output text is byte for byte the same.
// `outputs` is indexed like `entries`.
std::vector<bool> UpToDate(const std::vector<std::string>& paths, const std::vector<uint32_t>& entries,
                           const std::vector<std::string>& outputs, const TDestinationFolder& destination,
                           const std::function<std::string(size_t)>& subfolderOf, const std::string& type) {
    std::vector<bool> current(entries.size(), false);
    // Each source's time is looked at once, when an output first needs it.
    std::vector<std::optional<struct timespec>> times(entries.size());
    std::vector<bool> looked(entries.size(), false);
    auto timeOf = [&](size_t j) -> const std::optional<struct timespec>& {
        if (!looked[j]) {
            looked[j] = true;
            struct stat source {};
            if (stat(paths[entries[j]].c_str(), &source) == 0) times[j] = source.st_mtim;
        }
        return times[j];
    };
    for (size_t k = 0; k < entries.size(); ++k) {
        struct stat output {};
        TOwnedDescriptor ownFolder;
        int folder = destination.Descriptor();
        // An empty subfolder means the destination itself. A subfolder that cannot be opened
        // without creating it leaves `folder` at -1, and the entry is not current.
        if (const std::string subfolder = subfolderOf ? subfolderOf(entries[k]) : std::string(); !subfolder.empty()) {
            std::string reached;
            ownFolder.Reset(OpenSubfolder(folder, subfolder, false, reached));
            folder = ownFolder.Get();
        }
        if (folder < 0 ||
            fstatat(folder, OutputName(paths[entries[k]], type).c_str(), &output, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(output.st_mode))
            continue;
        bool newer = true;
        // Stops at the first source that is newer or whose time could not be read; a missing time
        // makes the entry not current.
        for (size_t j = 0; j < entries.size() && newer; ++j) {
            if (outputs[j] != outputs[k]) continue;
            const std::optional<struct timespec>& time = timeOf(j);
            newer = time && NotOlder(output.st_mtim, *time);
        }
        current[k] = newer;
    }
    return current;
}
