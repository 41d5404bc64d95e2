#include "common/exception/exception.h"

#include "common/exception/exception_impl.h"
#include "common/fmt/sprintf.h"

namespace common::exception {
namespace {

// Kept out of line so that the capture can skip exactly this frame and New's.
[[gnu::noinline]] std::shared_ptr<const Exception> newException(std::string code,
                                                                errors::Error inner) {
  // callers() has to be called straight from here: it drops a fixed number of frames, and another
  // call level would shift the first one kept.
  return std::make_shared<exceptionImpl>(std::move(code), std::move(inner), callers());
}

}  // namespace

exceptionImpl::exceptionImpl(std::string errorCode, errors::Error inner, stack callers, Data data)
    : errorCode_(std::move(errorCode)),
      inner_(std::move(inner)),
      callers_(std::move(callers)),
      data_(std::move(data)) {}

std::string exceptionImpl::Format(char verb, bool plus) const {
  if (verb == 's') return errorCode_ + "\n";
  if (verb != 'v') return "";

  std::string out = errorCode_ + "\n";
  if (!data_.empty()) out += "\tdata-" + fmt::Sprintf(plus ? "%+v" : "%v", data_) + "\n";
  for (const Frame& f : callers_.Frames(plus ? stack::kMaxDepth : 1)) out += RenderFrame(f);
  if (inner_) out += inner_->Format('v', plus) + "\n";
  return out;
}

std::shared_ptr<const exceptionImpl> exceptionImpl::Resolved(const sync::Context& ctx) const {
  return std::make_shared<exceptionImpl>(errorCode_, exception::Resolved(ctx, inner_),
                                         callers_.Resolved(ctx), data_);
}

errors::Error Resolved(const sync::Context& ctx, const errors::Error& err) {
  const auto* e = dynamic_cast<const exceptionImpl*>(err.get());
  return e != nullptr ? e->Resolved(ctx) : err;
}

[[gnu::noinline]] std::shared_ptr<const Exception> New(std::string code, errors::Error inner) {
  return newException(std::move(code), std::move(inner));
}

}  // namespace common::exception
