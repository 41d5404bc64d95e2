/*
 * Checks the form of generated identifiers and where their random bytes come from when getrandom
 * is refused. Whatever alters the process, a system call filter or a mount namespace, happens in a
 * forked child, which sends back one text through a pipe. The parent then skips the test, matches
 * the identifiers or compares the error, according to that text.
 */
#include "common/uuid/uuid.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <regex>
#include <string>

#include "support/refuse_calls.h"
#include "support/temp_dir.h"

namespace common::uuid {
namespace {

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, whose top two
// bits are 10, the variant. Upper-case digits do not match.
const std::regex kCanonical(
    "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(UUID, CanonicalVersion4) {
  std::string a = NewV4(), b = NewV4();
  EXPECT_TRUE(std::regex_match(a, kCanonical)) << a;
  EXPECT_TRUE(std::regex_match(b, kCanonical)) << b;
  EXPECT_NE(a, b);
}

// What two identifiers made in a child process gave: both texts, or the error's, after prepare
// ran there (it may return a reason to skip, starting with "skip: ").
std::string inChild(const std::function<std::string()>& prepare) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  // The child leaves through _exit, so exit handlers and buffered output copied from the parent do
  // not run a second time.
  if (child == 0) {
    std::string text = prepare();
    if (text.empty()) {
      try {
        text = NewV4() + " " + NewV4();
      } catch (const std::exception& e) {
        text = std::string("error: ") + e.what();
      }
    }
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent's own write end must be closed by now, or the read below would never see the end of
  // the pipe.
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Refuses getrandom in the calling (child) process.
std::string refuseGetrandom(int err) {
  // A seccomp filter cannot be taken off again, so this must not run in the test process itself.
  if (support::RefuseCalls(support::kGetrandomCall, support::kGetrandomCall, err)) return "";
  return std::string("skip: no seccomp filter: ") + std::strerror(errno);
}

TEST(UUID, AKernelWithoutGetrandomOrAFilterRefusingItGivesIdentifiersFromTheDevice) {
  for (int err : {ENOSYS, EPERM}) {
    const std::string got = inChild([&] { return refuseGetrandom(err); });
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
    const auto space = got.find(' ');
    // An error text contains spaces too, so it passes here and fails at the pattern below, which
    // prints it.
    ASSERT_NE(space, std::string::npos) << got;
    const std::string a = got.substr(0, space), b = got.substr(space + 1);
    EXPECT_TRUE(std::regex_match(a, kCanonical)) << std::strerror(err) << ": " << got;
    EXPECT_TRUE(std::regex_match(b, kCanonical)) << std::strerror(err) << ": " << got;
    EXPECT_NE(a, b);
  }
}

TEST(UUID, WithoutGetrandomOnlyTheKernelsRandomDeviceIsRead) {
  support::TempDir dir;
  // Two identifiers hold 32 bytes, so 64 are enough that a read would not come up short; the error
  // has to come from the check of the device.
  dir.Write("zeros", std::string(64, '\0'));
  const std::string file = dir / "zeros";
  struct Case {
    const char* what;
    std::function<std::string()> putOverDevice;  // in the child's own mount namespace
    std::string error;
  };
  const Case cases[] = {
      {"a regular file",
       [&] {
         return ::mount(file.c_str(), "/dev/urandom", nullptr, MS_BIND, nullptr) == 0
                    ? ""
                    : std::string("skip: bind mount: ") + std::strerror(errno);
       },
       "error: reading random bytes for a UUID: /dev/urandom is not the kernel's random device: No "
       "such device"},
      {"another character device",
       [&] {
         // This is a character device as well, so looking at the file type alone would not tell it
         // apart.
         return ::mount("/dev/zero", "/dev/urandom", nullptr, MS_BIND, nullptr) == 0
                    ? ""
                    : std::string("skip: bind mount: ") + std::strerror(errno);
       },
       "error: reading random bytes for a UUID: /dev/urandom is not the kernel's random device: No "
       "such device"},
      {"nothing",
       [&] {
         // An empty file system over /dev hides the device, so opening it fails.
         return ::mount("tmpfs", "/dev", "tmpfs", 0, nullptr) == 0
                    ? ""
                    : std::string("skip: mount: ") + std::strerror(errno);
       },
       "error: reading random bytes for a UUID: open /dev/urandom: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string got = inChild([&] {
      // The mounts are made private before anything is put over the device; with shared
      // propagation they would also appear in the namespace of the parent.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("skip: no mount namespace: ") + std::strerror(errno);
      // The first step that gives a reason ends the preparation; an empty text lets the child go
      // on to make identifiers.
      std::string why = c.putOverDevice();
      return why.empty() ? refuseGetrandom(ENOSYS) : why;
    });
    if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
    EXPECT_EQ(got, c.error) << c.what;
  }
}

}  // namespace
}  // namespace common::uuid
