#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""Runs a command and samples the resident size of it and all its descendants every 5 ms (found
through /proc, so processes in other namespaces are seen too), plus the machine's shared memory
beyond what it was at the start (tmpfs files and memory files, which no process's resident size
shows: the machine should be otherwise quiet); prints the largest sum, in MB, and the wall time,
or "failed". A run over the time limit (120 s, or $PEAK_TIME_LIMIT) is ended, its
whole process group.

Usage: peak-tree-memory.py COMMAND [ARG...]"""
import os
import subprocess
import sys
import time


def children_map():
    kids = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            kids.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    return kids


def resident_kb(pid):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def shared_kb():
    with open('/proc/meminfo') as f:
        for line in f:
            if line.startswith('Shmem:'):
                return int(line.split()[1])
    return 0


shared_before = shared_kb()
start = time.monotonic()
limit = float(os.environ.get('PEAK_TIME_LIMIT', '120'))
proc = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
peak = 0
while proc.poll() is None:
    if time.monotonic() - start > limit:
        os.killpg(proc.pid, 9)
        proc.wait()
        print(f'failed (over {limit:.0f} s)')
        sys.exit(0)
    kids = children_map()
    tree, todo = [], [proc.pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(kids.get(pid, []))
    peak = max(peak, sum(resident_kb(p) for p in tree) + max(0, shared_kb() - shared_before))
    time.sleep(0.005)
elapsed = time.monotonic() - start
if proc.returncode != 0:
    print(f'failed (exit {proc.returncode})')
else:
    print(f'{peak / 1024:.0f} MB in {elapsed:.1f} s')
