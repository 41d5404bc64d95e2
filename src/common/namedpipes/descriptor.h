// A socket descriptor that one thread can close while others are blocked on it.
#pragma once

#include <mutex>

namespace common::namedpipes {

// Closing shuts the socket down first, which wakes a blocked read, write or accept; the number
// itself is released only after the last user has returned, so it can never be reused under a
// thread that still holds it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  // Holds the descriptor open for one operation; -1 once it has been closed.
  class Use {
   public:
    explicit Use(Descriptor& d);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    int fd() const { return fd_; }

   private:
    Descriptor& d_;
    int fd_;
  };

  // Shuts the socket down; the descriptor stays open. Safe from any thread.
  void Shutdown();
  // The first call closes (gives true), shutting the socket down first when a thread is blocked
  // on it; later calls do nothing (give false).
  bool Close();

 private:
  void releaseLocked();

  std::mutex mu_;
  int fd_;
  int users_ = 0;
  bool closed_ = false;
};

}  // namespace common::namedpipes
