// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The plan of a run over a list: which entries it takes (its shard), grouped by output so the
// later of two entries naming one output still wins, in the order that keeps every thread busy;
// and which outputs are up to date already.
#pragma once

#include "export/export_run.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The entries of a run in the order they are made: group after group, where a group holds the
// entries sharing one output path (ASCII case ignored), in list order. Four bytes an entry and
// eight a group, so a list of many thousand files costs little beside its paths.
struct TRunPlan {
    std::vector<uint32_t> Entries;    // entry indices, group by group
    std::vector<uint32_t> GroupEnds;  // where each group ends in Entries
};

// Groups the entries by output path and keeps the groups of the wanted shard. Names are grouped
// regardless of ASCII case: on a case-insensitive file system (a FAT stick) "A.png" and "a.png"
// are one file, and elsewhere grouping them only costs a little parallelism. With more than one
// thread the groups are taken largest input first: a big photo taken last would keep one thread
// busy long after the others ran out of files, and the file size is a fair guess at the
// decoding time, as the listed sources' status gave it. One thread takes them in the order of
// their first entries.
TRunPlan PlanRun(const std::vector<std::string>& paths, const TListedSources& listed,
                 const std::function<std::string(size_t)>& outputOf, const TExportRunOptions& options, unsigned jobs);

// For each entry of one group (`entries`, with their output paths), whether its output is up to
// date: a regular file, reached without a link, at least as new as every source naming it.
std::vector<bool> UpToDate(const std::vector<std::string>& paths, const std::vector<uint32_t>& entries,
                           const std::vector<std::string>& outputs, const TDestinationFolder& destination,
                           const std::function<std::string(size_t)>& subfolderOf, const std::string& type);
