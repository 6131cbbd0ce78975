#include "extract/SecurityDescriptor.h"

// The self-relative layout, all little-endian: revision (1), padding (1),
// control (2), then the offsets of owner, group, SACL and DACL (4 each); an
// offset of 0 means the part is absent.
static constexpr size_t descriptorHeaderSize = 20;
static constexpr uint8_t descriptorRevision = 1;
static constexpr uint16_t controlSelfRelative = 0x8000;
static constexpr uint8_t sidRevision = 1;
static constexpr uint8_t maxSubAuthorities = 15;
static constexpr size_t sidHeaderSize = 8;
static constexpr uint8_t minAclRevision = 2;
static constexpr uint8_t maxAclRevision = 4;
static constexpr size_t aclHeaderSize = 8;
static constexpr size_t aceHeaderSize = 4;
static constexpr size_t aceMaskSize = 4;

static uint16_t read16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
static uint32_t read32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// ACE types whose body is an access mask followed by a SID: allowed,
// denied, audit, alarm and the mandatory label.
static bool aceHasPlainSid(uint8_t type) { return type <= 3 || type == 0x11; }

// A SID of `available` bytes or fewer at `sid`: revision 1, at most 15 sub
// authorities, all of them present.
static bool isWellFormedSid(const uint8_t *sid, size_t available) {
  if (available < sidHeaderSize || sid[0] != sidRevision || sid[1] > maxSubAuthorities)
    return false;
  return sidHeaderSize + size_t(sid[1]) * 4 <= available;
}

// An ACL at `acl` with `available` bytes up to the end of the data: its
// stated size fits, and each of its ACEs lies inside that size, with the
// SID of the common ACE kinds inside the ACE.
static bool isWellFormedAcl(const uint8_t *acl, size_t available) {
  if (available < aclHeaderSize || acl[0] < minAclRevision || acl[0] > maxAclRevision)
    return false;
  size_t aclSize = read16(acl + 2);
  if (aclSize < aclHeaderSize || aclSize > available)
    return false;
  size_t aceCount = read16(acl + 4);
  size_t pos = aclHeaderSize;
  for (size_t i = 0; i < aceCount; i++) {
    if (aclSize - pos < aceHeaderSize)
      return false;
    const uint8_t *ace = acl + pos;
    size_t aceSize = read16(ace + 2);
    if (aceSize < aceHeaderSize || aceSize > aclSize - pos)
      return false;
    if (aceHasPlainSid(ace[0]) &&
        (aceSize < aceHeaderSize + aceMaskSize ||
         !isWellFormedSid(ace + aceHeaderSize + aceMaskSize, aceSize - aceHeaderSize - aceMaskSize)))
      return false;
    pos += aceSize;
  }
  return true;
}

bool isWellFormedDescriptor(const uint8_t *data, size_t size) {
  if (size < descriptorHeaderSize || data[0] != descriptorRevision)
    return false;
  if ((read16(data + 2) & controlSelfRelative) == 0)
    return false;
  for (int part = 0; part < 4; part++) {
    uint32_t offset = read32(data + 4 + part * 4);
    if (offset == 0)
      continue;
    // No part may overlap the header or start at or past the end.
    if (offset < descriptorHeaderSize || offset >= size)
      return false;
    const uint8_t *at = data + offset;
    size_t available = size - offset;
    bool isSid = part < 2; // owner, group; then SACL, DACL
    if (isSid ? !isWellFormedSid(at, available) : !isWellFormedAcl(at, available))
      return false;
  }
  return true;
}
