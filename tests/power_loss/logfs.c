/* A FUSE file system of one disk file that logs every write and flush it receives, in order. */
/*
 * Power-loss recorder. It serves two files:
 *
 *   /disk  the disk image, kept in a backing file; put a loop device on it.
 *          Opened with direct I/O, so no page cache sits between the loop
 *          device and this process: every write the block layer passes down
 *          arrives here as it is written, and every FLUSH (which the loop
 *          device turns into an fsync of its backing file) arrives as an
 *          fsync once the writes that completed before it have arrived.
 *   /ctl   commands, one a line: "mark LABEL" appends a mark to the log;
 *          "snapshot PATH" copies the backing file (as it is now) to PATH.
 *
 * The log is a sequence of records, each a header followed by its payload:
 *   u32 type (1 write, 2 flush, 3 mark), u32 length, u64 offset
 *   write: the bytes written; flush: none; mark: the label.
 * The process runs single-threaded (-s), so the log's order is the order
 * the requests were answered in: a write is answered (and the bio
 * completed) only after it is in the log.
 *
 * usage: logfs BACKING LOG MOUNTPOINT [fuse options]
 */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kWrite = 1, kFlush = 2, kMark = 3 };

struct record_header {
  uint32_t type;
  uint32_t length;
  uint64_t offset;
};

static int backing_fd = -1;
static int log_fd = -1;
static char ctl_buffer[4096];
static size_t ctl_used;

static int write_all(int fd, const void *data, size_t size) {
  const char *p = data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

static int log_record(uint32_t type, uint64_t offset, const void *data, uint32_t length) {
  struct record_header header = {type, length, offset};
  int rc = write_all(log_fd, &header, sizeof header);
  if (rc == 0 && length > 0) rc = write_all(log_fd, data, length);
  return rc;
}

static int copy_backing(const char *path) {
  int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return -errno;
  struct stat st;
  if (fstat(backing_fd, &st) != 0 || ftruncate(out, st.st_size) != 0) {
    close(out);
    return -EIO;
  }
  /* Only the data ranges, so the copy stays as sparse as the image. */
  off_t pos = 0;
  static char chunk[1 << 20];
  while (pos < st.st_size) {
    off_t data = lseek(backing_fd, pos, SEEK_DATA);
    if (data < 0) break;
    off_t hole = lseek(backing_fd, data, SEEK_HOLE);
    for (off_t at = data; at < hole;) {
      size_t want = (size_t)(hole - at) < sizeof chunk ? (size_t)(hole - at) : sizeof chunk;
      ssize_t n = pread(backing_fd, chunk, want, at);
      if (n <= 0 || pwrite(out, chunk, (size_t)n, at) != n) {
        close(out);
        return -EIO;
      }
      at += n;
    }
    pos = hole;
  }
  int rc = fsync(out) == 0 ? 0 : -errno;
  close(out);
  return rc;
}

static int run_command(char *line) {
  if (strncmp(line, "mark ", 5) == 0) return log_record(kMark, 0, line + 5, strlen(line + 5));
  if (strncmp(line, "snapshot ", 9) == 0) return copy_backing(line + 9);
  return -EINVAL;
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (strcmp(path, "/disk") == 0) {
    struct stat backing;
    if (fstat(backing_fd, &backing) != 0) return -errno;
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = backing.st_size;
  } else if (strcmp(path, "/ctl") == 0) {
    st->st_mode = S_IFREG | 0200;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  fill(buf, "disk", NULL, 0, 0);
  fill(buf, "ctl", NULL, 0, 0);
  return 0;
}

static int fs_open(const char *path, struct fuse_file_info *fi) {
  if (strcmp(path, "/disk") != 0 && strcmp(path, "/ctl") != 0) return -ENOENT;
  fi->direct_io = 1;
  fi->keep_cache = 0;
  return 0;
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  (void)size;
  (void)fi;
  /* The shell's ">" truncates /ctl; the disk keeps its size. */
  return strcmp(path, "/ctl") == 0 ? 0 : -EPERM;
}

static int fs_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi) {
  (void)fi;
  if (strcmp(path, "/disk") != 0) return -EACCES;
  ssize_t n = pread(backing_fd, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_write(const char *path, const char *buf, size_t size, off_t offset,
                    struct fuse_file_info *fi) {
  (void)fi;
  if (strcmp(path, "/ctl") == 0) {
    for (size_t i = 0; i < size; ++i) {
      if (buf[i] == '\n' || ctl_used + 1 >= sizeof ctl_buffer) {
        ctl_buffer[ctl_used] = '\0';
        ctl_used = 0;
        int rc = run_command(ctl_buffer);
        if (rc != 0) return rc;
      } else {
        ctl_buffer[ctl_used++] = buf[i];
      }
    }
    return (int)size;
  }
  if (strcmp(path, "/disk") != 0) return -EACCES;
  /* Logged first: once the write is answered it may be counted on. */
  int rc = log_record(kWrite, (uint64_t)offset, buf, (uint32_t)size);
  if (rc != 0) return rc;
  ssize_t n = pwrite(backing_fd, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int fs_fsync(const char *path, int datasync, struct fuse_file_info *fi) {
  (void)datasync;
  (void)fi;
  if (strcmp(path, "/disk") != 0) return 0;
  return log_record(kFlush, 0, NULL, 0);
}

static const struct fuse_operations operations = {
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .open = fs_open,
    .truncate = fs_truncate,
    .read = fs_read,
    .write = fs_write,
    .fsync = fs_fsync,
};

int main(int argc, char *argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s BACKING LOG MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  backing_fd = open(argv[1], O_RDWR);
  log_fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (backing_fd < 0 || log_fd < 0) {
    perror("logfs: open");
    return 1;
  }
  /* fuse_main sees: program, mount point, foreground, single-threaded, extras. */
  char *fuse_argv[64];
  int n = 0;
  fuse_argv[n++] = argv[0];
  fuse_argv[n++] = argv[3];
  fuse_argv[n++] = "-f";
  fuse_argv[n++] = "-s";
  for (int i = 4; i < argc && n < 63; ++i) fuse_argv[n++] = argv[i];
  fuse_argv[n] = NULL;
  return fuse_main(n, fuse_argv, &operations, NULL);
}
