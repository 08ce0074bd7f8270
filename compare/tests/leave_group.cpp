// A stand-in build that leaves the process group it was started in for its parent's, as
// a build that manages its own children might, and then hangs.
#include <unistd.h>

int main() {
  setpgid(0, getpgid(getppid()));
  pause();
}
