// The libsecret store with a chosen entry name and time limit: the program
// uses make_secret_store(); tests and tools that must not touch the
// program's own entry name one of their own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform.h"

namespace orvanta::platform {

inline constexpr std::chrono::milliseconds SECRET_STORE_TIME_LIMIT{5000};

std::unique_ptr<SecretStore> make_libsecret_store(std::string entry_name,
                                                  std::chrono::milliseconds time_limit = SECRET_STORE_TIME_LIMIT);

}  // namespace orvanta::platform
