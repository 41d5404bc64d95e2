// The error value of the code base: a shared, immutable error, where a null pointer means "no
// error".
#pragma once

#include <memory>
#include <string>

namespace common::errors {

class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The error's message text.
  virtual std::string Error() const = 0;
  // How the value prints under a format verb ('v', 's', ...); plus is the '+' flag.
  // Plain errors print their text for every verb.
  virtual std::string Format(char verb, bool plus) const;
};

using Error = std::shared_ptr<const ErrorValue>;

// An error whose text is taken as it is.
Error New(std::string text);

// The text of err, or "<nil>" when there is none.
std::string Text(const Error& err);

}  // namespace common::errors
