// The probe's observation hook. After every operation, and after the zero fill of v, it
// appends one line to the file named by OPCOST_OBSERVE_FILE:
//   text, i1, i2, i3, i4, f1, f2, f3, n, clock readings so far, records on the list,
//   value on top (or -), elements of v equal to their index and elements of v that are 0
//   (or - and -), fname, s, bytes of a list record, bytes of a plain int, the scratch
//   stream's error and end-of-file indicators after a file operation (or -), and where
//   standard output stood at each clock reading since the last line
// separated by tabs, floats with 9 significant digits, newlines in s written as \n.
// After the two writing operations it also copies what the scratch stream wrote, read
// back through the stream's own descriptor, to OPCOST_OBSERVE_FILE.<text>.
// To interrupt or disturb a run at a known point, right after the operation named by
// OPCOST_OBSERVE_AT it raises the signal numbered OPCOST_OBSERVE_RAISE and then runs the
// shell command OPCOST_OBSERVE_RUN, each where given.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "observe.h"
#include "probe.h"

namespace {

std::string escaped(const char* text) {
  std::string out;
  for (; *text; ++text) out += *text == '\n' ? std::string("\\n") : std::string(1, *text);
  return out;
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool is_file_operation(const char* text) {
  for (const char* call : {"fputs(", "fgets(", "fprintf(", "fscanf("})
    if (starts_with(text, call)) return true;
  return false;
}

std::string indicators(FILE* stream) {
  if (std::ferror(stream)) return std::feof(stream) ? "error,end" : "error";
  return std::feof(stream) ? "end" : "good";
}

void copy_written(FILE* stream, const std::string& to) {
  std::fflush(stream);
  int fd = fileno(stream);
  if (fd < 0) return;
  if (std::FILE* out = std::fopen(to.c_str(), "w")) {
    char buffer[4096];
    off_t at = 0;
    for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, at)) > 0; at += got)
      std::fwrite(buffer, 1, static_cast<size_t>(got), out);
    std::fclose(out);
  }
}

std::string offsets_since(long reported) {
  std::string list;
  for (long k = reported; k < scripted_readings(); ++k)
    list += (k > reported ? "," : "") + std::to_string(output_offset_at_reading(k));
  return list.empty() ? "-" : list;
}

}  // namespace

void observe(const char* text, const workspace_view& w) {
  const char* path = std::getenv("OPCOST_OBSERVE_FILE");
  if (path == nullptr) return;

  long records = 0;
  for (const node* record = top; record; record = record->next) ++records;
  std::string on_top = top ? std::to_string(static_cast<int>(top->value)) : "-";
  std::string identity = "-", zeros = "-";
  if (starts_with(text, "v[")) {
    long equal = 0, zero = 0;
    for (int k = 0; k < w.n; ++k) {
      equal += (*w.v)[k] == k;
      zero += (*w.v)[k] == 0;
    }
    identity = std::to_string(equal);
    zeros = std::to_string(zero);
  }
  std::string stream = is_file_operation(text) ? indicators(*w.fp) : "-";
  static long reported = 0;
  std::string offsets = offsets_since(reported);
  reported = scripted_readings();

  if (std::FILE* out = std::fopen(path, "a")) {
    std::fprintf(out,
                 "%s\t%d\t%d\t%d\t%d\t%.9g\t%.9g\t%.9g\t%d\t%ld\t%ld\t%s\t%s\t%s\t%s\t%s\t%zu\t%zu\t%s\t%s\n",
                 text, static_cast<int>(w.i1), static_cast<int>(w.i2), static_cast<int>(w.i3),
                 static_cast<int>(w.i4), w.f1, w.f2, w.f3, static_cast<int>(w.n),
                 scripted_readings(), records, on_top.c_str(), identity.c_str(), zeros.c_str(),
                 w.fname, escaped(w.s).c_str(), sizeof(node), sizeof(integer), stream.c_str(),
                 offsets.c_str());
    std::fclose(out);
  }
  if (starts_with(text, "fputs(") || starts_with(text, "fprintf("))
    copy_written(*w.fp, std::string(path) + "." + std::string(text, std::strcspn(text, "(")));

  const char* at = std::getenv("OPCOST_OBSERVE_AT");
  if (at == nullptr || std::strcmp(at, text) != 0) return;
  if (const char* signal = std::getenv("OPCOST_OBSERVE_RAISE")) std::raise(std::atoi(signal));
  if (const char* command = std::getenv("OPCOST_OBSERVE_RUN")) std::system(command);
}
