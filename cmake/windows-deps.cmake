# Dependencies of the Windows cross build, provided by
# scripts/fetch-windows-deps.sh in build/windows-deps: SQLite's amalgamation
# (compiled here) and a folder holding only a link to Debian's nlohmann-json.
enable_language(C)
set(ORVANTA_WINDOWS_DEPS ${CMAKE_SOURCE_DIR}/build/windows-deps CACHE PATH "Fetched Windows dependencies")
if(NOT EXISTS ${ORVANTA_WINDOWS_DEPS}/sqlite3/sqlite3.c)
  message(FATAL_ERROR "Run scripts/fetch-windows-deps.sh first (no ${ORVANTA_WINDOWS_DEPS}/sqlite3/sqlite3.c)")
endif()

add_library(orvanta_sqlite3 STATIC ${ORVANTA_WINDOWS_DEPS}/sqlite3/sqlite3.c)
target_include_directories(orvanta_sqlite3 SYSTEM PUBLIC ${ORVANTA_WINDOWS_DEPS}/sqlite3)
target_compile_definitions(orvanta_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
# Third-party C: its own warnings are not ours to fix, and no debug
# information (it is the slowest compile of the build).
target_compile_options(orvanta_sqlite3 PRIVATE -w -g0)
add_library(SQLite::SQLite3 ALIAS orvanta_sqlite3)
# On Linux sqlite3.h is a system header every target sees (tests use it to
# inspect the database); the same here.
include_directories(SYSTEM ${ORVANTA_WINDOWS_DEPS}/sqlite3)

add_library(orvanta_nlohmann_json INTERFACE)
target_include_directories(orvanta_nlohmann_json SYSTEM INTERFACE ${ORVANTA_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS orvanta_nlohmann_json)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
# UTF-16 Windows API everywhere.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# mingw declares localtime_r and the other POSIX *_r functions only on request.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
