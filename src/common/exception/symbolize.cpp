#include "common/exception/symbolize.h"

#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <gelf.h>
#include <malloc.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace common::exception {
namespace {

// The library and everything it reads (symbol tables, line tables, the mapped files) exist only
// while one set of addresses is resolved: it is loaded here, and unloaded and its memory given
// back afterwards, so that an error answer leaves nothing behind. Loaded at run time rather than
// linked, so that the daemon does not map and relocate it (and its compression libraries) at every
// start for answers that may never come.
class libdw {
 public:
  libdw() : handle_(::dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ != nullptr) ok_ = bindAll();
  }
  ~libdw() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  libdw(const libdw&) = delete;
  libdw& operator=(const libdw&) = delete;

  bool Ok() const { return ok_; }

  decltype(&::dwfl_begin) dwfl_begin = nullptr;
  decltype(&::dwfl_end) dwfl_end = nullptr;
  decltype(&::dwfl_report_begin) dwfl_report_begin = nullptr;
  decltype(&::dwfl_report_end) dwfl_report_end = nullptr;
  decltype(&::dwfl_linux_proc_report) dwfl_linux_proc_report = nullptr;
  decltype(&::dwfl_linux_proc_find_elf) dwfl_linux_proc_find_elf = nullptr;
  decltype(&::dwfl_module_getelf) dwfl_module_getelf = nullptr;
  decltype(&::elf_nextscn) elf_nextscn = nullptr;
  decltype(&::gelf_getshdr) gelf_getshdr = nullptr;
  decltype(&::elf_getdata) elf_getdata = nullptr;
  decltype(&::gelf_getsym) gelf_getsym = nullptr;
  decltype(&::elf_strptr) elf_strptr = nullptr;
  decltype(&::dwfl_addrmodule) dwfl_addrmodule = nullptr;
  decltype(&::dwfl_module_addrdie) dwfl_module_addrdie = nullptr;
  decltype(&::dwarf_getscopes) dwarf_getscopes = nullptr;
  decltype(&::dwarf_getscopes_die) dwarf_getscopes_die = nullptr;
  decltype(&::dwarf_tag) dwarf_tag = nullptr;
  decltype(&::dwarf_attr) dwarf_attr = nullptr;
  decltype(&::dwarf_attr_integrate) dwarf_attr_integrate = nullptr;
  decltype(&::dwarf_formstring) dwarf_formstring = nullptr;
  decltype(&::dwarf_formudata) dwarf_formudata = nullptr;
  decltype(&::dwarf_getsrc_die) dwarf_getsrc_die = nullptr;
  decltype(&::dwarf_lineno) dwarf_lineno = nullptr;
  decltype(&::dwarf_linesrc) dwarf_linesrc = nullptr;
  decltype(&::dwarf_getsrcfiles) dwarf_getsrcfiles = nullptr;
  decltype(&::dwarf_filesrc) dwarf_filesrc = nullptr;

 private:
  template <typename F>
  bool bind(F& f, const char* name) {
    f = reinterpret_cast<F>(::dlsym(handle_, name));
    return f != nullptr;
  }
  bool bindAll() {
    return bind(dwfl_begin, "dwfl_begin") && bind(dwfl_end, "dwfl_end") &&
           bind(dwfl_report_begin, "dwfl_report_begin") && bind(dwfl_report_end, "dwfl_report_end") &&
           bind(dwfl_linux_proc_report, "dwfl_linux_proc_report") &&
           bind(dwfl_linux_proc_find_elf, "dwfl_linux_proc_find_elf") &&
           bind(dwfl_module_getelf, "dwfl_module_getelf") && bind(elf_nextscn, "elf_nextscn") &&
           bind(gelf_getshdr, "gelf_getshdr") && bind(elf_getdata, "elf_getdata") &&
           bind(gelf_getsym, "gelf_getsym") && bind(elf_strptr, "elf_strptr") &&
           bind(dwfl_addrmodule, "dwfl_addrmodule") && bind(dwfl_module_addrdie, "dwfl_module_addrdie") &&
           bind(dwarf_getscopes, "dwarf_getscopes") &&
           bind(dwarf_getscopes_die, "dwarf_getscopes_die") &&
           bind(dwarf_tag, "dwarf_tag") && bind(dwarf_attr, "dwarf_attr") &&
           bind(dwarf_attr_integrate, "dwarf_attr_integrate") && bind(dwarf_formstring, "dwarf_formstring") &&
           bind(dwarf_formudata, "dwarf_formudata") && bind(dwarf_getsrc_die, "dwarf_getsrc_die") &&
           bind(dwarf_lineno, "dwarf_lineno") && bind(dwarf_linesrc, "dwarf_linesrc") &&
           bind(dwarf_getsrcfiles, "dwarf_getsrcfiles") && bind(dwarf_filesrc, "dwarf_filesrc");
  }

  void* handle_;
  bool ok_ = false;
};

// One session over this process's loaded modules, ended (all its state freed) on destruction.
// Only what the modules' files hold is read: their symbol tables, and the debug information
// stored in the file (this program's). Separate debug files of system libraries are not looked
// for: they are compressed, and the first look into one decompresses all its debug sections
// (10 MiB for the C library), more than the daemon's whole footprint.
class session {
 public:
  explicit session(const libdw& dw) : dw_(dw) {
    callbacks_.find_elf = dw.dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = [](Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*,
                                   GElf_Word, char**) { return -1; };
    dwfl_ = dw.dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) return;
    dw.dwfl_report_begin(dwfl_);
    const bool reported = dw.dwfl_linux_proc_report(dwfl_, ::getpid()) == 0;
    if (dw.dwfl_report_end(dwfl_, nullptr, nullptr) != 0 || !reported) {
      dw.dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  ~session() {
    if (dwfl_ != nullptr) dw_.dwfl_end(dwfl_);
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // The function, file and line of the code at addr, demangled: the function is the symbol that
  // holds addr, else the debug information's outermost function there; the place is where that
  // function runs addr (an inlined call reports the line it was called from). "unknown" for what
  // the debug information and symbol table do not tell.
  Frame Resolve(Dwarf_Addr addr) const {
    Frame out{"unknown", "unknown", 0};
    if (dwfl_ == nullptr) return out;
    Dwfl_Module* mod = dw_.dwfl_addrmodule(dwfl_, addr);
    if (mod == nullptr) return out;

    std::string function;
    Dwarf_Addr bias = 0;
    if (Dwarf_Die* cu = dw_.dwfl_module_addrdie(mod, addr, &bias); cu != nullptr) {
      const Dwarf_Addr at = addr - bias;
      if (Dwarf_Line* line = dw_.dwarf_getsrc_die(cu, at); line != nullptr) {
        int lineNo = 0;
        const char* file = dw_.dwarf_linesrc(line, nullptr, nullptr);
        if (file != nullptr && dw_.dwarf_lineno(line, &lineNo) == 0) {
          out.File = file;
          out.Line = lineNo;
        }
      }
      // The innermost scope, then the scopes that hold it in the tree of this very code (an
      // inlined call's caller, not where the inlined function was written).
      Dwarf_Die* innermost = nullptr;
      Dwarf_Die* scopes = nullptr;
      int n = dw_.dwarf_getscopes(cu, at, &innermost);
      if (n > 0) n = dw_.dwarf_getscopes_die(&innermost[0], &scopes);
      std::free(innermost);
      // Innermost first: each inlined level moves the place to its call site, up to the function.
      for (int i = 0; i < n; i++) {
        const int tag = dw_.dwarf_tag(&scopes[i]);
        if (tag == DW_TAG_inlined_subroutine) {
          callSite(cu, &scopes[i], out);
        } else if (tag == DW_TAG_subprogram) {
          function = dieName(&scopes[i]);
          break;
        }
      }
      std::free(scopes);
    }
    if (std::string symbol = symbolName(mod, addr); !symbol.empty()) function = std::move(symbol);
    if (!function.empty()) out.Function = boost::core::demangle(function.c_str());
    if (out.File.empty()) out.File = "unknown";
    return out;
  }

 private:
  void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, Frame& out) const {
    Dwarf_Attribute attr;
    Dwarf_Word fileIdx = 0, lineNo = 0;
    if (dw_.dwarf_formudata(dw_.dwarf_attr(inlined, DW_AT_call_file, &attr), &fileIdx) != 0) return;
    if (dw_.dwarf_formudata(dw_.dwarf_attr(inlined, DW_AT_call_line, &attr), &lineNo) != 0) lineNo = 0;
    Dwarf_Files* files = nullptr;
    std::size_t count = 0;
    if (dw_.dwarf_getsrcfiles(cu, &files, &count) != 0 || fileIdx >= count) return;
    const char* file = dw_.dwarf_filesrc(files, fileIdx, nullptr, nullptr);
    if (file == nullptr) return;
    out.File = file;
    out.Line = static_cast<int>(lineNo);
  }

  // The linkage (mangled) name when there is one, else the plain name; through the declaration or
  // abstract instance the DIE refers to.
  std::string dieName(Dwarf_Die* die) const {
    Dwarf_Attribute attr;
    for (int at : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
      if (dw_.dwarf_attr_integrate(die, at, &attr) == nullptr) continue;
      if (const char* s = dw_.dwarf_formstring(&attr); s != nullptr) return s;
    }
    return "";
  }

  // The function or object symbol whose extent holds addr, a global one before a weak one before
  // a local one; from the full symbol table, else the dynamic one. Only the chosen symbol's name is
  // read: a scan through all the names would touch every page of the string table.
  std::string symbolName(Dwfl_Module* mod, Dwarf_Addr addr) const {
    GElf_Addr bias = 0;
    Elf* elf = dw_.dwfl_module_getelf(mod, &bias);
    if (elf == nullptr) return "";
    Elf_Scn* table = nullptr;
    GElf_Shdr tableHeader{};
    for (Elf_Scn* scn = dw_.elf_nextscn(elf, nullptr); scn != nullptr; scn = dw_.elf_nextscn(elf, scn)) {
      GElf_Shdr header;
      if (dw_.gelf_getshdr(scn, &header) == nullptr) continue;
      if (header.sh_type == SHT_SYMTAB || (header.sh_type == SHT_DYNSYM && table == nullptr)) {
        table = scn;
        tableHeader = header;
      }
    }
    Elf_Data* data = table != nullptr ? dw_.elf_getdata(table, nullptr) : nullptr;
    if (data == nullptr || tableHeader.sh_entsize == 0) return "";
    const Dwarf_Addr at = addr - bias;
    const auto rank = [](const GElf_Sym& sym) {
      const int binding = GELF_ST_BIND(sym.st_info);
      return binding == STB_GLOBAL ? 2 : binding == STB_WEAK ? 1 : 0;
    };
    GElf_Sym best{};
    bool found = false;
    const std::size_t count = tableHeader.sh_size / tableHeader.sh_entsize;
    for (std::size_t i = 1; i < count; i++) {
      GElf_Sym sym;
      if (dw_.gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) continue;
      if (at < sym.st_value || at - sym.st_value >= sym.st_size) continue;
      if (!found || rank(sym) > rank(best)) best = sym;
      found = true;
    }
    if (!found) return "";
    const char* name = dw_.elf_strptr(elf, tableHeader.sh_link, best.st_name);
    return name != nullptr ? name : "";
  }

  const libdw& dw_;
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
};

// One resolution at a time: two at once would hold the tables twice.
std::mutex resolving;

}  // namespace

std::vector<Frame> Symbolize(const std::vector<const void*>& pcs) {
  std::vector<Frame> frames;
  frames.reserve(pcs.size());
  {
    std::lock_guard lock(resolving);
    {
      libdw dw;
      if (dw.Ok()) {
        session s(dw);
        // A return address points past the call; one byte back lies within the call itself,
        // which gives the calling line and never the next function.
        for (const void* pc : pcs) frames.push_back(s.Resolve(reinterpret_cast<std::uintptr_t>(pc) - 1));
      }
    }
    // The tables were many small blocks between live ones; their pages go back to the system now.
    ::malloc_trim(0);
  }
  frames.resize(pcs.size(), Frame{"unknown", "unknown", 0});
  return frames;
}

}  // namespace common::exception
