#pragma once
#include <cstdint>

#include "platform/Text.h"

// NTFS metadata: security descriptors and alternate data streams exist only
// on the Windows NT family; elsewhere these report "not supported".
bool ntfsMetadataSupported();
// True where a colon in a file name addresses an alternate data stream (or
// is not allowed at all), so names from an archive must lose theirs.
bool colonNamesStream();
// Asks once per process for the security and restore privileges; returns
// whether the security privilege (needed for the SACL part) is held.
bool enableSecurityPrivileges();
// The system's own check of a self-relative descriptor whose parts have been
// found to lie inside its data (always true where there is none).
bool systemAcceptsDescriptor(const uint8_t *descriptor);
// Sets a stored security descriptor on a file or folder; `withSacl` adds
// the system ACL part.
bool setSecurityDescriptor(const char *name, const wchar16 *wideName, const uint8_t *descriptor, bool withSacl);
