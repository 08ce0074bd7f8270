// Preloaded into a program, refuses allocations: once OPCOST_REFUSE_AFTER requests of
// OPCOST_REFUSE_SIZE bytes (of any size, where that is not given) have been granted, it
// refuses the next such request, and with OPCOST_REFUSE_ALL set every request after it.
// Every other request goes to the C library's allocator.
#include <cstddef>
#include <cstdlib>

extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  static const long refused_size = [] {
    const char* text = std::getenv("OPCOST_REFUSE_SIZE");
    return text ? std::atol(text) : -1L;
  }();
  static long granted = [] {
    const char* text = std::getenv("OPCOST_REFUSE_AFTER");
    return text ? std::atol(text) : -1L;
  }();
  static const bool refuse_all = std::getenv("OPCOST_REFUSE_ALL") != nullptr;
  static bool refusing = false;
  if (refusing) return nullptr;
  if (refused_size < 0 || static_cast<long>(size) == refused_size) {
    if (granted-- == 0) {
      refusing = refuse_all;
      return nullptr;
    }
  }
  return __libc_malloc(size);
}
