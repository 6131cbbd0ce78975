/*
 * Fixed POSIX answers: no NTFS metadata, colon streams, privileges or descriptor setting; any
 * descriptor is accepted.
 */
#include "platform/Security.h"

bool ntfsMetadataSupported() { return false; }
bool colonNamesStream() { return false; }
bool enableSecurityPrivileges() { return false; }
bool setSecurityDescriptor(const char *, const wchar16 *, const uint8_t *, bool) { return false; }
bool systemAcceptsDescriptor(const uint8_t *) { return true; }
