// The probe's observation hook. After every operation it appends one line to the file
// named by OPCOST_OBSERVE_FILE:
//   text, i1, i2, i3, i4, f1, f2, f3, n, clock readings so far, records on the list,
//   value on top (or -), elements of v equal to their index (or -), fname, s,
//   bytes of a list record, bytes of a plain int
// separated by tabs, floats with 9 significant digits, newlines in s written as \n.
// After the two writing operations it also copies the scratch file, flushed, to
// OPCOST_OBSERVE_FILE.<text>. OPCOST_OBSERVE_RAISE="<signal>:<text>" raises that signal
// right after that operation, to interrupt a run at a known point.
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

void copy_scratch(const workspace_view& w, const std::string& to) {
  std::fflush(*w.fp);
  std::FILE* in = std::fopen(w.fname, "r");
  std::FILE* out = std::fopen(to.c_str(), "w");
  if (in && out) {
    int c;
    while ((c = std::fgetc(in)) != EOF) std::fputc(c, out);
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
}

}  // namespace

void observe(const char* text, const workspace_view& w) {
  const char* path = std::getenv("OPCOST_OBSERVE_FILE");
  if (path == nullptr) return;

  long records = 0;
  for (const node* record = top; record; record = record->next) ++records;
  std::string on_top = top ? std::to_string(static_cast<int>(top->value)) : "-";
  std::string identity = "-";
  if (std::strncmp(text, "v[", 2) == 0) {
    long equal = 0;
    for (int k = 0; k < w.n; ++k) equal += (*w.v)[k] == k;
    identity = std::to_string(equal);
  }

  if (std::FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s\t%d\t%d\t%d\t%d\t%.9g\t%.9g\t%.9g\t%d\t%ld\t%ld\t%s\t%s\t%s\t%s\t%zu\t%zu\n", text,
                 static_cast<int>(w.i1), static_cast<int>(w.i2), static_cast<int>(w.i3),
                 static_cast<int>(w.i4), w.f1, w.f2, w.f3, static_cast<int>(w.n),
                 scripted_readings(), records, on_top.c_str(), identity.c_str(), w.fname,
                 escaped(w.s).c_str(), sizeof(node), sizeof(integer));
    std::fclose(out);
  }
  if (std::strncmp(text, "fputs", 5) == 0 || std::strncmp(text, "fprintf", 7) == 0)
    copy_scratch(w, std::string(path) + "." + std::string(text, std::strcspn(text, "(")));

  if (const char* raise_at = std::getenv("OPCOST_OBSERVE_RAISE")) {
    char* rest;
    int signal = static_cast<int>(std::strtol(raise_at, &rest, 10));
    if (*rest == ':' && std::strcmp(rest + 1, text) == 0) std::raise(signal);
  }
}
