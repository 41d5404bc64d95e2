#include "events/software/agent_product.h"

#include <array>
#include <string>

#include "events/software/agent_packages.h"
#include "events/software/version_pattern.h"

namespace events::software {
namespace {

constexpr char kProductCheck[] = "dpkg-query -W | grep -i Brimvaletta";
constexpr char kProductName[] = "Brimvaletta";
constexpr char kProductPublisher[] = "Glimmerdock5";

std::pair<std::string, common::errors::Error> readFile(const common::env::Env& env,
                                                       const std::string& path) {
  auto [stream, err] = env.GetFileReader(path);
  if (err) return {std::string(), err};
  std::string bytes;
  std::array<char, 64 * 1024> buf;
  while (true) {
    auto [n, readErr] = stream->Read(buf.data(), buf.size());
    bytes.append(buf.data(), n);
    if (readErr == common::env::ErrEOF()) break;
    if (readErr) {
      stream->Close();
      return {std::string(), readErr};
    }
  }
  return {std::move(bytes), stream->Close()};
}

}  // namespace

std::pair<std::optional<InstalledSoftware>, common::errors::Error> getCustomInstalledSoftware(
    const common::sync::Context& ctx, const common::env::RunLimits& limits,
    const common::env::Env& env, const std::string& packagesFile) {
  auto [listed, checkErr] = env.ExecuteBash(ctx, kProductCheck, limits);
  if (!checkErr && !listed.empty()) return {std::nullopt, nullptr};

  auto [bytes, readErr] = readFile(env, packagesFile);
  if (readErr) return {std::nullopt, readErr};
  BrimvalettaCfg cfg;
  unmarshalJSONForBrimvalettaCfg(bytes, cfg);

  InstalledSoftware product;
  product.Name = kProductName;
  product.Publisher = kProductPublisher;
  if (auto version = FindVersion(cfg.Version)) product.Version = std::string(*version);
  return {std::move(product), nullptr};
}

}  // namespace events::software
