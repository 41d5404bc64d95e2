/*
 * Builds plain text errors behind a shared pointer; a type that does not override Format prints
 * its Error() text, and Text also accepts a null error.
 */
#include "common/errors/error.h"

namespace common::errors {
namespace {

class textError final : public ErrorValue {
 public:
  explicit textError(std::string text) : text_(std::move(text)) {}
  std::string Error() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string ErrorValue::Format(char /*verb*/, bool /*plus*/) const { return Error(); }

Error New(std::string text) { return std::make_shared<textError>(std::move(text)); }

std::string Text(const Error& err) { return err ? err->Error() : "<nil>"; }

}  // namespace common::errors
