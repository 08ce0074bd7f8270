// The programs this configure built, each build's own and its ns program (generated from
// build/builds.cmake).
#pragma once

#include <string>
#include <vector>

struct program {
  std::string id;       // flat, flat-ns, optimised, optimised-ns, 16bit, 16bit-ns, flat-aarch64...
  std::string build;    // flat, optimised, 16bit, flat-aarch64...
  std::string name;     // opcost, opcost-ns, opcost16 or opcost16-ns
  int bits;             // width of plain int
  bool optimised;
  int ticks_per_second;  // of the clock it reads
  long clock_step_ns;    // the smallest advance of a reading of that clock
  bool nanos;            // its cost column is in nanoseconds, not microseconds
  int base;              // the nbase its plain int holds
  bool fields_after;     // prints a line's five trial fields after its last trial
  bool trials_in_ticks;  // its trial fields are each trial's ticks, not whole seconds
  std::string shipped;  // the deliverable
  std::string probe;    // scripted clock and observation hook
  std::string shipped_sanitized;
  std::string probe_sanitized;
  std::string driver_object;  // the shipped driver's object; its assembly lies beside it
  std::string target;         // the processor it is built for: i686...
  std::string refuse_malloc;  // the allocator to preload into it that refuses chosen requests

  // g++ names it opcost.cpp.s, clang opcost.s.
  std::string assembly() const;

  int nbase() const { return base; }
  // Only a 16-bit reading of a microsecond clock can reach its limit within a trial.
  bool may_overflow() const { return bits == 16 && ticks_per_second == 1000000; }
  // Bytes of a list record and of the vector: a pointer's are the program's ELF class's.
  int node_bytes() const;
  int vector_bytes() const { return nbase() * bits / 8; }
  // The programs are another processor's, run here by an emulator.
  static const bool emulated;
};

const std::vector<program>& programs();
// The program of this id; or, where the tree has none, the program of the same build and
// variant for another target, named with it ("flat-ns": flat-aarch64-ns).
const program& program_of(const std::string& id);
