/* The least any program can do for a rename run, on one thread: for each file
   of FOLDER (listed before the clock starts, as the window holds its list),
   open it, take its length, read its first 4 KiB when it is over 2048 bytes,
   look for a stamp "DD.MM.YYYY HH.mm.ss" at the start of one of its first 10
   lines, close it and, where there is one, give it the name
   "TESTLog YYYY.MM.DD_HH-mm-ss.txt" with renameat2(RENAME_NOREPLACE); then
   flush the folder once and scan it again (list, and read each file's head).
   Usage: qlp_renamefloor FOLDER
   Prints: files renamed milliseconds */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static int digits(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return 0;
    return 1;
}

/* "DD.MM.YYYY HH.mm.ss" at p, with room for it before end. */
static int isStamp(const char *p, const char *end)
{
    return end - p >= 19 && digits(p, 2) && p[2] == '.' && digits(p + 3, 2) && p[5] == '.' && digits(p + 6, 4)
        && p[10] == ' ' && digits(p + 11, 2) && p[13] == '.' && digits(p + 14, 2) && p[16] == '.'
        && digits(p + 17, 2);
}

static double msSince(const struct timespec *t0)
{
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    return (double)(t1.tv_sec - t0->tv_sec) * 1e3 + (double)(t1.tv_nsec - t0->tv_nsec) / 1e6;
}

static long readHeads(const char *folder)
{
    DIR *d = opendir(folder);
    if (!d)
        return -1;
    char buffer[4096];
    long n = 0;
    for (struct dirent *e; (e = readdir(d));) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_size > 2048 && read(fd, buffer, sizeof buffer) < 0)
            fprintf(stderr, "read failed\n");
        close(fd);
        ++n;
    }
    closedir(d);
    return n;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    DIR *d = opendir(argv[1]);
    if (!d) {
        perror(argv[1]);
        return 1;
    }
    const int dfd = dirfd(d);
    size_t count = 0, room = 1024;
    char **names = malloc(room * sizeof *names);
    for (struct dirent *e; (e = readdir(d));) {
        if (e->d_name[0] == '.')
            continue;
        if (count == room)
            names = realloc(names, (room *= 2) * sizeof *names);
        names[count++] = strdup(e->d_name);
    }

    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    char buffer[4096];
    long renamed = 0;
    for (size_t i = 0; i < count; ++i) {
        const int fd = openat(dfd, names[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        ssize_t got = 0;
        if (fstat(fd, &st) == 0 && st.st_size > 2048)
            got = read(fd, buffer, sizeof buffer);
        close(fd);
        const char *end = buffer + (got > 0 ? got : 0);
        const char *line = buffer;
        for (int l = 0; l < 10 && line < end; ++l) {
            if (isStamp(line, end)) {
                char to[64];
                snprintf(to, sizeof to, "TESTLog %.4s.%.2s.%.2s_%.2s-%.2s-%.2s.txt", line + 6, line + 3, line,
                         line + 11, line + 14, line + 17);
                if (syscall(SYS_renameat2, dfd, names[i], dfd, to, RENAME_NOREPLACE) == 0)
                    ++renamed;
                break;
            }
            const char *next = memchr(line, '\n', (size_t)(end - line));
            if (!next)
                break;
            line = next + 1;
        }
    }
    fsync(dfd);
    const long listed = readHeads(argv[1]);
    const double ms = msSince(&t0);
    closedir(d);
    printf("%ld %ld %.3f\n", listed, renamed, ms);
    return listed < 0;
}
