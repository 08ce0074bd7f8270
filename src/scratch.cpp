#include "scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "fail.h"

namespace {

// What the signal handler needs lives here, not on the driver's stack.
char created[32];
int created_fd = -1;
// The 64-bit forms of stat: in a 32-bit build plain stat fails on a file system with
// 64-bit inode numbers.
struct stat64 created_identity;
volatile std::sig_atomic_t exists = 0;

// The signals handled while the file exists, and what each had before.
sigset_t handled;
struct sigaction displaced[NSIG];

// Every signal whose default action ends the process: all but those that are ignored,
// stop or continue the process by default, and the two that cannot be caught.
bool ends_the_process(int signal) {
  switch (signal) {
    case SIGKILL: case SIGSTOP: case SIGCHLD: case SIGCONT: case SIGTSTP:
    case SIGTTIN: case SIGTTOU: case SIGURG: case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// The name can have been given to another file, or to a link, since the create.
bool name_leads_to_created() {
  struct stat64 named;
  return lstat64(created, &named) == 0 && named.st_dev == created_identity.st_dev &&
         named.st_ino == created_identity.st_ino;
}

// Removes the file, then lets the signal end the process as it would have: the action it
// had before (by default, the default action) takes it once this handler returns.
extern "C" void remove_and_end(int signal) {
  if (exists && name_leads_to_created()) unlink(created);
  sigaction(signal, &displaced[signal], nullptr);
  raise(signal);
}

// Blocks the signals that would end the run, except those the user has set to be ignored
// (nohup, for one), which stay ignored; returns the mask to go back to.
sigset_t block_ending_signals() {
  sigemptyset(&handled);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (!ends_the_process(signal) || sigaction(signal, nullptr, &displaced[signal]) != 0) continue;
    if (displaced[signal].sa_handler != SIG_IGN) sigaddset(&handled, signal);
  }
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  return before;
}

// Gives every handled signal the action, or back the one it had before (with none).
void set_handled_signals_to(const struct sigaction* action) {
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&handled, signal) == 1)
      sigaction(signal, action ? action : &displaced[signal], nullptr);
}

int refuse_close(void*) {
  errno = EBADF;
  return -1;
}

// A stream that cannot be written (its mode is "r"), whose reads find nothing (it has no
// read function) and whose close fails: every call on it fails at once and changes
// nothing, as on a stream that did not open, where glibc would crash on a null one.
FILE* failing_stream() {
  cookie_io_functions_t calls{};
  calls.close = refuse_close;
  FILE* stream = fopencookie(nullptr, "r", calls);
  if (stream == nullptr) {
    scratch_remove();
    out_of_memory("a stream for the scratch file");
  }
  return stream;
}

FILE* failing_stream_instead(const char* failure, int cause, const char* consequence) {
  FILE* stream = failing_stream();
  std::fprintf(stderr, "opcost: %s (%s); %s\n", failure, std::strerror(cause), consequence);
  return stream;
}

}  // namespace

FILE* scratch_create(char* fname) {
  sigset_t before = block_ending_signals();
  int fd = open(fname, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) {
    std::strcat(fname, ".XXXXXX");
    fd = mkstemp(fname);
  }
  int cause = errno;
  if (fd >= 0) {
    std::strcpy(created, fname);
    created_fd = fd;
    fstat64(fd, &created_identity);
    exists = 1;
    struct sigaction removing = {};
    removing.sa_handler = remove_and_end;
    removing.sa_mask = handled;
    set_handled_signals_to(&removing);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!exists)
    return failing_stream_instead("cannot create a scratch file in the current directory", cause,
                                  "the Input/Output figures time calls that fail at once");
  return scratch_reopen("w");
}

FILE* scratch_reopen(const char* mode) {
  if (!exists) return failing_stream();
  int fd = dup(created_fd);
  bool ready = fd >= 0 && (mode[0] != 'w' || ftruncate(fd, 0) == 0) && lseek(fd, 0, SEEK_SET) == 0;
  if (FILE* stream = ready ? fdopen(fd, mode) : nullptr) return stream;
  int cause = errno;
  if (fd >= 0) close(fd);
  return failing_stream_instead("cannot open a stream on the scratch file", cause,
                                "the next Input/Output figure times calls that fail at once");
}

void scratch_remove() {
  if (!exists) return;
  sigset_t before;
  sigprocmask(SIG_BLOCK, &handled, &before);
  if (name_leads_to_created()) unlink(created);
  close(created_fd);
  exists = 0;
  set_handled_signals_to(nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
