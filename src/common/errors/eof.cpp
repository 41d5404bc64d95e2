#include "common/errors/eof.h"

namespace common::errors {

const Error& ErrEOF() {
  static const Error eof = New("EOF");
  return eof;
}

const Error& ErrUnexpectedEOF() {
  static const Error unexpected = New("unexpected EOF");
  return unexpected;
}

}  // namespace common::errors
