// The end of input, one value for every reader in the code base.
#pragma once

#include "common/errors/error.h"

namespace common::errors {

// "EOF": what a stream gives once no more bytes come, and what decoding gives for input that holds
// no value at all. Compared by identity: `if (err == errors::ErrEOF()) break;`. An end that comes
// in the middle of a value or a message is a different error, and a failure. (The name cannot be
// EOF itself, the C library's macro.)
const Error& ErrEOF();

// "unexpected EOF": input that ends inside a value or a message (a JSON text cut short, an HTTP
// message whose head or body stops early), one value for every reader. Compared by identity.
const Error& ErrUnexpectedEOF();

}  // namespace common::errors
