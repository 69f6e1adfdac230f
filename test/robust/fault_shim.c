/* Test-only preload library: makes the file calls of one otk run fail, or kills the run at a
 * chosen call, so that the tests can check what a full disk, an I/O error or a crash at that
 * moment leaves behind. Loaded with LD_PRELOAD and driven by the environment:
 *
 *   OTK_FAULT=OP:ERR[:N]  make the N-th call (default: every call) of OP fail with ERR.
 *                         OP is one of create (the exclusive creation of the temporary
 *                         file), fchmod, write, fsync, close, unlink (each on the temporary
 *                         file), rename (its source is the temporary file), remove or chmod
 *                         (any path); ERR is ENOSPC, EIO, EDQUOT, EROFS, EACCES, EXDEV or a
 *                         number.
 *   OTK_FAULT_KILL_AT=N   count the file events of the run (the calls above, and fsync and
 *                         unlink of any file) and send the process SIGKILL just before the
 *                         N-th one, or just after it with OTK_FAULT_KILL_WHEN=after.
 *   OTK_FAULT_LOG=PATH    append one line per file event ("event N OP") to PATH, so that a
 *                         test can count the events of a run.
 *   OTK_FAULT_DIR_AT_RENAME=1  just before the first rename of the temporary file, remove
 *                         what stands at its target and make an empty directory there, as
 *                         another program meddling with the vault would.
 *   OTK_FAULT_FSYNC_DELAY_MS=N  wait N milliseconds before each fsync of the temporary file,
 *                         whatever signals arrive meanwhile: a wide window in which the
 *                         temporary file exists, for a test to send signals into.
 *
 * Without these variables every call passes straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static const char kTempPrefix[] = ".accounts-";

static int g_ready;
static char g_fault_op[16];
static int g_fault_errno;
static long g_fault_nth;  /* 0: every call */
static long g_fault_seen;
static long g_kill_at;    /* 0: never */
static int g_kill_after;
static long g_events;
static char g_log[4096];
static int g_dir_at_rename;
static long g_fsync_delay_ms;

static int errno_by_name(const char* s) {
  if (strcmp(s, "ENOSPC") == 0) return ENOSPC;
  if (strcmp(s, "EIO") == 0) return EIO;
  if (strcmp(s, "EDQUOT") == 0) return EDQUOT;
  if (strcmp(s, "EROFS") == 0) return EROFS;
  if (strcmp(s, "EACCES") == 0) return EACCES;
  if (strcmp(s, "EXDEV") == 0) return EXDEV;
  return atoi(s);
}

static void setup(void) {
  if (g_ready) return;
  g_ready = 1;
  const char* fault = getenv("OTK_FAULT");
  if (fault != NULL && *fault != '\0') {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", fault);
    char* save = NULL;
    const char* op = strtok_r(buf, ":", &save);
    const char* err = strtok_r(NULL, ":", &save);
    const char* nth = strtok_r(NULL, ":", &save);
    if (op != NULL && err != NULL) {
      snprintf(g_fault_op, sizeof g_fault_op, "%s", op);
      g_fault_errno = errno_by_name(err);
      g_fault_nth = nth != NULL ? atol(nth) : 0;
    }
  }
  const char* kill_at = getenv("OTK_FAULT_KILL_AT");
  if (kill_at != NULL) g_kill_at = atol(kill_at);
  const char* when = getenv("OTK_FAULT_KILL_WHEN");
  g_kill_after = when != NULL && strcmp(when, "after") == 0;
  const char* log = getenv("OTK_FAULT_LOG");
  if (log != NULL) snprintf(g_log, sizeof g_log, "%s", log);
  const char* dir_at_rename = getenv("OTK_FAULT_DIR_AT_RENAME");
  g_dir_at_rename = dir_at_rename != NULL && strcmp(dir_at_rename, "1") == 0;
  const char* fsync_delay = getenv("OTK_FAULT_FSYNC_DELAY_MS");
  if (fsync_delay != NULL) g_fsync_delay_ms = atol(fsync_delay);
}

/* Sleeps `ms` milliseconds in all, resuming after every signal handled meanwhile. */
static void sleep_through(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

static int is_temp_path(const char* path) {
  if (path == NULL) return 0;
  const char* base = strrchr(path, '/');
  base = base != NULL ? base + 1 : path;
  return strncmp(base, kTempPrefix, sizeof kTempPrefix - 1) == 0;
}

static int is_temp_fd(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = '\0';
  return is_temp_path(target);
}

static void log_event(const char* op) {
  if (g_log[0] == '\0') return;
  static int (*real_open)(const char*, int, ...);
  static ssize_t (*real_write)(int, const void*, size_t);
  static int (*real_close)(int);
  if (real_open == NULL) {
    real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    real_write = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    real_close = (int (*)(int))dlsym(RTLD_NEXT, "close");
  }
  const int fd = real_open(g_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  const int len = snprintf(line, sizeof line, "event %ld %s\n", g_events, op);
  if (len > 0) (void)real_write(fd, line, (size_t)len);
  (void)real_close(fd);
}

/* Called before a counted call: counts it, kills before it when asked, and tells whether
 * the call is to fail (the errno is then set). */
static int before(const char* op, int on_temp) {
  setup();
  ++g_events;
  log_event(op);
  if (g_kill_at != 0 && !g_kill_after && g_events == g_kill_at) raise(SIGKILL);
  if (on_temp && g_fault_errno != 0 && strcmp(op, g_fault_op) == 0) {
    ++g_fault_seen;
    if (g_fault_nth == 0 || g_fault_seen == g_fault_nth) {
      errno = g_fault_errno;
      return 1;
    }
  }
  return 0;
}

static void after(void) {
  if (g_kill_at != 0 && g_kill_after && g_events == g_kill_at) raise(SIGKILL);
}

#define REAL(name, ret, params) \
  static ret(*real_##name) params; \
  if (real_##name == NULL) real_##name = (ret(*) params)dlsym(RTLD_NEXT, #name)

static int open_common(int (*real)(int, const char*, int, ...), int dirfd, const char* path,
                       int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && is_temp_path(path)) {
    if (before("create", 1)) return -1;
    const int fd = real(dirfd, path, flags, mode);
    after();
    return fd;
  }
  return real(dirfd, path, flags, mode);
}

static int open_via_openat(int dirfd, const char* path, int flags, ...);

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(open_via_openat, AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(open_via_openat, AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = (mode_t)va_arg(ap, int);
    va_end(ap);
  }
  return open_common(open_via_openat, dirfd, path, flags, mode);
}

static int open_via_openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat, int, (int, const char*, int, ...));
  mode_t mode = 0;
  va_list ap;
  va_start(ap, flags);
  mode = (mode_t)va_arg(ap, int);
  va_end(ap);
  return real_openat(dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write, ssize_t, (int, const void*, size_t));
  if (fd > 2 && is_temp_fd(fd)) {
    if (before("write", 1)) return -1;
    const ssize_t r = real_write(fd, buf, n);
    after();
    return r;
  }
  return real_write(fd, buf, n);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod, int, (int, mode_t));
  if (is_temp_fd(fd)) {
    if (before("fchmod", 1)) return -1;
    const int r = real_fchmod(fd, mode);
    after();
    return r;
  }
  return real_fchmod(fd, mode);
}

int fsync(int fd) {
  REAL(fsync, int, (int));
  const int on_temp = is_temp_fd(fd);
  setup();
  if (on_temp && g_fsync_delay_ms > 0) sleep_through(g_fsync_delay_ms);
  if (before("fsync", on_temp)) return -1;
  const int r = real_fsync(fd);
  after();
  return r;
}

int close(int fd) {
  REAL(close, int, (int));
  if (fd > 2 && is_temp_fd(fd)) {
    if (before("close", 1)) {
      const int saved = errno;
      (void)real_close(fd);  /* a failing close still releases the descriptor */
      errno = saved;
      return -1;
    }
    const int r = real_close(fd);
    after();
    return r;
  }
  return real_close(fd);
}

int rename(const char* from, const char* to) {
  REAL(rename, int, (const char*, const char*));
  if (is_temp_path(from)) {
    setup();
    if (g_dir_at_rename) {
      REAL(unlink, int, (const char*));
      g_dir_at_rename = 0;
      (void)real_unlink(to);
      (void)mkdir(to, 0700);
    }
    if (before("rename", 1)) return -1;
    const int r = real_rename(from, to);
    after();
    return r;
  }
  return real_rename(from, to);
}

int remove(const char* path) {
  REAL(remove, int, (const char*));
  if (before("remove", 1)) return -1;
  const int r = real_remove(path);
  after();
  return r;
}

int unlink(const char* path) {
  REAL(unlink, int, (const char*));
  if (before("unlink", is_temp_path(path))) return -1;
  const int r = real_unlink(path);
  after();
  return r;
}

int chmod(const char* path, mode_t mode) {
  REAL(chmod, int, (const char*, mode_t));
  if (before("chmod", 1)) return -1;
  const int r = real_chmod(path, mode);
  after();
  return r;
}
