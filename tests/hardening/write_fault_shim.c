// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

/* Preloaded into the command-line exporter by the fault-injection tests: files opened under
 * $FAULT_DIR get writes that fail with ENOSPC once $FAULT_WRITE_AFTER bytes have gone to them
 * (counted per file), a close that fails with EIO when $FAULT_CLOSE is 1, and the whole process
 * killed by SIGKILL, in the middle of its write, once $FAULT_KILL_AFTER bytes have gone to one
 * of them. A file counts as opened under the folder also when it is opened relative to a
 * descriptor of it (openat, an unnamed O_TMPFILE file included), and its duplicates count as
 * the file itself. With $FAULT_NO_TMPFILE set to 1, unnamed files (O_TMPFILE) cannot be made, as
 * on a file system without them. Everything else passes straight to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_FD 4096

static long long written[MAX_FD];
static char watched[MAX_FD];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static int starts_with_dir(const char* path, const char* dir) {
    return dir && *dir && strncmp(path, dir, strlen(dir)) == 0;
}

/* `path` as given, or relative to `dirfd` (AT_FDCWD: the working folder), compared with
 * $FAULT_DIR as given and with links resolved, since /proc names a descriptor's folder resolved. */
static int under_fault_dir(int dirfd, const char* path) {
    const char* dir = getenv("FAULT_DIR");
    if (!dir || !*dir || !path) return 0;
    char full[2 * PATH_MAX + 2];
    if (path[0] == '/') {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base)) return 0;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            ssize_t n = readlink(link, base, sizeof base - 1);
            if (n <= 0) return 0;
            base[n] = 0;
        }
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    char resolved[PATH_MAX];
    return starts_with_dir(full, dir) || (realpath(dir, resolved) && starts_with_dir(full, resolved));
}

static long long env_limit(const char* name) {
    const char* text = getenv(name);
    return text && *text ? atoll(text) : -1;
}

static void watch(int fd, int dirfd, const char* path) {
    if (fd >= 0 && fd < MAX_FD) {
        char under = (char)under_fault_dir(dirfd, path);
        pthread_mutex_lock(&lock);
        watched[fd] = under;
        written[fd] = 0;
        pthread_mutex_unlock(&lock);
    }
}

/* A duplicate is the same open file: watched and counted as its original. */
static void watch_copy(int copy, int original) {
    if (copy >= 0 && copy < MAX_FD && original >= 0 && original < MAX_FD) {
        pthread_mutex_lock(&lock);
        watched[copy] = watched[original];
        written[copy] = written[original];
        pthread_mutex_unlock(&lock);
    }
}

/* How many of `count` bytes may go to `fd`; -1 when none may. Kills the process instead when
 * the kill limit is reached. */
static ssize_t allowance(int fd, size_t count) {
    long long limit = env_limit("FAULT_WRITE_AFTER");
    long long kill_limit = env_limit("FAULT_KILL_AFTER");
    ssize_t allowed = (ssize_t)count;
    if (fd < 0 || fd >= MAX_FD || (limit < 0 && kill_limit < 0)) return allowed;
    pthread_mutex_lock(&lock);
    if (watched[fd]) {
        if (kill_limit >= 0 && written[fd] >= kill_limit) kill(getpid(), SIGKILL);
        long long room = limit < 0 ? LLONG_MAX : limit - written[fd];
        if (kill_limit >= 0 && kill_limit - written[fd] < room) room = kill_limit - written[fd];
        if (room <= 0)
            allowed = -1;
        else if ((long long)count > room)
            allowed = (ssize_t)room;
        if (allowed > 0) written[fd] += allowed;
    }
    pthread_mutex_unlock(&lock);
    return allowed;
}

/* True (with errno set) when an open must fail as on a file system without unnamed files. */
static int refused_tmpfile(int flags) {
    const char* text = getenv("FAULT_NO_TMPFILE");
    if ((flags & O_TMPFILE) != O_TMPFILE || !text || strcmp(text, "1") != 0) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);
typedef int (*close_fn)(int);
typedef int (*dup_fn)(int);
typedef int (*fcntl_fn)(int, int, ...);

#define REAL(name, type)     \
    static type real_##name; \
    if (!real_##name) real_##name = (type)dlsym(RTLD_NEXT, #name)

int open(const char* path, int flags, ...) {
    REAL(open, open_fn);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (refused_tmpfile(flags)) return -1;
    int fd = real_open(path, flags, mode);
    watch(fd, AT_FDCWD, path);
    return fd;
}

int open64(const char* path, int flags, ...) {
    REAL(open64, open_fn);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (refused_tmpfile(flags)) return -1;
    int fd = real_open64(path, flags, mode);
    watch(fd, AT_FDCWD, path);
    return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
    REAL(openat, openat_fn);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (refused_tmpfile(flags)) return -1;
    int fd = real_openat(dirfd, path, flags, mode);
    watch(fd, dirfd, path);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
    REAL(openat64, openat_fn);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    if (refused_tmpfile(flags)) return -1;
    int fd = real_openat64(dirfd, path, flags, mode);
    watch(fd, dirfd, path);
    return fd;
}

int dup(int fd) {
    REAL(dup, dup_fn);
    int copy = real_dup(fd);
    watch_copy(copy, fd);
    return copy;
}

static int any_fcntl(fcntl_fn real, int fd, int cmd, va_list ap) {
    /* Every command's argument fits a pointer-sized integer. */
    void* arg = va_arg(ap, void*);
    int result = real(fd, cmd, arg);
    if (cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC) watch_copy(result, fd);
    return result;
}

int fcntl(int fd, int cmd, ...) {
    REAL(fcntl, fcntl_fn);
    va_list ap;
    va_start(ap, cmd);
    int result = any_fcntl(real_fcntl, fd, cmd, ap);
    va_end(ap);
    return result;
}

int fcntl64(int fd, int cmd, ...) {
    REAL(fcntl64, fcntl_fn);
    va_list ap;
    va_start(ap, cmd);
    int result = any_fcntl(real_fcntl64, fd, cmd, ap);
    va_end(ap);
    return result;
}

ssize_t write(int fd, const void* data, size_t count) {
    REAL(write, write_fn);
    ssize_t allowed = allowance(fd, count);
    if (allowed < 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_write(fd, data, (size_t)allowed);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
    REAL(pwrite, pwrite_fn);
    ssize_t allowed = allowance(fd, count);
    if (allowed < 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_pwrite(fd, data, (size_t)allowed, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
    REAL(pwrite64, pwrite_fn);
    ssize_t allowed = allowance(fd, count);
    if (allowed < 0) {
        errno = ENOSPC;
        return -1;
    }
    return real_pwrite64(fd, data, (size_t)allowed, offset);
}

int close(int fd) {
    REAL(close, close_fn);
    int fail = 0;
    if (fd >= 0 && fd < MAX_FD) {
        const char* text = getenv("FAULT_CLOSE");
        pthread_mutex_lock(&lock);
        fail = watched[fd] && text && strcmp(text, "1") == 0;
        watched[fd] = 0;
        pthread_mutex_unlock(&lock);
    }
    int result = real_close(fd);
    if (fail && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
