/*
 * Turns the text of a status file into the fields of a Process. FillFromStatus cuts the content
 * into lines and each line into key and value, fillLine picks the field and parser for the key,
 * and the first parser error travels straight back to the caller. Only a long name reaches outside
 * the content, through the FirstArgumentSource, before ApplyLongName decides whether to replace
 * it.
 */
#include "common/process/status.h"

#include <string>

#include "common/process/parse_int.h"

namespace common::process {
namespace {

// The parsers return no reason for a refusal, so a value out of range gets this text as well as
// one with a wrong character.
errors::Error syntaxError(std::string_view fn, std::string_view value) {
  return errors::New("strconv." + std::string(fn) + ": parsing \"" + std::string(value) +
                     "\": invalid syntax");
}

// set is a list of single characters, removed from both ends in any order, not a prefix or suffix.
// Text made up of them alone gives an empty view.
std::string_view trimSet(std::string_view s, std::string_view set) {
  const auto begin = s.find_first_not_of(set);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(set) - begin + 1);
}

template <class Int>
errors::Error parseSigned(std::string_view value, int bits, Int& into) {
  auto v = ParseInt(value, bits);
  if (!v) return syntaxError("ParseInt", value);
  into = static_cast<Int>(*v);
  return nullptr;
}

// A size line such as "VmRSS:\t    1234 kB", in bytes.
errors::Error parseKiB(std::string_view value, uint64_t& into) {
  // For "   1234 kB" this leaves "1234", stored as 1,263,616 bytes. With no digits the view is
  // empty and ParseUint refuses it.
  std::string_view digits = trimSet(value, " kB");
  auto v = ParseUint(digits, 64);
  if (!v) return syntaxError("ParseUint", digits);
  into = *v * 1024;  // wraps like the unsigned arithmetic it stands for
  return nullptr;
}

// Tab-separated unsigned 32-bit ids: ids of 2^31 and above exist on hosts with large id ranges.
errors::Error parseIds(std::string_view value, IdList& into) {
  // Reset first, so that reading the same process again replaces the ids instead of adding to
  // them.
  into.count = 0;
  for (;;) {
    const auto tab = value.find('\t');
    // Without a further tab the count is npos and substr gives the rest, the last id. A trailing
    // tab leaves an empty field, which fails the line.
    std::string_view field = value.substr(0, tab);
    auto v = ParseUint(field, 32);
    if (!v) return syntaxError("ParseUint", field);
    if (into.count < into.ids.size()) into.ids[into.count++] = static_cast<uint32_t>(*v);
    if (tab == std::string_view::npos) return nullptr;
    value.remove_prefix(tab + 1);
  }
}

errors::Error fillName(std::string_view value, Process& p, FirstArgumentSource& cmdline) {
  p.name.assign(trimSet(value, " \t"));
  // A shorter name cannot have been cut, so the command line is not read for it.
  if (p.name.size() < kCutNameBytes) return nullptr;
  std::string_view arg;
  bool any = false;
  if (auto err = cmdline.Read(arg, any)) return err;
  if (any) ApplyLongName(p.name, arg);
  return nullptr;
}

errors::Error fillLine(std::string_view key, std::string_view value, Process& p,
                       FirstArgumentSource& cmdline) {
  // Sorting by key length first spares most comparisons. The case number must equal the length of
  // the key below it, or that key is never matched.
  switch (key.size()) {
    case 3:
      if (key == "Uid") return parseIds(value, p.uids);
      if (key == "Gid") return parseIds(value, p.gids);
      break;
    case 4:
      if (key == "Name") return fillName(value, p, cmdline);
      if (key == "PPid" || key == "Ppid") return parseSigned(value, 32, p.ppid);
      break;
    case 5:
      if (key == "State") {
        // Only the letter is kept: "S (sleeping)" gives 'S'. An empty value leaves the old state.
        if (!value.empty()) p.state = value.front();
        return nullptr;
      }
      if (key == "VmRSS") return parseKiB(value, p.rssBytes);
      break;
    case 6:
      if (key == "VmSize") return parseKiB(value, p.vmsBytes);
      if (key == "VmSwap") return parseKiB(value, p.swapBytes);
      break;
    case 7:
      if (key == "Threads") return parseSigned(value, 32, p.numThreads);
      break;
    case 23:
      if (key == "voluntary_ctxt_switches") return parseSigned(value, 64, p.voluntaryCtxSwitches);
      break;
    case 26:
      if (key == "nonvoluntary_ctxt_switches") {
        return parseSigned(value, 64, p.involuntaryCtxSwitches);
      }
      break;
    default:
      break;
  }
  return nullptr;
}

}  // namespace

void ApplyLongName(std::string& name, std::string_view arg) {
  // The last path element, trailing slashes ignored: "" gives ".", all slashes "/".
  std::string_view base = arg;
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) {
    base = ".";
  } else if (base != "/") {
    const auto slash = base.rfind('/');
    if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  }
  // With name "containerd-shim" (15 bytes) and arg "/usr/bin/containerd-shim-runc-v2", base is
  // "containerd-shim-runc-v2" and replaces the name; a process that rewrote its arguments to
  // something unrelated keeps the kernel's name.
  if (base.starts_with(name)) name.assign(base);
}

errors::Error FillFromStatus(std::string_view content, Process& p, FirstArgumentSource& cmdline) {
  while (!content.empty()) {
    const auto newline = content.find('\n');
    std::string_view line = content.substr(0, newline);
    // The last line may lack a newline; then all that is left is removed, which ends the loop.
    content.remove_prefix(newline == std::string_view::npos ? content.size() : newline + 1);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view key = line.substr(0, tab);
    while (!key.empty() && key.back() == ':') key.remove_suffix(1);
    // Only the first tab splits, so "Uid:\t0\t0\t0\t0" passes "0\t0\t0\t0" on and parseIds sees
    // its separators.
    if (auto err = fillLine(key, line.substr(tab + 1), p, cmdline)) return err;
  }
  return nullptr;
}

}  // namespace common::process
