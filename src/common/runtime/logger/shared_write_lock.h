// A readers-writer lock that lets a waiting exclusive holder in ahead of new shared holders:
// threads logging without pause would otherwise keep a rotation waiting for ever.
#pragma once

#include <pthread.h>

namespace common::runtime::logger {

class SharedWriteLock {
 public:
  SharedWriteLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~SharedWriteLock() { pthread_rwlock_destroy(&lock_); }
  SharedWriteLock(const SharedWriteLock&) = delete;
  SharedWriteLock& operator=(const SharedWriteLock&) = delete;

  // Lockable and SharedLockable, for std::unique_lock and std::shared_lock. A shared holder must
  // not take the lock again: a waiting exclusive holder would block it.
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

}  // namespace common::runtime::logger
