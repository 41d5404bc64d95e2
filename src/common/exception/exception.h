// The error value for failures that travel to the agent: a fixed code, the error that caused it,
// the call stack where it was made and optional data.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/errors/error.h"
#include "common/sync/context.h"

namespace common::exception {

using Data = std::map<std::string, std::string>;

// Error() is the code alone. Format prints "%s" as the code and a line feed, "%v" with the first
// frame and the inner error's "%v", "%+v" with every frame and the inner error's "%+v"; any other
// verb prints nothing.
class Exception : public errors::ErrorValue {
 public:
  virtual const Data& GetData() const = 0;
  virtual std::string GetErrorCode() const = 0;
  virtual errors::Error GetInnerError() const = 0;
};

// An Exception with code and inner error (which may be null), no data, and the call stack from
// the function that called New outwards.
std::shared_ptr<const Exception> New(std::string code, errors::Error inner);

// err with the call stacks it carries (its own and its inner errors') resolved now, under ctx (see
// Symbolize): printing the result runs no resolver, and when ctx is cancelled its frames read as
// unresolved. Any other error is given back as it is.
errors::Error Resolved(const sync::Context& ctx, const errors::Error& err);

}  // namespace common::exception
