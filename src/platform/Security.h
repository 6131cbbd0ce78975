#pragma once
#include <cstdint>

#include "platform/Text.h"

// NTFS metadata: security descriptors and alternate data streams exist only
// on the Windows NT family; elsewhere these report "not supported".
bool ntfsMetadataSupported();
// Asks once per process for the security and restore privileges; returns
// whether the security privilege (needed for the SACL part) is held.
bool enableSecurityPrivileges();
// Sets a stored security descriptor on a file or folder; `withSacl` adds
// the system ACL part.
bool setSecurityDescriptor(const char *name, const wchar16 *wideName, const uint8_t *descriptor, bool withSacl);
