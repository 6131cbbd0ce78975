/*
 * Win32 backend of the security metadata: it reports whether NTFS metadata and colon-named streams
 * apply, enables the security and restore privileges on the process token, and checks and writes a
 * file's security descriptor by wide or narrow name. enableSecurityPrivileges caches its answer in
 * two statics, so only its first call touches the token.
 */
#include <windows.h>

#include "platform/Security.h"

bool ntfsMetadataSupported() { return ntFamily() != 0; }
bool colonNamesStream() { return true; }

static bool privilegesTried = false;
static bool securityPrivilegeHeld = false;

// Enables one privilege on the token; true when it was really granted.
static bool enablePrivilege(HANDLE token, const char *privilegeName) {
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilegeName, &privileges.Privileges[0].Luid))
    return false;
  // AdjustTokenPrivileges can succeed while granting nothing; the last error then tells whether
  // the privilege was really assigned.
  return AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == 0;
}

bool enableSecurityPrivileges() {
  if (privilegesTried)
    return securityPrivilegeHeld;
  // Set before the token is opened, so a failed open is not retried and later calls return false.
  privilegesTried = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
    return false;
  securityPrivilegeHeld = enablePrivilege(token, "SeSecurityPrivilege");
  // Its result does not change the return value; only the security privilege does.
  enablePrivilege(token, "SeRestorePrivilege");
  CloseHandle(token);
  return securityPrivilegeHeld;
}

bool systemAcceptsDescriptor(const uint8_t *descriptor) {
  return IsValidSecurityDescriptor(const_cast<uint8_t *>(descriptor)) != 0;
}

bool setSecurityDescriptor(const char *name, const wchar16 *wideName, const uint8_t *descriptor, bool withSacl) {
  SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // Writing the SACL needs the security privilege, so it is only requested when the caller asks
  // for it.
  if (withSacl)
    info |= SACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR sd = const_cast<uint8_t *>(descriptor);
  // A non-empty wide name takes precedence over the narrow one.
  if (wideName && wideName[0] != 0)
    return SetFileSecurityW(reinterpret_cast<const wchar_t *>(wideName), info, sd) != 0;
  return SetFileSecurityA(name, info, sd) != 0;
}
