// The machine-code reader and the loop section that every program carries: what the
// reader says an instruction reads and writes, that the section places each row's loop
// where the program's labels do, stripped or not, and that a section that is missing or
// cannot be true is refused with the fault named.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "catalogue.h"
#include "disassembly.h"
#include "process.h"
#include "processor.h"
#include "programs.h"

namespace {

// Capstone 4 reports the x87, movups and vmovss stores and lea's address as reads; what the reader
// reports must be what each instruction does.
TEST(reader, reports_what_each_instruction_reads_and_writes_in_memory) {
  struct expected {
    std::vector<std::uint8_t> bytes;
    const char* text;
    bool read, write;
  };
  const expected table[] = {
      {{0xdd, 0x1c, 0x24}, "fstpl (%esp)", false, true},
      {{0xd9, 0x5c, 0x24, 0x04}, "fstps 4(%esp)", false, true},
      {{0xdb, 0x5d, 0xf8}, "fistpl -8(%ebp)", false, true},
      {{0x0f, 0x11, 0x00}, "movups %xmm0,(%eax)", false, true},
      {{0x0f, 0x10, 0x00}, "movups (%eax),%xmm0", true, false},
      {{0xf3, 0x0f, 0x11, 0x45, 0xfc}, "movss %xmm0,-4(%ebp)", false, true},
      {{0xc5, 0xfa, 0x11, 0x45, 0xfc}, "vmovss %xmm0,-4(%ebp)", false, true},
      {{0xc5, 0xfa, 0x10, 0x45, 0xfc}, "vmovss -4(%ebp),%xmm0", true, false},
      {{0x8d, 0x48, 0x04}, "leal 4(%eax),%ecx", false, false},
      {{0x66, 0x0f, 0x1f, 0x04, 0x00}, "nopw (%eax,%eax,1)", false, false},
      {{0x83, 0x45, 0xf8, 0x01}, "addl $1,-8(%ebp)", true, true},
      {{0x03, 0x45, 0xf8}, "addl -8(%ebp),%eax", true, false},
      {{0xff, 0x45, 0xf8}, "incl -8(%ebp)", true, true},
      {{0x83, 0x7d, 0xfc, 0x05}, "cmpl $5,-4(%ebp)", true, false},
      {{0xff, 0x75, 0xfc}, "pushl -4(%ebp)", true, false},
      {{0x8f, 0x45, 0xfc}, "popl -4(%ebp)", false, true},
      {{0xff, 0x50, 0x04}, "calll *4(%eax)", true, false},
      {{0xdd, 0x44, 0x24, 0x08}, "fldl 8(%esp)", true, false},
  };
  for (const auto& e : table) {
    machine_code::instructions decoded = machine_code::decode(machine_code::processor_named("i686"), e.bytes, 0x1000);
    ASSERT_EQ(decoded.size(), 1u) << e.text;
    const instruction& i = decoded[0];
    EXPECT_EQ(i.text(), e.text);
    ASSERT_EQ(i.memory.size(), 1u) << e.text;
    EXPECT_EQ(i.memory[0].read, e.read) << e.text;
    EXPECT_EQ(i.memory[0].write, e.write) << e.text;
  }
}

// Besides their operands, the stack operations read or write the stack: a call pushes its
// return address, a return pops it, leave pops the frame's base.
TEST(reader, counts_what_the_stack_operations_read_and_write_on_the_stack) {
  struct expected {
    std::vector<std::uint8_t> bytes;
    const char* text;
    int operand_reads, stack_reads, stack_writes;
  };
  const expected table[] = {
      {{0xe8, 0x00, 0x00, 0x00, 0x00}, "calll 0x1005", 0, 0, 1},
      {{0xff, 0x50, 0x04}, "calll *4(%eax)", 1, 0, 1},
      {{0xff, 0xd0}, "calll *%eax", 0, 0, 1},
      {{0x50}, "pushl %eax", 0, 0, 1},
      {{0xff, 0x75, 0xfc}, "pushl -4(%ebp)", 1, 0, 1},
      {{0x58}, "popl %eax", 0, 1, 0},
      {{0xc3}, "retl", 0, 1, 0},
      {{0xc9}, "leave", 0, 1, 0},
      {{0x89, 0xc3}, "movl %eax,%ebx", 0, 0, 0},
  };
  for (const auto& e : table) {
    machine_code::instructions decoded = machine_code::decode(machine_code::processor_named("i686"), e.bytes, 0x1000);
    ASSERT_EQ(decoded.size(), 1u) << e.text;
    const instruction& i = decoded[0];
    EXPECT_EQ(i.text(), e.text);
    EXPECT_EQ(static_cast<int>(i.memory_read().size()), e.operand_reads) << e.text;
    EXPECT_EQ(i.stack_reads, e.stack_reads) << e.text;
    EXPECT_EQ(i.stack_writes, e.stack_writes) << e.text;
  }
}

// The section places every row where the labels do, with the row's text, and names the
// functions the trial calls; a stripped copy still carries it whole.
TEST(loop_section, places_every_row_where_the_labels_do_and_survives_stripping) {
  scratch_directory scratch;
  for (const program& p : programs()) {
    if (p.optimised && !OPCOST_BUILT_BY_GCC) continue;
    SCOPED_TRACE(p.id);
    disassembly code(p.shipped);
    const auto& labelled = code.labelled_loops();
    std::vector<std::string> texts = operation_texts();
    ASSERT_EQ(code.loops().size(), texts.size());
    ASSERT_EQ(labelled.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
      const auto &from_section = code.loops()[k].where, &from_labels = labelled[k].where;
      EXPECT_EQ(from_section.row, static_cast<int>(k) + 1);
      EXPECT_EQ(from_section.text, texts[k]);
      EXPECT_EQ(from_section.trial_start, from_labels.trial_start) << texts[k];
      EXPECT_EQ(from_section.trial_end, from_labels.trial_end) << texts[k];
      EXPECT_EQ(from_section.head, from_labels.head) << texts[k];
      EXPECT_EQ(from_section.edge, from_labels.edge) << texts[k];
      EXPECT_EQ(code.loops()[k].calls(), labelled[k].calls()) << texts[k];
    }
    std::filesystem::path stripped = scratch.path() / p.id;
    run_options strip;
    strip.arguments = {"-o", stripped.string(), p.shipped};
    ASSERT_EQ(run(OPCOST_PROGRAMS_STRIP, ".", strip).exit_status, 0);
    auto loops = machine_code::read_loops(machine_code::elf_image(stripped));
    ASSERT_EQ(loops.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
      EXPECT_TRUE(machine_code::same_code(loops[k].body, code.loops()[k].body)) << texts[k];
      EXPECT_EQ(loops[k].calls(), code.loops()[k].calls()) << texts[k];
    }
  }
}

#ifdef OPCOST_LOOP_SHAPES
// The forms that other compilers and flags give a timed loop and its trial (loop_shapes.cpp),
// each placed where the fixture's labels say, before and after the loop in the order a
// trial runs them; a loop that was copied is a row that says so. The section written from
// the labels places them alike.
TEST(loop_section, places_each_form_another_optimiser_gives_a_loop) {
  const machine_code::elf_image image(OPCOST_LOOP_SHAPES);
  auto at = [&](const std::string& name) {
    for (const auto& symbol : image.symbols())
      if (symbol.name == name) return symbol.address;
    throw std::invalid_argument("the fixture has no label " + name);
  };
  struct form {
    const char* text;
    const char* unplaced;  // what why says; null where it is placed
    // The labels at the trial's start and end, the loop's head and back edge, where a
    // trial starts, and where the code after the loop starts in the order it runs.
    std::string start, end, head, edge, entry, after;
  };
  const form table[] = {
      {"the harness's form", nullptr, "shape_1_trial", "shape_1_end", "timed_loop_0_3", "shape_1_edge",
       "shape_1_trial", "shape_1_after"},
      {"a branching body", nullptr, "shape_2_trial", "shape_2_end", "shape_2_head", "shape_2_edge", "shape_2_entry",
       "shape_2_trial"},
      {"a copied loop", "the optimiser made 2 copies of it, one chosen as the program runs", "", "", "", "", "", ""},
      {"the last loop", nullptr, "shape_4_trial", "shape_4_end", "shape_4_head", "shape_4_edge", "shape_4_entry",
       "shape_4_trial"},
      {"a trial after the return", nullptr, "timed_loop_4_10", "shape_5_end", "timed_loop_4_10", "shape_5_edge",
       "shape_5_entry", "shape_5_after"},
  };
  const machine_code::program_code code(image);
  scratch_directory scratch;
  std::filesystem::path recorded = scratch.path() / "shapes";
  std::filesystem::copy_file(OPCOST_LOOP_SHAPES, recorded);
  machine_code::record_loops(recorded, "/usr/bin/objcopy", [&](const std::vector<std::string>& argv) {
    run_options options;
    options.arguments.assign(argv.begin() + 1, argv.end());
    return run(argv[0], scratch.path(), options).exit_status == 0 ? "" : "failed";
  });
  const auto read = machine_code::read_loops(machine_code::elf_image(recorded));
  ASSERT_EQ(code.loops().size(), std::size(table));
  ASSERT_EQ(read.size(), std::size(table));
  for (size_t k = 0; k < std::size(table); ++k) {
    const form& f = table[k];
    SCOPED_TRACE(f.text);
    for (const timed_loop& loop : {code.loops()[k], read[k]}) {
      const machine_code::loop_location& where = loop.where;
      EXPECT_EQ(where.text, f.text);
      if (f.unplaced) {
        EXPECT_NE(where.unplaced.find(f.unplaced), std::string::npos) << where.unplaced;
        EXPECT_TRUE(loop.body.empty() && loop.before.empty() && loop.after.empty());
        continue;
      }
      EXPECT_EQ(where.unplaced, "");
      EXPECT_EQ(where.trial_start, at(f.start));
      EXPECT_EQ(where.trial_end, at(f.end));
      EXPECT_EQ(where.head, at(f.head));
      EXPECT_EQ(where.edge, at(f.edge));
      ASSERT_FALSE(loop.before.empty());
      ASSERT_FALSE(loop.after.empty());
      EXPECT_EQ(loop.before.front().address, at(f.entry));
      EXPECT_EQ(loop.after.front().address, at(f.after));
      // Before, loop and after are the trial's code, each instruction once.
      EXPECT_EQ(loop.before.size() + loop.body.size() + loop.after.size(),
                machine_code::decode(image.cpu(), *image.code(where.trial_start, where.trial_end), where.trial_start)
                    .size());
    }
    EXPECT_TRUE(machine_code::same_code(read[k].before, code.loops()[k].before));
    EXPECT_TRUE(machine_code::same_code(read[k].after, code.loops()[k].after));
  }
  // A variable the optimiser moved has each of its homes; one named relative to each
  // instruction that names it has the one place.
  EXPECT_EQ(code.homes().at("v"), (std::set<std::string>{"8(%rsp)", "0x10(%rsp)"}));
  EXPECT_EQ(code.homes().at("table"), std::set<std::string>{machine_code::hex(at("table"))});
}
#endif

std::string section_of(const std::string& program) {
  return *machine_code::elf_image(program).section_bytes(machine_code::loop_section);
}

// The program's own section with one change, or with none at all.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in the section");
  return text.replace(at, from.size(), to);
}

// A section that is missing, truncated, inconsistent with the program's code or hostile
// is refused, whole, with its fault named; nothing of it is believed.
TEST(loop_section, that_cannot_be_true_is_refused_with_its_fault) {
  const program& p = program_of("flat-ns");
  const std::string good = section_of(p.shipped);
  // The count a program's section starts with is one loop per row of the catalogue.
  const std::string count = "loops=" + std::to_string(operation_texts().size()),
                    one_less = std::to_string(operation_texts().size() - 1);
  auto line_of = [&](const std::string& key, int row) {
    size_t at = good.find("row=" + std::to_string(row) + "\n");
    at = good.find(key + "=", at);
    return good.substr(at, good.find('\n', at) - at);
  };
  std::string trial1 = line_of("trial", 1), trial2 = line_of("trial", 2), head2 = line_of("head", 2),
              edge2 = line_of("edge", 2);
  // A jump of row 2's trial past its loop, the trial's own back edge, which leads elsewhere.
  const disassembly code(p.shipped);
  const timed_loop& row2 = code.loops()[1];
  auto elsewhere = std::find_if(row2.after.begin(), row2.after.end(),
                                [&](const instruction& i) { return i.jump && i.target && *i.target != row2.where.head; });
  ASSERT_NE(elsewhere, row2.after.end()) << row2.listing();
  const std::string text = good.substr(0, good.find('\0'));
  struct bad_section {
    const char* fault;
    std::optional<std::string> contents;  // none: the section removed
    std::string says;
  };
  const bad_section table[] = {
      {"missing", std::nullopt, "does not say where its loops are"},
      {"truncated", good.substr(0, good.size() / 2), "truncated"},
      {"empty", "", "does not start with its count"},
      {"a huge count", replaced(good, count, "loops=4000000000"), "claims \"4000000000\" loops"},
      {"more entries than its count", replaced(good, count, "loops=" + one_less), "more loops than the " + one_less},
      {"rows out of order", replaced(good, "row=2\n", "row=3\n"), "row \"3\" where row 2 belongs"},
      {"an address outside the code", replaced(good, trial2, "trial=0x10-0x20"), "not within the program's code"},
      {"an address beyond the file", replaced(good, trial2, "trial=0xfffffff0-0xffffffff"),
       "not within the program's code"},
      {"overlapping trials", replaced(good, trial2, trial1.substr(0, trial1.find('-')) + trial2.substr(trial2.find('-'))),
       "overlap"},
      {"a loop outside its trial", replaced(good, head2, "head=0x1"), "does not lie within its trial"},
      {"a back edge that is no jump", replaced(good, edge2, "edge=" + head2.substr(5)),
       "is no jump to its head"},
      {"a back edge that jumps elsewhere", replaced(good, edge2, "edge=" + machine_code::hex(elsewhere->address)),
       "is no jump to its head"},
      {"cut inside its last line", text.substr(0, text.size() - 3), "its last line is cut short"},
      {"no address", replaced(good, head2, "head=here"), "is no address"},
      {"an entry inside its loop", replaced(good, edge2, edge2 + "\nentry=" + machine_code::hex(std::stoull(head2.substr(5), nullptr, 16) + 1)),
       "starts within its loop"},
      {"an unplaced loop without why", replaced(good, trial2, "unplaced="), "does not say why"},
  };
  scratch_directory scratch;
  for (const auto& bad : table) {
    SCOPED_TRACE(bad.fault);
    std::filesystem::path copy = scratch.path() / "program", section = scratch.path() / "section";
    run_options objcopy;
    if (bad.contents) {
      write_file(section, *bad.contents);
      objcopy.arguments = {std::string("--update-section=") + machine_code::loop_section + "=" + section.string()};
    } else {
      objcopy.arguments = {std::string("--remove-section=") + machine_code::loop_section};
    }
    objcopy.arguments.insert(objcopy.arguments.end(), {p.shipped, copy.string()});
    ASSERT_EQ(run(OPCOST_PROGRAMS_OBJCOPY, ".", objcopy).exit_status, 0);
    try {
      machine_code::read_loops(machine_code::elf_image(copy));
      ADD_FAILURE() << "read as good";
    } catch (const machine_code::loop_section_error& e) {
      EXPECT_NE(std::string(e.what()).find(bad.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
