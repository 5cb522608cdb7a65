// The API key in the current user's Credential Manager as one generic
// credential; Windows encrypts it with the user's logon secret.

#include "platform.h"
#include "platform/windows/win32_text.h"
// After <windows.h>, which win32_text.h brings in.
#include <wincred.h>

namespace orvanta::platform {

namespace {

constexpr const wchar_t* CREDENTIAL_TARGET = L"Orvanta/openrouter_api_key";

class CredentialStore final : public SecretStore {
 public:
  std::optional<std::string> read() override {
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(CREDENTIAL_TARGET, CRED_TYPE_GENERIC, 0, &cred)) {
      DWORD err = GetLastError();
      if (err == ERROR_NOT_FOUND) return std::nullopt;
      throw SecretStoreError("CredReadW: " + win32::error_text(err));
    }
    std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    CredFree(cred);
    return secret;
  }

  void write(const std::string& secret) override {
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<wchar_t*>(CREDENTIAL_TARGET);
    cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
    cred.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.UserName = const_cast<wchar_t*>(L"Orvanta");
    if (!CredWriteW(&cred, 0)) throw SecretStoreError("CredWriteW: " + win32::error_text(GetLastError()));
  }

  void clear() override {
    if (!CredDeleteW(CREDENTIAL_TARGET, CRED_TYPE_GENERIC, 0)) {
      DWORD err = GetLastError();
      if (err != ERROR_NOT_FOUND) throw SecretStoreError("CredDeleteW: " + win32::error_text(err));
    }
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_store() { return std::make_unique<CredentialStore>(); }

}  // namespace orvanta::platform
