/* The Wine guard: starts Wine for one run and makes sure that nothing of the run outlives its
 * stop.
 *
 *   tovalis-wine-guard PROGRAM [ARGUMENT...]
 *
 * It takes over the orphans of everything it starts (a child subreaper), learns of its caller's
 * end even by SIGKILL (the parent-death signal), and starts PROGRAM as its one child, in a process
 * group of its own, with only the standard descriptors it was given. When PROGRAM ends, the guard
 * ends at once with its status (exit status, or 128 + the signal), waiting for nothing that PROGRAM
 * left behind (Wine's server and services end by themselves). On SIGTERM, SIGINT or SIGHUP, or
 * when its caller dies, it ends every process below it: all are stopped first (SIGSTOP, so that
 * none can start another meanwhile), then killed, and the search repeats until none is left. Wine's
 * server is spared: it ends by itself shortly after its last client, and saves the prefix's
 * registry as it does. The guard then ends with 128 + SIGTERM.
 *
 * Processes are found through /proc: each process's parent from /proc/PID/stat, since orphans
 * come back to the guard.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kUsage = 125, kCannotRun = 126, kNotFound = 127, kMaxProcesses = 65536 };

typedef struct Entry {
    pid_t pid;
    pid_t parent;
    char state;
} Entry;

static Entry g_entries[kMaxProcesses];
static pid_t g_stopped[kMaxProcesses];
static size_t g_stoppedCount;

/* Closes every descriptor from 3 up: nothing of the caller's but the standard three reaches
 * Wine. */
static void CloseOthers(void) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    long highest = sysconf(_SC_OPEN_MAX);
    if (highest < 0 || highest > 65536)
        highest = 65536;
    for (int fd = 3; fd < highest; ++fd)
        close(fd);
}

/* Reads every process's parent and state; the number read. */
static size_t ReadProcesses(void) {
    size_t count = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    struct dirent* entry;
    while ((entry = readdir(proc)) != NULL && count < kMaxProcesses) {
        char* end = NULL;
        const long pid = strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[512];
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0)
            continue;
        text[got] = '\0';
        /* "PID (NAME) STATE PPID ...": the name may hold anything, so look from its last ')'. */
        const char* close = strrchr(text, ')');
        char state = 0;
        long parent = 0;
        if (!close || sscanf(close + 1, " %c %ld", &state, &parent) != 2)
            continue;
        g_entries[count].pid = (pid_t)pid;
        g_entries[count].parent = (pid_t)parent;
        g_entries[count].state = state;
        ++count;
    }
    closedir(proc);
    return count;
}

/* Whether `pid` runs Wine's server (its program file is named wineserver...). */
static int IsWineServer(pid_t pid) {
    char path[64];
    char target[4096];
    snprintf(path, sizeof path, "/proc/%ld/exe", (long)pid);
    const ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0)
        return 0;
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    return strncmp(slash ? slash + 1 : target, "wineserver", 10) == 0;
}

static int WasStopped(pid_t pid) {
    for (size_t i = 0; i < g_stoppedCount; ++i) {
        if (g_stopped[i] == pid)
            return 1;
    }
    return 0;
}

/* Stops every living process below the guard that is not stopped yet, but Wine's server and
 * what is below it; the number newly stopped. Sets *living to the number of living ones. */
static size_t StopBelow(size_t* living) {
    const size_t count = ReadProcesses();
    static unsigned char below[kMaxProcesses];
    memset(below, 0, count);
    const pid_t self = getpid();
    size_t fresh = 0;
    *living = 0;
    /* Marks descendants pass by pass until a pass adds none: a list in no particular order. */
    for (int added = 1; added;) {
        added = 0;
        for (size_t i = 0; i < count; ++i) {
            if (below[i])
                continue;
            int parentBelow = g_entries[i].parent == self;
            for (size_t j = 0; j < count && !parentBelow; ++j)
                parentBelow = below[j] == 1 && g_entries[j].pid == g_entries[i].parent;
            if (!parentBelow)
                continue;
            /* 2: Wine's server, spared with what is below it. */
            below[i] = IsWineServer(g_entries[i].pid) ? 2 : 1;
            added = 1;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (below[i] != 1 || g_entries[i].state == 'Z' || g_entries[i].state == 'X')
            continue;
        ++*living;
        if (!WasStopped(g_entries[i].pid) && g_stoppedCount < kMaxProcesses) {
            kill(g_entries[i].pid, SIGSTOP);
            g_stopped[g_stoppedCount++] = g_entries[i].pid;
            ++fresh;
        }
    }
    return fresh;
}

static void ReapAll(pid_t child, int* childStatus, int* childEnded) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done <= 0)
            return;
        if (done == child) {
            *childStatus = status;
            *childEnded = 1;
        }
    }
}

static void Pause(long milliseconds) {
    struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Ends every process below the guard but Wine's server. */
static void EndEverything(pid_t child, int* childStatus, int* childEnded) {
    for (;;) {
        size_t living = 0;
        /* Stop all first: a pass that stops none new has seen every process there is, since a
         * stopped process starts no other. */
        while (StopBelow(&living) > 0) {
        }
        if (living == 0)
            break;
        for (size_t i = 0; i < g_stoppedCount; ++i)
            kill(g_stopped[i], SIGKILL);
        g_stoppedCount = 0;
        ReapAll(child, childStatus, childEnded);
        Pause(10);
        ReapAll(child, childStatus, childEnded);
    }
    ReapAll(child, childStatus, childEnded);
}

static int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kCannotRun;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: tovalis-wine-guard PROGRAM [ARGUMENT...]\n", stderr);
        return kUsage;
    }
    CloseOthers();
    const pid_t caller = getppid();
    sigset_t watched;
    sigset_t before;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    sigaddset(&watched, SIGINT);
    sigaddset(&watched, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &watched, &before) != 0)
        return kCannotRun;
    const int signals = signalfd(-1, &watched, SFD_CLOEXEC);
    if (signals < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
        prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        perror("tovalis-wine-guard");
        return kCannotRun;
    }
    /* The caller may have died before the parent-death signal was armed. */
    int stop = getppid() != caller;

    pid_t child = -1;
    if (!stop) {
        child = fork();
        if (child < 0) {
            perror("tovalis-wine-guard: fork");
            return kCannotRun;
        }
        if (child == 0) {
            setpgid(0, 0);
            sigprocmask(SIG_SETMASK, &before, NULL);
            execvp(argv[1], argv + 1);
            const int error = errno;
            fprintf(stderr, "tovalis-wine-guard: %s: %s\n", argv[1], strerror(error));
            _exit(error == ENOENT ? kNotFound : kCannotRun);
        }
        setpgid(child, child);
    }

    int childStatus = 0;
    int childEnded = 0;
    while (!stop) {
        struct signalfd_siginfo info;
        const ssize_t got = read(signals, &info, sizeof info);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != (ssize_t)sizeof info) {
            stop = 1;
            break;
        }
        if (info.ssi_signo == SIGCHLD) {
            ReapAll(child, &childStatus, &childEnded);
            if (childEnded)
                return ExitCodeOf(childStatus);
        } else {
            stop = 1;
        }
    }
    EndEverything(child, &childStatus, &childEnded);
    return 128 + SIGTERM;
}
