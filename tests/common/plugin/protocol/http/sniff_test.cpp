/*
 * Checks content-type detection from leading bytes against a table of samples, covering text,
 * markup, byte order marks and binary formats.
 */
#include "common/plugin/protocol/http/sniff.h"

#include <gtest/gtest.h>

namespace common::plugin::protocol::http {
namespace {

TEST(DetectContentType, Signatures) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes, at which a plain literal would be cut off. A tag
  // counts only when something ends it: "<HtMl>" is HTML in any case, "<htmlx" is plain text. In
  // the last row the control byte sits at offset 600, outside the examined part.
  struct Case {
    std::string data, type;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"  \n<!DOCTYPE html><p>", "text/html; charset=utf-8"},
      {"<HtMl>", "text/html; charset=utf-8"},
      {"<htmlx", "text/plain; charset=utf-8"},
      {"\t<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00\x41"s, "text/plain; charset=utf-16be"},
      {"\x89PNG\x0D\x0A\x1A\x0A...."s, "image/png"},
      {"GIF89a", "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp42isom"s,
       "video/mp4"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"{\"json\":true}", "text/plain; charset=utf-8"},
      {"\x01\x02binary"s, "application/octet-stream"},
      {std::string(600, 'a') + "\x01", "text/plain; charset=utf-8"},  // only 512 bytes count
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.data), c.type) << c.data;
}

}  // namespace
}  // namespace common::plugin::protocol::http
