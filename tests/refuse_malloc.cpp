// Preloaded into a program, refuses one allocation: the first request of
// OPCOST_REFUSE_SIZE bytes after OPCOST_REFUSE_AFTER such requests have been granted.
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
    return text ? std::atol(text) : 0L;
  }();
  if (static_cast<long>(size) == refused_size && granted-- == 0) return nullptr;
  return __libc_malloc(size);
}
