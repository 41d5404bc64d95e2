/*
 * Turns a watched path into its table key by expanding one kind of environment marker and then
 * trimming trailing slashes. normalize calls isPathWithEnvVariable, which finds the first marker
 * with findEnvMarker and passes it to replaceEnvVariable as both the text to replace and the
 * source of the variable's name.
 */
#include "events/fso/normalize.h"

#include <cstdlib>

namespace events::fso {
namespace {

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The search resumes after each hit in the original text, so inserted text is never scanned again.
// from must not be empty, or pos would stop advancing.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::optional<std::string_view> findEnvMarker(std::string_view path) {
  std::size_t start = 0;
  while ((start = path.find('%', start)) != std::string_view::npos) {
    // The leading %+ must take the whole run of '%': \w cannot match one, so a shorter run never
    // leads to a match. Any later start inside the same run fails the same way.
    std::size_t word = path.find_first_not_of('%', start);
    if (word == std::string_view::npos) return std::nullopt;
    std::size_t end = word;
    while (end < path.size() && isWordChar(path[end])) ++end;
    // At least one word character and a closing '%' are required. In "%a-%B%" the first try stops
    // at '-', the search goes on from "a", and the result is "%B%".
    if (end > word && end < path.size() && path[end] == '%') {
      return path.substr(start, end + 1 - start);
    }
    start = word;
  }
  return std::nullopt;
}

std::pair<std::string, bool> replaceEnvVariable(std::string_view path, std::string_view match,
                                                std::string_view marker) {
  // For the marker "%%HOME%" this leaves "HOME".
  auto first = marker.find_first_not_of('%');
  auto last = marker.find_last_not_of('%');
  std::string name = first == std::string_view::npos
                         ? std::string()
                         : std::string(marker.substr(first, last + 1 - first));
  const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return {std::string(path), false};
  return {replaceAll(path, match, value), true};
}

std::pair<std::string, bool> isPathWithEnvVariable(std::string_view path) {
  auto match = findEnvMarker(path);
  if (!match) return {std::string(path), false};
  return replaceEnvVariable(path, *match, *match);
}

std::string normalize(std::string_view path) {
  std::string expanded = isPathWithEnvVariable(path).first;
  // Trimming follows expansion, so slashes at the end of the variable's value go too. "/data//"
  // becomes "/data", and a path of slashes alone becomes empty.
  auto last = expanded.find_last_not_of('/');
  expanded.erase(last == std::string::npos ? 0 : last + 1);
  return expanded;
}

}  // namespace events::fso
