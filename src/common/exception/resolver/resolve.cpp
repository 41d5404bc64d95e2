#include "common/exception/resolver/resolve.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/core/demangle.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace common::exception::resolver {
namespace {

// The debug root of the session under way (one per process), for the callback, which gets no
// pointer of its own.
const std::string* debugRootNow = nullptr;

// Separate debug files are taken only from the local build-id tree, never fetched from a server.
int findDebugFile(Dwfl_Module* mod, void**, const char*, Dwarf_Addr, const char*, const char*,
                  GElf_Word, char** fileName) {
  const unsigned char* id = nullptr;
  GElf_Addr at = 0;
  const int n = dwfl_module_build_id(mod, &id, &at);
  if (n < 2 || debugRootNow == nullptr) return -1;
  static constexpr char hex[] = "0123456789abcdef";
  std::string path = *debugRootNow + "/.build-id/";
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

// One session over the loaded modules of a process, ended (all its state freed) on destruction.
class session {
 public:
  session(pid_t pid, const std::string& debugRoot) {
    debugRootNow = &debugRoot;
    callbacks_.find_elf = &dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = &findDebugFile;
    dwfl_ = dwfl_begin(&callbacks_);
    if (dwfl_ == nullptr) return;
    dwfl_report_begin(dwfl_);
    const bool reported = dwfl_linux_proc_report(dwfl_, pid) == 0;
    if (dwfl_report_end(dwfl_, nullptr, nullptr) != 0 || !reported) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  ~session() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
    debugRootNow = nullptr;
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // The function, file and line of the code at addr, demangled: the function is the symbol that
  // holds addr, else the debug information's outermost function there; the place is where that
  // function runs addr (an inlined call reports the line it was called from).
  Frame Resolve(Dwarf_Addr addr) const {
    Frame out{"unknown", "unknown", 0};
    if (dwfl_ == nullptr) return out;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
    if (mod == nullptr) return out;

    std::string function;
    Dwarf_Addr bias = 0;
    if (Dwarf_Die* cu = dwfl_module_addrdie(mod, addr, &bias); cu != nullptr) {
      const Dwarf_Addr at = addr - bias;
      if (Dwarf_Line* line = dwarf_getsrc_die(cu, at); line != nullptr) {
        int lineNo = 0;
        const char* file = dwarf_linesrc(line, nullptr, nullptr);
        if (file != nullptr && dwarf_lineno(line, &lineNo) == 0) {
          out.File = file;
          out.Line = lineNo;
        }
      }
      // The innermost scope, then the scopes that hold it in the tree of this very code (an
      // inlined call's caller, not where the inlined function was written).
      Dwarf_Die* innermost = nullptr;
      Dwarf_Die* scopes = nullptr;
      int n = dwarf_getscopes(cu, at, &innermost);
      if (n > 0) n = dwarf_getscopes_die(&innermost[0], &scopes);
      std::free(innermost);
      // Innermost first: each inlined level moves the place to its call site, up to the function.
      for (int i = 0; i < n; i++) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag == DW_TAG_inlined_subroutine) {
          callSite(cu, &scopes[i], out);
        } else if (tag == DW_TAG_subprogram) {
          function = dieName(&scopes[i]);
          break;
        }
      }
      std::free(scopes);
    }
    // The symbol tables: the module's own, else the compressed one of .gnu_debugdata, else that
    // of a separate debug file, else the dynamic one.
    GElf_Off offset = 0;
    GElf_Sym sym{};
    if (const char* symbol =
            dwfl_module_addrinfo(mod, addr, &offset, &sym, nullptr, nullptr, nullptr);
        symbol != nullptr && *symbol != '\0') {
      function = symbol;
    }
    if (!function.empty()) out.Function = boost::core::demangle(function.c_str());
    if (out.File.empty()) out.File = "unknown";
    return out;
  }

 private:
  static void callSite(Dwarf_Die* cu, Dwarf_Die* inlined, Frame& out) {
    Dwarf_Attribute attr;
    Dwarf_Word fileIdx = 0, lineNo = 0;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attr), &fileIdx) != 0) return;
    if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &attr), &lineNo) != 0) lineNo = 0;
    Dwarf_Files* files = nullptr;
    std::size_t count = 0;
    if (dwarf_getsrcfiles(cu, &files, &count) != 0 || fileIdx >= count) return;
    const char* file = dwarf_filesrc(files, fileIdx, nullptr, nullptr);
    if (file == nullptr) return;
    out.File = file;
    out.Line = static_cast<int>(lineNo);
  }

  // The linkage (mangled) name when there is one, else the plain name; through the declaration or
  // abstract instance the DIE refers to.
  static std::string dieName(Dwarf_Die* die) {
    Dwarf_Attribute attr;
    for (int at : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name, DW_AT_name}) {
      if (dwarf_attr_integrate(die, at, &attr) == nullptr) continue;
      if (const char* s = dwarf_formstring(&attr); s != nullptr) return s;
    }
    return "";
  }

  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
};

}  // namespace

std::vector<Frame> ResolveIn(pid_t pid, const std::vector<std::uintptr_t>& pcs,
                             const std::string& debugRoot) {
  std::vector<Frame> frames;
  session s(pid, debugRoot);
  // A return address points past the call; one byte back lies within the call itself, which
  // gives the calling line and never the next function.
  for (std::uintptr_t pc : pcs) frames.push_back(s.Resolve(pc - 1));
  return frames;
}

std::string EncodeFrames(const std::vector<Frame>& frames) {
  std::string out;
  for (const Frame& f : frames)
    out += f.Function + '\0' + f.File + '\0' + std::to_string(f.Line) + '\0';
  return out;
}

}  // namespace common::exception::resolver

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
