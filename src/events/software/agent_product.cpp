/*
 * Asks dpkg through bash whether it lists the product, and only when it does not, builds a record
 * from the agent's packages file. A listed product gives an empty result, so the caller adds no
 * second record.
 */
#include "events/software/agent_product.h"

#include <string>

#include "common/env/env.h"
#include "common/env/file_reader.h"
#include "common/env/trim_space.h"
#include "events/software/agent_packages.h"
#include "events/software/version_pattern.h"

namespace events::software {
namespace {

constexpr char kProductCheck[] = "dpkg-query -W | grep -i Brimvaletta";
constexpr char kProductName[] = "Brimvaletta";
constexpr char kProductPublisher[] = "Glimmerdock5";

}  // namespace

common::errors::Error programFailure(const std::string& program, const common::env::RunResult& r) {
  if (!r.Err) return nullptr;
  // The runner's own texts for how a started program ended (see RunResult::Err).
  const std::string& how = r.Err->Error();
  const bool signalled = how.starts_with("signal: ");
  // For bash, "exit status 1" with nothing printed passes as no failure, while the same status
  // after output becomes "bash: exit status 1".
  const bool failedAfterOutput = how.starts_with("exit status ") && !r.Stdout.empty();
  if (!signalled && !failedAfterOutput) return nullptr;
  return common::errors::New(program + ": " + how);
}

CustomSoftware getCustomInstalledSoftware(const common::sync::Context& ctx,
                                          const common::env::RunLimits& limits,
                                          const common::env::Runner& runner,
                                          const std::string& packagesFile) {
  CustomSoftware out;
  common::env::RunResult check = runner.Run(ctx, limits, "bash", {"-c", kProductCheck});
  // This test comes before programFailure, which would wrap the error in a new one: the caller
  // runs IsCutShort on failed again to tell a run cut short from a real failure.
  if (common::env::IsCutShort(check.Err)) {
    out.failed = check.Err;
    return out;
  }
  if ((out.failed = programFailure("bash", check))) return out;
  // grep prints the lines naming the product; nothing printed (grep's exit status 1, or no
  // dpkg-query at all) means dpkg does not list it.
  if (!common::env::TrimSpace(check.Stdout).empty()) return out;

  auto [bytes, readErr] = common::env::ReadRegularFile(packagesFile, common::env::kFileReadLimit);
  if (readErr) {
    out.readErr = readErr;
    return out;
  }
  BrimvalettaCfg cfg;
  unmarshalJSONForBrimvalettaCfg(bytes, cfg);

  InstalledSoftware product;
  product.Name = kProductName;
  product.Publisher = kProductPublisher;
  // A file without a usable version still yields a record, with Version left as it was
  // constructed.
  if (auto version = FindVersion(cfg.Version)) product.Version = std::string(*version);
  out.product = std::move(product);
  return out;
}

}  // namespace events::software
