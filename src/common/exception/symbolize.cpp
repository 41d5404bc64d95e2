#include "common/exception/symbolize.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "common/env/runner.h"
#include "common/sync/context.h"
#include "common/sync/time_limits.h"

namespace common::exception {
namespace {

// The parts of elfutils' libdw the resolving child uses (see Symbolize). Linked into the program
// (statically in the shipped static build): only the child runs this code, so the daemon's own
// resident memory does not grow by it.
struct libdw {
  bool Ok() const { return true; }

  decltype(&::dwfl_begin) dwfl_begin = &::dwfl_begin;
  decltype(&::dwfl_end) dwfl_end = &::dwfl_end;
  decltype(&::dwfl_report_begin) dwfl_report_begin = &::dwfl_report_begin;
  decltype(&::dwfl_report_end) dwfl_report_end = &::dwfl_report_end;
  decltype(&::dwfl_linux_proc_report) dwfl_linux_proc_report = &::dwfl_linux_proc_report;
  decltype(&::dwfl_linux_proc_find_elf) dwfl_linux_proc_find_elf = &::dwfl_linux_proc_find_elf;
  decltype(&::dwfl_module_getelf) dwfl_module_getelf = &::dwfl_module_getelf;
  decltype(&::dwfl_module_build_id) dwfl_module_build_id = &::dwfl_module_build_id;
  decltype(&::elf_nextscn) elf_nextscn = &::elf_nextscn;
  decltype(&::gelf_getshdr) gelf_getshdr = &::gelf_getshdr;
  decltype(&::elf_getdata) elf_getdata = &::elf_getdata;
  decltype(&::gelf_getsym) gelf_getsym = &::gelf_getsym;
  decltype(&::elf_strptr) elf_strptr = &::elf_strptr;
  decltype(&::dwfl_addrmodule) dwfl_addrmodule = &::dwfl_addrmodule;
  decltype(&::dwfl_module_addrdie) dwfl_module_addrdie = &::dwfl_module_addrdie;
  decltype(&::dwarf_getscopes) dwarf_getscopes = &::dwarf_getscopes;
  decltype(&::dwarf_getscopes_die) dwarf_getscopes_die = &::dwarf_getscopes_die;
  decltype(&::dwarf_tag) dwarf_tag = &::dwarf_tag;
  decltype(&::dwarf_attr) dwarf_attr = &::dwarf_attr;
  decltype(&::dwarf_attr_integrate) dwarf_attr_integrate = &::dwarf_attr_integrate;
  decltype(&::dwarf_formstring) dwarf_formstring = &::dwarf_formstring;
  decltype(&::dwarf_formudata) dwarf_formudata = &::dwarf_formudata;
  decltype(&::dwarf_getsrc_die) dwarf_getsrc_die = &::dwarf_getsrc_die;
  decltype(&::dwarf_lineno) dwarf_lineno = &::dwarf_lineno;
  decltype(&::dwarf_linesrc) dwarf_linesrc = &::dwarf_linesrc;
  decltype(&::dwarf_getsrcfiles) dwarf_getsrcfiles = &::dwarf_getsrcfiles;
  decltype(&::dwarf_filesrc) dwarf_filesrc = &::dwarf_filesrc;
};

// The library of the session under way (there is one per process, in the resolving child), for
// the callbacks, which get no pointer of their own.
const libdw* current = nullptr;

// One session over the loaded modules of a process, ended (all its state freed) on destruction.
// Separate debug files are taken only from the local build-id tree (/usr/lib/debug/.build-id),
// never fetched from a server.
class session {
 public:
  session(const libdw& dw, pid_t pid) : dw_(dw) {
    current = &dw;
    callbacks_.find_elf = dw.dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = &findDebugFile;
    dwfl_ = dw.dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) return;
    dw.dwfl_report_begin(dwfl_);
    const bool reported = dw.dwfl_linux_proc_report(dwfl_, pid) == 0;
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
  static int findDebugFile(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, const char*,
                           const char*, GElf_Word, char** fileName) {
    const unsigned char* id = nullptr;
    GElf_Addr at = 0;
    const int n = current->dwfl_module_build_id(mod, &id, &at);
    if (n < 2) return -1;
    static constexpr char hex[] = "0123456789abcdef";
    std::string path = "/usr/lib/debug/.build-id/";
    for (int i = 0; i < n; i++) {
      if (i == 1) path += '/';
      path += hex[id[i] >> 4];
      path += hex[id[i] & 15];
    }
    path += ".debug";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) *fileName = ::strdup(path.c_str());
    return fd;
  }

  void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, Frame& out) const {
    Dwarf_Attribute attr;
    Dwarf_Word fileIdx = 0, lineNo = 0;
    if (dw_.dwarf_formudata(dw_.dwarf_attr(inlined, DW_AT_call_file, &attr), &fileIdx) != 0) return;
    if (dw_.dwarf_formudata(dw_.dwarf_attr(inlined, DW_AT_call_line, &attr), &lineNo) != 0)
      lineNo = 0;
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
  // a local one; from the module's own full symbol table, else its dynamic one (never from a
  // separate debug file, as the names printed before did not). Only the chosen symbol's name is
  // read.
  std::string symbolName(Dwfl_Module* mod, Dwarf_Addr addr) const {
    GElf_Addr bias = 0;
    Elf* elf = dw_.dwfl_module_getelf(mod, &bias);
    if (elf == nullptr) return "";
    Elf_Scn* table = nullptr;
    GElf_Shdr tableHeader{};
    for (Elf_Scn* scn = dw_.elf_nextscn(elf, nullptr); scn != nullptr;
         scn = dw_.elf_nextscn(elf, scn)) {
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

// The hidden mode of any program that links this file: "PROGRAM <kResolverMode> PID ADDRESS...",
// with the addresses in hexadecimal, writes for each address of process PID its function, file
// and line, each ended by a NUL byte, and exits.
constexpr char kResolverMode[] = "--resolve-frames-of";

std::vector<Frame> resolveIn(pid_t pid, const std::vector<std::uintptr_t>& pcs) {
  std::vector<Frame> frames;
  libdw dw;
  if (dw.Ok()) {
    session s(dw, pid);
    // A return address points past the call; one byte back lies within the call itself, which
    // gives the calling line and never the next function.
    for (std::uintptr_t pc : pcs) frames.push_back(s.Resolve(pc - 1));
  }
  frames.resize(pcs.size(), Frame{"unknown", "unknown", 0});
  return frames;
}

bool writeAll(int fd, const std::string& out) {
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Runs before any other initialisation of the program (priority 101, the first one not reserved),
// so the child does nothing of the program but this.
[[gnu::constructor(101)]] void resolverMode(int argc, char** argv, char** /*envp*/) {
  if (argc < 3 || argv == nullptr || std::strcmp(argv[1], kResolverMode) != 0) return;
  const long pid = std::strtol(argv[2], nullptr, 10);
  std::vector<std::uintptr_t> pcs;
  for (int i = 3; i < argc; i++) pcs.push_back(std::strtoull(argv[i], nullptr, 16));
  std::string out;
  for (const Frame& f : resolveIn(static_cast<pid_t>(pid), pcs)) {
    out += f.Function + '\0' + f.File + '\0' + std::to_string(f.Line) + '\0';
  }
  std::_Exit(pid > 0 && writeAll(STDOUT_FILENO, out) ? 0 : 1);
}

// Frames from the child's output; nullopt unless it holds exactly n well-formed frames.
std::optional<std::vector<Frame>> parseFrames(const std::string& out, std::size_t n) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    fields.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 3 * n) return std::nullopt;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < fields.size(); i += 3) {
    int line = 0;
    const std::string& text = fields[i + 2];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), line);
    if (ec != std::errc() || end != text.data() + text.size() || fields[i].empty() ||
        fields[i + 1].empty()) {
      return std::nullopt;
    }
    frames.push_back({fields[i], fields[i + 1], line});
  }
  return frames;
}

// One resolution at a time: a storm of error answers runs one child after another, not dozens.
std::mutex resolving;

}  // namespace

std::vector<Frame> Symbolize(const std::vector<const void*>& pcs) {
  std::vector<Frame> unknown(pcs.size(), Frame{"unknown", "unknown", 0});
  if (pcs.empty()) return unknown;
  std::vector<std::string> args = {kResolverMode, std::to_string(::getpid())};
  for (const void* pc : pcs) {
    char text[2 + 2 * sizeof(std::uintptr_t) + 1];
    std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pc));
    args.emplace_back(text);
  }
  env::RunLimits limits;
  limits.Deadline = std::chrono::steady_clock::now() + sync::Limits().StackResolution;
  limits.OutputLimit = 64 * 1024 * pcs.size();
  std::lock_guard lock(resolving);
  // The running program's own file, even when its path names another by now.
  env::RunResult run =
      env::ProcessRunner()->Run(sync::Background(), limits, "/proc/self/exe", args);
  if (run.Err) return unknown;
  return parseFrames(run.Stdout, pcs.size()).value_or(unknown);
}

}  // namespace common::exception

// Debug files are never downloaded (see findDebugFile): these stand in for libdw's download
// client, so that a static link does not take it in with its run-time loading of a shared library
// (which a static program cannot do safely). In a dynamic link libdw keeps its own, which are
// never called here either.
extern "C" {
struct debuginfod_client;
void __libdwfl_debuginfod_end(debuginfod_client*) {}
int __libdwfl_debuginfod_find_executable(Dwfl*, const unsigned char*, size_t) { return -ENOSYS; }
int __libdwfl_debuginfod_find_debuginfo(Dwfl*, const unsigned char*, size_t) { return -ENOSYS; }
}
