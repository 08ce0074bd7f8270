/*
 * Loads a whole ELF file into memory, parses it once in the constructor and then answers lookups
 * by section name, address or slot from what it kept. The order of parsing matters: sections come
 * first because symbols take their section's name from that list, and the version tables come
 * before the relocations, which use them to name a function's library. Symbols and slots both hold
 * demangled names, so a function must be asked for in that spelling. A lookup that finds nothing
 * returns null or nullopt, while a file that cannot be taken makes the constructor throw
 * elf_error.
 */
#include "elf_image.h"

#include <cxxabi.h>
#include <gelf.h>
#include <libelf.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "processor.h"

namespace machine_code {

std::string demangled(const std::string& name) {
  int status = 0;
  // The demangler returns a malloc'd buffer, so it is released with free rather than delete. For a
  // name that is not mangled it reports a nonzero status, and the name comes back unchanged.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : name;
}

elf_image::elf_image(const std::filesystem::path& file) : file_(file.string()) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw elf_error("cannot be read");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  contents_ = bytes.str();
  // libelf requires this version handshake before its other calls.
  if (elf_version(EV_CURRENT) == EV_NONE) throw elf_error("libelf is out of date");
  // libelf works on this buffer without taking ownership, so contents_ must neither change nor
  // move while elf_ is open.
  elf_ = elf_memory(contents_.data(), contents_.size());
  if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) {
    if (elf_ != nullptr) elf_end(elf_);
    elf_ = nullptr;
    throw elf_error("is not an ELF file");
  }
  GElf_Ehdr header;
  if (gelf_getehdr(elf_, &header) == nullptr) throw elf_error("has a damaged ELF header");
  cpu_ = processor_of_machine(header.e_machine);
  if (cpu_ == nullptr) throw elf_error("is a program for a processor that this reader does not know");
  // A processor can have a row, and so a name for the message, yet no decoder. Past this check
  // cpu_->code is not null.
  if (cpu_->code == nullptr) throw elf_error(std::string("is a program for ") + cpu_->name + ", whose code this reader cannot read");
  wide_ = gelf_getclass(elf_) == ELFCLASS64;

  size_t names = 0;
  if (elf_getshdrstrndx(elf_, &names) != 0) throw elf_error("has no section names");
  // ELF numbers sections from 1 and elf_nextscn skips the reserved section 0, so the null entry
  // makes by_index[k] the section with ELF index k. The same section is sections_[k - 1]: index 3
  // is sections_[2].
  std::vector<Elf_Scn*> by_index(1, nullptr);
  for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn != nullptr; scn = elf_nextscn(elf_, scn)) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) throw elf_error("has a damaged section header");
    const char* name = elf_strptr(elf_, names, shdr.sh_name);
    elf_section s;
    s.name = name != nullptr ? name : "";
    s.address = shdr.sh_addr;
    s.size = shdr.sh_size;
    s.offset = shdr.sh_offset;
    s.code = (shdr.sh_flags & SHF_ALLOC) && (shdr.sh_flags & SHF_EXECINSTR);
    // The size is compared with what remains after the offset, because offset plus size could wrap
    // around. In a file of 1000 bytes, offset 900 with size 200 fails, as only 100 bytes remain.
    // SHT_NOBITS sections such as .bss take up no file space.
    s.bytes = shdr.sh_type != SHT_NOBITS && shdr.sh_offset <= contents_.size() &&
              shdr.sh_size <= contents_.size() - shdr.sh_offset;
    sections_.push_back(s);
    by_index.push_back(scn);
  }
  if (sections_.empty()) throw elf_error("has no sections");

  auto section_name = [&](size_t index) -> std::string {
    // Index 0 marks an undefined symbol, and reserved indexes such as that of absolute symbols lie
    // far above the usual section count; both give an empty name.
    return index >= 1 && index <= sections_.size() ? sections_[index - 1].name : "";
  };
  // The symbols: the static table first, so that a name the two tables share is the
  // static one; and the slots of the offset table that relocations fill with functions.
  for (size_t k = 1; k < by_index.size(); ++k) {
    GElf_Shdr shdr;
    gelf_getshdr(by_index[k], &shdr);
    if (shdr.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(by_index[k], nullptr);
    if (data == nullptr || shdr.sh_entsize == 0) throw elf_error("has a damaged symbol table");
    for (size_t i = 0; i < shdr.sh_size / shdr.sh_entsize; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) break;
      const char* name = elf_strptr(elf_, shdr.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') continue;
      int type = GELF_ST_TYPE(sym.st_info);
      // These entries stand for a section or a source file, not for a function or variable.
      if (type == STT_SECTION || type == STT_FILE) continue;
      symbols_.push_back({demangled(name), sym.st_value, sym.st_size, type == STT_FUNC,
                          section_name(sym.st_shndx)});
    }
  }
  // The file each version that the link needs is of, by the version's index, and the
  // version index of each dynamic symbol.
  std::map<unsigned, std::string> needed_file;
  Elf_Data* versions = nullptr;
  for (size_t k = 1; k < by_index.size(); ++k) {
    GElf_Shdr shdr;
    gelf_getshdr(by_index[k], &shdr);
    if (shdr.sh_type == SHT_GNU_versym) versions = elf_getdata(by_index[k], nullptr);
    if (shdr.sh_type != SHT_GNU_verneed) continue;
    Elf_Data* data = elf_getdata(by_index[k], nullptr);
    GElf_Verneed need;
    // The records form a chain of byte offsets: vn_next counts from the current record, and vn_aux
    // leads from it to its first version entry. With a record at 0 and vn_aux 16, the entries
    // start at 16. A next offset of zero ends either chain, even if the stated count is higher.
    for (size_t at = 0, n = 0; data != nullptr && n < shdr.sh_info && gelf_getverneed(data, static_cast<int>(at), &need);
         ++n) {
      const char* file = elf_strptr(elf_, shdr.sh_link, need.vn_file);
      GElf_Vernaux aux;
      for (size_t a = at + need.vn_aux, m = 0; m < need.vn_cnt && gelf_getvernaux(data, static_cast<int>(a), &aux); ++m) {
        // vna_other is the index that the dynamic symbols' version table uses, which makes it the
        // key for finding the file later.
        if (file != nullptr) needed_file[aux.vna_other] = file;
        if (aux.vna_next == 0) break;
        a += aux.vna_next;
      }
      if (need.vn_next == 0) break;
      at += need.vn_next;
    }
  }
  for (size_t k = 1; k < by_index.size(); ++k) {
    GElf_Shdr shdr;
    gelf_getshdr(by_index[k], &shdr);
    // The link is checked before it is used as an index, since by_index[0] is null and a larger
    // value would run past the end.
    if ((shdr.sh_type != SHT_REL && shdr.sh_type != SHT_RELA) || shdr.sh_link == 0 ||
        shdr.sh_link >= by_index.size() || shdr.sh_entsize == 0)
      continue;
    GElf_Shdr symtab;
    if (gelf_getshdr(by_index[shdr.sh_link], &symtab) == nullptr || symtab.sh_type != SHT_DYNSYM)
      continue;
    Elf_Data* relocations = elf_getdata(by_index[k], nullptr);
    Elf_Data* dynsym = elf_getdata(by_index[shdr.sh_link], nullptr);
    if (relocations == nullptr || dynsym == nullptr) continue;
    for (size_t i = 0; i < shdr.sh_size / shdr.sh_entsize; ++i) {
      std::uint64_t offset = 0, info = 0;
      // The two relocation forms differ only in an explicit addend, which is not needed here.
      if (shdr.sh_type == SHT_REL) {
        GElf_Rel r;
        if (gelf_getrel(relocations, static_cast<int>(i), &r) == nullptr) break;
        offset = r.r_offset, info = r.r_info;
      } else {
        GElf_Rela r;
        if (gelf_getrela(relocations, static_cast<int>(i), &r) == nullptr) break;
        offset = r.r_offset, info = r.r_info;
      }
      std::uint64_t symbol = GELF_R_SYM(info);  // gelf gives every class the 64-bit form
      // Symbol 0 means that the relocation refers to no symbol, so there is no function to name.
      if (symbol == 0) continue;
      GElf_Sym sym;
      if (gelf_getsym(dynsym, static_cast<int>(symbol), &sym) == nullptr) continue;
      if (GELF_ST_TYPE(sym.st_info) != STT_FUNC) continue;
      const char* name = elf_strptr(elf_, symtab.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') continue;
      GElf_Versym version = 0;
      std::string library;
      // An entry of 0x8003 is looked up as version 3. The library stays empty if there is no
      // version table or no needed version has that index.
      if (versions != nullptr && gelf_getversym(versions, static_cast<int>(symbol), &version) != nullptr)
        if (auto file = needed_file.find(version & 0x7fff /* less the bit that hides it */); file != needed_file.end()) library = file->second;
      slots_.push_back({offset, demangled(name), library});
    }
  }
}

elf_image::~elf_image() {
  // This runs before the members are destroyed, so contents_ still exists while libelf closes.
  if (elf_ != nullptr) elf_end(elf_);
}

// The first section of that name wins. The pointer is into sections_ and is valid only as long as
// the image.
const elf_section* elf_image::section(const std::string& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

std::optional<std::string> elf_image::section_bytes(const std::string& name) const {
  const elf_section* s = section(name);
  // The bytes flag guarantees that offset and size lie within contents_, so substr neither throws
  // nor cuts the section short.
  if (s == nullptr || !s->bytes) return std::nullopt;
  return contents_.substr(s->offset, s->size);
}

// The end is exclusive: a section at 0x1000 of size 0x20 holds 0x101f but not 0x1020. Testing the
// lower bound first keeps the subtraction from wrapping.
const elf_section* elf_image::code_section_of(std::uint64_t address) const {
  for (const auto& s : sections_)
    if (s.code && s.bytes && address >= s.address && address - s.address < s.size) return &s;
  return nullptr;
}

std::optional<std::vector<std::uint8_t>> elf_image::code(std::uint64_t start, std::uint64_t end) const {
  const elf_section* s = code_section_of(start);
  // The end may equal the section's end, and an empty range inside a section gives an empty
  // vector. Start itself must lie in the section.
  if (s == nullptr || end < start || end - s->address > s->size) return std::nullopt;
  // Translates an address to a file position: with a section at 0x1000 and offset 0x400, address
  // 0x1010 is read from 0x410.
  const char* from = contents_.data() + s->offset + (start - s->address);
  return std::vector<std::uint8_t>(from, from + (end - start));
}

std::optional<std::string> elf_image::slot_function(std::uint64_t slot) const {
  for (const auto& s : slots_)
    if (s.address == slot) return s.function;
  return std::nullopt;
}

std::optional<std::string> elf_image::library_of(const std::string& function) const {
  // The first slot of that name answers, even where its library is empty; nullopt means that no
  // slot has the name.
  for (const auto& s : slots_)
    if (s.function == function) return s.library;
  return std::nullopt;
}

}  // namespace machine_code
