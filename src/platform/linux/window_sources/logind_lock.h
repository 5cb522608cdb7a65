// The screen lock from logind's LockedHint of this session, over D-Bus when
// built with GIO and a logind answers (false otherwise).
#pragma once

namespace orvanta::platform {

class LogindLock {
 public:
  LogindLock();
  ~LogindLock();
  LogindLock(const LogindLock&) = delete;
  LogindLock& operator=(const LogindLock&) = delete;

  bool locked();

 private:
  void* bus_ = nullptr;  // the system bus's GDBusConnection, when logind answers
};

}  // namespace orvanta::platform
