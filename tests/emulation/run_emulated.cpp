// Runs a command with the programs of another processor executed by a user-mode emulator,
// registered for that processor's ELF machine only inside a user and mount namespace of the
// command's own: nothing is registered for the rest of the machine. The host's tests and
// opcost-compare exec the programs by path, which an emulator named in front of each
// command would not reach; a handler of the kernel's does.
//
//   run-emulated COMMAND [ARGUMENT...]
//
// The machine, the emulator and the prefix of the programs' loader and libraries are the
// toolchain's (build/cross/), compiled in. The handler is this program again, which starts
// the emulator on the program. It adds what only an emulated program needs:
// LeakSanitizer cannot stop an emulated program's threads to look for leaks, so leak
// detection is off there, and only there (a sanitized program reads its options from the
// process's own environment, which is the emulator's). Both it and the emulator are static
// programs: a dynamic one would take an LD_PRELOAD meant for the emulated program as its own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set in the namespace: this program, started there, is the handler.
const char handler_variable[] = "OPCOST_EMULATED";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "run-emulated: %s\n", what.c_str());
  std::exit(2);
}

[[noreturn]] void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

void write_file(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) fail_errno("cannot open " + path);
  bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int saved = errno;
  close(fd);
  errno = saved;
  if (!whole) fail_errno("cannot write " + path);
}

// The namespace's users are the machine's, one for one, so that a test may still drop to
// an unprivileged user. Only a process privileged outside the namespace may write such a
// map: a child left outside writes it for its parent.
void enter_namespace() {
  int ready[2];
  if (pipe(ready) != 0) fail_errno("pipe");
  pid_t parent = getpid();
  pid_t writer = fork();
  if (writer < 0) fail_errno("fork");
  if (writer == 0) {
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1) _exit(1);
    std::string proc = "/proc/" + std::to_string(parent);
    write_file(proc + "/uid_map", "0 0 4294967295\n");
    write_file(proc + "/gid_map", "0 0 4294967295\n");
    _exit(0);
  }
  close(ready[0]);
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail_errno("cannot make a user and mount namespace");
  if (write(ready[1], "x", 1) != 1) fail_errno("pipe");
  close(ready[1]);
  int status = 0;
  if (waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("cannot map the machine's users into a namespace (it takes root)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail_errno("cannot make the mounts private");
}

// A handler for the machine's 64-bit little-endian ELF executables, fixed or
// position-independent. "F" opens the handler now, so that it is found whatever the
// program's root and user.
std::string registration(const std::string& handler) {
  char bytes[17];
  std::snprintf(bytes, sizeof bytes, "\\x%02x\\x%02x", OPCOST_ELF_MACHINE & 0xff, OPCOST_ELF_MACHINE >> 8);
  return std::string(":opcost-emulated:M::") +
         "\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00" + bytes + ":" +
         "\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:" +
         handler + ":F\n";
}

[[noreturn]] void set_up_and_run(char** command) {
  if (access(OPCOST_EMULATOR, X_OK) != 0) fail_errno(std::string("no emulator ") + OPCOST_EMULATOR + " (./setup unpacks it)");
  char* self = realpath("/proc/self/exe", nullptr);
  if (!self) fail_errno("cannot find this program");
  enter_namespace();
  const char* binfmt = "/proc/sys/fs/binfmt_misc";
  if (mount("binfmt_misc", binfmt, "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    if (errno == EPERM)
      fail("this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 and later "
           "do), and nothing is registered for the whole machine instead");
    fail_errno(std::string("cannot mount ") + binfmt);
  }
  write_file(std::string(binfmt) + "/register", registration(self));
  setenv(handler_variable, "1", 1);
  execvp(command[0], command);
  fail_errno(std::string("cannot run ") + command[0]);
}

// As the handler: PROGRAM [ARGUMENT...], as the kernel passes them.
[[noreturn]] void emulate(int argc, char** argv) {
  std::string options = "detect_leaks=0";
  if (const char* given = std::getenv("ASAN_OPTIONS"); given && *given) options = options + ":" + given;
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  std::vector<char*> arguments = {const_cast<char*>(OPCOST_EMULATOR), const_cast<char*>("-L"),
                                  const_cast<char*>(OPCOST_EMULATOR_PREFIX)};
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  arguments.push_back(nullptr);
  execv(OPCOST_EMULATOR, arguments.data());
  fail_errno(std::string("cannot run ") + OPCOST_EMULATOR);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(handler_variable) && argc >= 2) emulate(argc, argv);
  if (argc < 2) fail("usage: run-emulated COMMAND [ARGUMENT...]");
  set_up_and_run(argv + 1);
}
