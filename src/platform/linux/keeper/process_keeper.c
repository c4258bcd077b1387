/*
 * The process keeper: a small program of its own (it needs nothing but the C
 * library) that supervises one child process and everything the child starts.
 * The receiver carries it inside its own program file and starts one keeper
 * per supervised tree, from the thread that owns every keeper.
 *
 *   tidewell-keeper OWNER-PID FOLDER EXECUTABLE [ARGUMENT...]
 *
 * Descriptors on entry: 0-2 the null device, 3 the control pipe (read end),
 * 4 the report pipe (write end), 5-7 the child's standard input, output and
 * error, 8 the keeper's own program file (it was started through it; closed
 * at once). The environment is the child's.
 *
 * The keeper leaves the owner's session, takes a name of its own, asks for
 * SIGTERM when the owner's thread dies and checks that the owner is still its
 * parent, makes itself a child subreaper and starts EXECUTABLE with argv[0]
 * EXECUTABLE in FOLDER (empty: the keeper's own folder) in a session of its
 * own. Whatever the child starts, even behind setsid or a double fork, ends
 * up below the keeper once its parent dies. The keeper kills and reaps every
 * descendant when the control pipe closes (the owner released the tree or
 * died), when the owner sends "K" (then it goes on watching), and on SIGTERM.
 *
 * Reports, each one atomic write of two native 32-bit integers: {1, pid} the
 * child started, {2, errno} it could not start, {3, wait status} the child
 * ended.
 *
 * Limit: the agent runs as the same user as its keeper, so a descendant that
 * deliberately kills or stops its keeper leaves supervision.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum {
  kControlFd = 3,
  kReportFd = 4,
  kChildInputFd = 5,
  kChildOutputFd = 6,
  kChildErrorFd = 7,
};

enum { kStarted = 1, kStartFailed = 2, kExited = 3 };

static pid_t child = -1;
static int child_reported = 0;

static void send_report(int32_t kind, int32_t value) {
  int32_t report[2] = {kind, value};
  while (write(kReportFd, report, sizeof report) < 0 && errno == EINTR) {
  }
}

/* A decimal number of up to 18 digits; -1 for anything else. */
static long parse_number(const char* text, size_t length) {
  if (length == 0 || length > 18) return -1;
  long value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

/* The parent of process `pid` from /proc/<pid>/stat, or -1. */
static long parent_of(long pid) {
  char path[48];
  char digits[24];
  int length = 0;
  do {
    digits[length++] = (char)('0' + pid % 10);
    pid /= 10;
  } while (pid > 0);
  memcpy(path, "/proc/", 6);
  int at = 6;
  while (length > 0) path[at++] = digits[--length];
  memcpy(path + at, "/stat", 6);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return -1;
  /* "pid (name) state ppid ...": the name may hold anything, so look for the last ')'. */
  ssize_t close_paren = -1;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] == ')') close_paren = i;
  }
  if (close_paren < 0 || close_paren + 4 >= n) return -1;
  ssize_t start = close_paren + 4; /* past ") S " */
  ssize_t end = start;
  while (end < n && text[end] != ' ') ++end;
  return parse_number(text + start, (size_t)(end - start));
}

struct Process {
  pid_t pid;
  pid_t parent;
  int descendant;
};

static int by_pid(const void* a, const void* b) {
  pid_t x = ((const struct Process*)a)->pid;
  pid_t y = ((const struct Process*)b)->pid;
  return (x > y) - (x < y);
}

static struct Process* processes = NULL;
static size_t process_capacity = 0;

/* Sends SIGKILL to every descendant of the keeper found in one pass over
 * /proc; the number of processes killed, or -1 when /proc cannot be read. */
static long kill_descendants(void) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  size_t count = 0;
  char buffer[8192] __attribute__((aligned(8)));
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      struct dirent64* entry = (struct dirent64*)(buffer + offset);
      offset += entry->d_reclen;
      long pid = parse_number(entry->d_name, strlen(entry->d_name));
      if (pid <= 0) continue;
      long parent = parent_of(pid);
      if (parent < 0) continue;
      if (count == process_capacity) {
        size_t capacity = process_capacity == 0 ? 1024 : process_capacity * 2;
        struct Process* grown = realloc(processes, capacity * sizeof *processes);
        if (grown == NULL) break; /* the next round sees the rest */
        processes = grown;
        process_capacity = capacity;
      }
      processes[count].pid = (pid_t)pid;
      processes[count].parent = (pid_t)parent;
      processes[count].descendant = 0;
      ++count;
    }
  }
  close(dir);

  /* Mark the descendants: a process whose parent is the keeper or marked. */
  qsort(processes, count, sizeof *processes, by_pid);
  pid_t self = getpid();
  int changed = 1;
  while (changed) {
    changed = 0;
    for (size_t i = 0; i < count; ++i) {
      if (processes[i].descendant) continue;
      struct Process key = {processes[i].parent, 0, 0};
      const struct Process* parent = bsearch(&key, processes, count, sizeof *processes, by_pid);
      if (processes[i].parent == self || (parent != NULL && parent->descendant)) {
        processes[i].descendant = 1;
        changed = 1;
      }
    }
  }
  long killed = 0;
  for (size_t i = 0; i < count; ++i) {
    if (processes[i].descendant && kill(processes[i].pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

/* Reaps every child that has ended; 1 when the keeper has no child left. */
static int reap_ended(void) {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG | __WALL);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return errno == ECHILD;
    if (pid == 0) return 0;
    if (pid == child && !child_reported) {
      send_report(kExited, status);
      child_reported = 1;
    }
  }
}

/* Kills and reaps every descendant, in rounds: kill all that one pass over
 * /proc finds, reap what has ended, and look again for what was started or
 * orphaned meanwhile, until nothing is left. */
static void end_all(int signals) {
  for (;;) {
    if (reap_ended()) return; /* nothing is left: no need to look at /proc */
    long killed = kill_descendants();
    if (killed < 0) {
      /* Without /proc only the child itself can be reached. */
      if (!child_reported) kill(child, SIGKILL);
    }
    if (reap_ended()) return;
    /* Wait for the next child to end (or a little while, for processes
     * that were orphaned after the pass and are alive below the keeper). */
    struct pollfd ready = {signals, POLLIN, 0};
    if (poll(&ready, 1, signals >= 0 ? 50 : 0) > 0) {
      struct signalfd_siginfo info;
      while (read(signals, &info, sizeof info) == (ssize_t)sizeof info) {
      }
    }
    if (signals < 0) usleep(1000);
  }
}

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  close(8);

  /* Only the signalfd below delivers these. */
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  sigprocmask(SIG_BLOCK, &watched, NULL);

  /* A report to an owner that has gone fails instead of ending the keeper. */
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  long owner = parse_number(argv[1], strlen(argv[1]));
  if (owner <= 0 || getppid() != (pid_t)owner) return 0; /* the owner is already gone */
  setsid();
  prctl(PR_SET_NAME, "tidewell-keeper");
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int signals = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  const char* folder = argv[2];
  const char* executable = argv[3];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0 || posix_spawnattr_init(&attributes) != 0) {
    send_report(kStartFailed, ENOMEM);
    return 0;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int setup = 0;
  /* The child gets a session (and process group) of its own, so a "kill 0"
   * of the agent's reaches neither the receiver nor the keeper. */
  setup |= posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  setup |= posix_spawnattr_setsigmask(&attributes, &none);
  setup |= posix_spawnattr_setsigdefault(&attributes, &all);
  setup |= posix_spawn_file_actions_adddup2(&actions, kChildInputFd, 0);
  setup |= posix_spawn_file_actions_adddup2(&actions, kChildOutputFd, 1);
  setup |= posix_spawn_file_actions_adddup2(&actions, kChildErrorFd, 2);
  setup |= posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (folder[0] != '\0') setup |= posix_spawn_file_actions_addchdir_np(&actions, folder);
  if (setup != 0) {
    send_report(kStartFailed, ENOMEM);
    return 0;
  }
  extern char** environ;
  int spawned = posix_spawn(&child, executable, &actions, &attributes, argv + 3, environ);
  if (spawned != 0) {
    /* posix_spawn reaps a child that failed before its program ran. */
    send_report(kStartFailed, spawned);
    return 0;
  }
  close(kChildInputFd);
  close(kChildOutputFd);
  close(kChildErrorFd);
  send_report(kStarted, child);

  if (signals < 0) {
    /* Without a signalfd the keeper cannot watch: it ends the tree at once. */
    end_all(signals);
    return 0;
  }
  for (;;) {
    struct pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) {
      struct signalfd_siginfo info;
      int owner_died = 0;
      while (read(signals, &info, sizeof info) == (ssize_t)sizeof info) {
        if (info.ssi_signo == SIGTERM) owner_died = 1;
      }
      reap_ended();
      if (owner_died) break;
    }
    if (fds[0].revents != 0) {
      char command;
      ssize_t n = read(kControlFd, &command, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break; /* the owner released the tree or died */
      if (command == 'K') end_all(signals);
    }
  }
  end_all(signals);
  return 0;
}
