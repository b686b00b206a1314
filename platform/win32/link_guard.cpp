// The redirection guard against links an ordinary user planted.

#include "platform/win32/link_guard.h"

#include "platform/win32/prelude.h"
#include "platform/win32/unique_handle.h"

namespace fp::win32 {

void GuardAgainstPlantedLinks() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
  const UniqueHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.Get(), TokenElevation, &elevation, sizeof elevation, &size) ||
      !elevation.TokenIsElevated) {
    return;
  }
  // An ordinary run follows links as the user who made them would; only an
  // elevated one has more to lose than that user.
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy{};
  policy.Flags = 1;  // EnforceRedirectionTrust
  // Older systems do not know the policy and refuse it: nothing to do then.
  SetProcessMitigationPolicy(ProcessRedirectionTrustPolicy, &policy, sizeof policy);
}

}  // namespace fp::win32
