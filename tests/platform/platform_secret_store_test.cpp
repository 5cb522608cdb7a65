// The secret store's contract (libsecret on Linux, the Credential Manager on
// Windows) against the real store: a secret is kept whole until it is
// replaced or cleared, clearing twice is no error, and the settings keep the
// API key there and never in their file. What only one OS has is marked
// below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <memory>
#include <optional>
#include <string>

#include "platform.h"
#include "settings.h"
#include "test_support.h"
#ifdef _WIN32
#include "windows/windows_support.h"
// After <windows.h>, which windows_support.h brings in.
#include <wincred.h>
#else
#include <iostream>

#include "platform/linux/services/secret_store_libsecret.h"
#endif

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The program's own credential, in the test's Wine prefix: no other test
// program uses it (and ctest runs these cases one at a time).
std::unique_ptr<platform::SecretStore> store_under_test() { return platform::make_secret_store(); }
#else
// An entry of this test program's own in the session's keyring, so tests
// running beside it that use the program's entry are not disturbed.
std::unique_ptr<platform::SecretStore> store_under_test() {
  static const std::string entry = "contract-test-" + random_suffix();
  return platform::make_libsecret_store(entry);
}
#endif

class SecretStoreTest : public TempDataDir {
 protected:
  void SetUp() override {
#ifndef _WIN32
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session (run under with-desktop.sh)";
#endif
    TempDataDir::SetUp();
    store_under_test()->clear();
    settings::use_secret_store(store_under_test());
  }
  void TearDown() override {
    if (dir.empty()) return;  // skipped
    settings::use_secret_store(nullptr);
    store_under_test()->clear();
    TempDataDir::TearDown();
  }
};

// --- One table of secrets ------------------------------------------------------

struct Secret {
  const char* label;
  std::string value;
};

// Test names show the label, not the bytes.
void PrintTo(const Secret& s, std::ostream* out) { *out << s.label; }

class SecretRoundTrip : public SecretStoreTest, public ::testing::WithParamInterface<Secret> {};

TEST_P(SecretRoundTrip, IsKeptWholeUntilReplacedOrCleared) {
  const std::string& secret = GetParam().value;
  auto store = store_under_test();
  EXPECT_EQ(store->read(), std::nullopt);
  EXPECT_FALSE(store->exists());

  store->write(secret);
  // Another store object finds it: it is stored, not held in memory.
  EXPECT_EQ(store_under_test()->read(), secret);
  EXPECT_TRUE(store_under_test()->exists());

  store->write(secret + "-2");
  EXPECT_EQ(store->read(), secret + "-2");

  store->clear();
  EXPECT_EQ(store_under_test()->read(), std::nullopt);
  EXPECT_FALSE(store->exists());
  EXPECT_NO_THROW(store->clear());
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretRoundTrip,
                         ::testing::Values(Secret{"OpenRouterKey", "sk-or-v1-0123456789abcdef"},
                                           Secret{"PersianDigits", "sk-or-v1-\u06f1\u06f2"},
                                           Secret{"QuotesSpacesAndBackslashes", "a\"b 'c'\\d\te"},
                                           Secret{"Long", std::string(1000, 'k')}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- The API key through the settings ------------------------------------------

TEST_F(SecretStoreTest, ApiKeyGoesToTheStoreAndNeverIntoTheSettingsFile) {
  const fs::path file = dir / "settings.json";
  settings::set_openrouter_api_key("  sk-or-v1-c0ffee \u3000");
  std::string text = read_file(file);
  EXPECT_EQ(text.find("c0ffee"), std::string::npos) << text;
  EXPECT_EQ(json::parse(text)["openrouter_api_key"], "");
  EXPECT_EQ(store_under_test()->read(), "sk-or-v1-c0ffee");
  EXPECT_EQ(settings::load_api_key(), "sk-or-v1-c0ffee");

  settings::set_openrouter_api_key("sk-second");
  EXPECT_EQ(store_under_test()->read(), "sk-second");

  settings::set_openrouter_api_key("");
  EXPECT_EQ(store_under_test()->read(), std::nullopt);
  EXPECT_EQ(settings::load_api_key(), "");
  text = read_file(file);
  EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
  EXPECT_EQ(json::parse(text)["openrouter_api_key"], "");
  // Clearing again is not an error.
  EXPECT_NO_THROW(settings::set_openrouter_api_key(""));
}

TEST_F(SecretStoreTest, PlainKeyInAnOldFileCountsOnlyWhileTheStoreHoldsNone) {
  const fs::path file = dir / "settings.json";
  std::ofstream(file, std::ios::binary) << R"({"openrouter_api_key": "sk-plain"})";
  EXPECT_EQ(settings::load_api_key(), "sk-plain");
  settings::set_openrouter_api_key("sk-kept");
  EXPECT_EQ(settings::load_api_key(), "sk-kept");
  EXPECT_EQ(json::parse(read_file(file))["openrouter_api_key"], "");
}

#ifdef _WIN32
// --- Windows only: one generic credential of the user ---------------------------

TEST_F(SecretStoreTest, WindowsKeepsTheKeyAsTheGenericCredentialOrvantaOpenRouterApiKey) {
  settings::set_openrouter_api_key("sk-or-v1-c0ffee");
  PCREDENTIALW cred = nullptr;
  ASSERT_TRUE(CredReadW(L"Orvanta/openrouter_api_key", CRED_TYPE_GENERIC, 0, &cred));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
            "sk-or-v1-c0ffee");
  CredFree(cred);
}
#else
// --- Linux only: named keyring entries, and no Secret Service at all ------------

TEST_F(SecretStoreTest, LinuxEntriesOfDifferentNamesAreSeparate) {
  const std::string name = "contract-test-" + random_suffix();
  auto other = platform::make_libsecret_store(name + "-other");
  platform::make_libsecret_store(name)->write("a");
  EXPECT_EQ(other->read(), std::nullopt);
  other->write("b");
  EXPECT_EQ(platform::make_libsecret_store(name)->read(), "a");
  other->clear();
  platform::make_libsecret_store(name)->clear();
}

// Run only in a child whose session bus address leads nowhere: libsecret
// keeps its connection per process, so this cannot share one with the
// cases above.
class NoSecretService : public TempDataDir {};

TEST_F(NoSecretService, DISABLED_Child) {
  settings::use_secret_store(nullptr);  // the program's own store
  const fs::path file = dir / "settings.json";
  EXPECT_THROW(settings::set_openrouter_api_key("sk-1"), platform::SecretStoreError);
  EXPECT_THROW(settings::set_openrouter_api_key(""), platform::SecretStoreError);
  EXPECT_FALSE(fs::exists(file));
  const std::string before = R"({"poll_interval": 6})";
  std::ofstream(file, std::ios::binary) << before;
  try {
    settings::set_openrouter_api_key("sk-1");
    ADD_FAILURE() << "the key setter succeeded without a keyring";
  } catch (const platform::SecretStoreError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("keyring"));
    std::cout << "the error reads: " << e.what() << "\n";
  }
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(settings::load_settings()["poll_interval"], 6);
  child_done();
}

TEST(SecretStoreLinux, WithoutSecretServiceTheKeySetterFailsClearlyAndNothingReachesTheFile) {
  const fs::path nowhere = fs::temp_directory_path() / ("orvanta-no-bus-" + random_suffix());
  expect_child_passes("NoSecretService.DISABLED_Child",
                      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + nowhere.string()}});
}
#endif

}  // namespace
}  // namespace orvanta::testing
