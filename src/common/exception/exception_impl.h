// The one implementation of Exception; built directly only where the stack is known already.
#pragma once

#include "common/exception/exception.h"
#include "common/exception/stack.h"

namespace common::exception {

class exceptionImpl final : public Exception {
 public:
  exceptionImpl(std::string errorCode, errors::Error inner, stack callers, Data data = {});

  std::string Error() const override { return errorCode_; }
  const Data& GetData() const override { return data_; }
  std::string GetErrorCode() const override { return errorCode_; }
  errors::Error GetInnerError() const override { return inner_; }
  std::string Format(char verb, bool plus) const override;
  // The same exception with its stack and its inner error's resolved under ctx.
  std::shared_ptr<const exceptionImpl> Resolved(const sync::Context& ctx) const;

 private:
  const std::string errorCode_;
  const errors::Error inner_;
  const stack callers_;
  const Data data_;
};

}  // namespace common::exception
