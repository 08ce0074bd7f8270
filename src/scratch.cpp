#include "scratch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The signal handler needs the name without touching the driver's stack.
char created[32];
volatile std::sig_atomic_t exists = 0;

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_and_die(int signal) {
  if (exists) unlink(created);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Signals the user has set to be ignored (nohup, for one) stay ignored.
void on_interrupt(void (*handler)(int)) {
  for (int signal : interrupts) {
    struct sigaction current;
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_IGN) std::signal(signal, handler);
  }
}

// A stream that cannot be written (its mode is "r") and whose reads find the end at
// once (it has no read function): every timed call fails immediately and changes
// nothing, where glibc would crash on a null stream.
FILE* failing_stream() { return fopencookie(nullptr, "r", cookie_io_functions_t{}); }

FILE* own(const char* fname, FILE* stream) {
  std::strcpy(created, fname);
  exists = 1;
  on_interrupt(remove_and_die);
  return stream;
}

}  // namespace

FILE* scratch_create(char* fname) {
  if (FILE* stream = std::fopen(fname, "wx")) return own(fname, stream);
  if (errno == EEXIST) {
    std::strcat(fname, ".XXXXXX");
    int fd = mkstemp(fname);
    if (fd >= 0) {
      if (FILE* stream = fdopen(fd, "w")) return own(fname, stream);
      int cause = errno;
      close(fd);
      unlink(fname);
      errno = cause;
    }
  }
  std::fprintf(stderr,
               "opcost: cannot create a scratch file in the current directory (%s); "
               "the Input/Output figures time calls that fail at once\n",
               std::strerror(errno));
  return failing_stream();
}

FILE* scratch_open(const char* fname, const char* mode) {
  if (exists) {
    if (FILE* stream = std::fopen(fname, mode)) return stream;
  }
  return failing_stream();
}

void scratch_remove(const char* fname) {
  if (!exists) return;
  std::remove(fname);
  exists = 0;
  on_interrupt(SIG_DFL);
}
