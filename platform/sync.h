// A lock and a condition for the program's threads, on the system's slim reader/writer locks and
// condition variables: they wait inside the process (under Wine on a futex, without a round trip
// to its server, which the C++ library's mutex of this toolchain makes for every wait and wake).
#pragma once

namespace platform {

// SRWLOCK, taken exclusively; it starts unlocked and needs no cleanup.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Take();
  void Give();

 private:
  friend class Condition;
  void* state_ = nullptr;  // SRWLOCK_INIT
};

// Holds a lock for its scope.
class Locked {
 public:
  explicit Locked(Lock& lock) : lock_(lock) { lock_.Take(); }
  ~Locked() { lock_.Give(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Lock& lock_;
};

// CONDITION_VARIABLE, waited on with a Lock held.
class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  // Waits until ready() holds, giving the lock back while it waits.
  template <typename Ready>
  void WaitUntil(Lock& lock, Ready ready) {
    while (!ready()) Sleep(lock);
  }
  void WakeOne();
  void WakeAll();

 private:
  void Sleep(Lock& lock);
  void* state_ = nullptr;  // CONDITION_VARIABLE_INIT
};

}  // namespace platform
