#include "platform/sync.h"

#include <windows.h>

namespace platform {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK Srw(void*& state) { return reinterpret_cast<PSRWLOCK>(&state); }

}  // namespace

void Lock::Take() { AcquireSRWLockExclusive(Srw(state_)); }

void Lock::Give() { ReleaseSRWLockExclusive(Srw(state_)); }

void Condition::Sleep(Lock& lock) {
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&state_), Srw(lock.state_),
                            INFINITE, 0);
}

void Condition::WakeOne() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_)); }

void Condition::WakeAll() {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&state_));
}

}  // namespace platform
