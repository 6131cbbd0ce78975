#!/usr/bin/python3
"""Reads an installer's resources back with pefile and compares them with
what `qoz sfx` was asked for: icon 100 holds every image of the .ico file
byte for byte (in the file's order, with the file's directory entries),
the version strings are as given (a file of NAME=VALUE lines, UTF-8), the
fixed file version is the given one, the manifest asks for the given
execution level ("none": asks for none), and the PE checksum is right for
the whole file.

    check_resources.py <installer> <ico or -> <strings file or -> <file version or -> <level>

Prints one line per problem; exits 1 when there is one."""
import struct
import sys

import pefile

exe, ico_path, strings_path, file_version, level = sys.argv[1:6]
pe = pefile.PE(exe)
problems = []

def resource(type_id, name_id):
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id == type_id:
            for n in t.directory.entries:
                if n.id == name_id:
                    lang = n.directory.entries[0]
                    return pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
    return None

if not pe.verify_checksum():
    problems.append("the PE checksum is wrong: %#x in the header, %#x computed" %
                    (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))

if ico_path != "-":
    ico = open(ico_path, "rb").read()
    count = struct.unpack_from("<H", ico, 4)[0]
    group = resource(14, 100)
    if group is None or struct.unpack_from("<H", group, 4)[0] != count:
        problems.append("icon 100 does not list the %d images of %s" % (count, ico_path))
    else:
        for i in range(count):
            entry = ico[6 + 16 * i:6 + 16 * i + 16]
            size, offset = struct.unpack_from("<II", entry, 8)
            if group[6 + 14 * i:6 + 14 * i + 12] != entry[:12]:
                problems.append("icon 100, image %d: directory entry differs" % (i + 1))
            image_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
            if resource(3, image_id) != ico[offset:offset + size]:
                problems.append("icon 100, image %d (icon %d): bytes differ" % (i + 1, image_id))

if strings_path != "-":
    want = {}
    for line in open(strings_path, encoding="utf-8").read().splitlines():
        name, _, value = line.partition("=")
        want[name] = value
    got = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                got.update({k.decode("utf-8"): v.decode("utf-8") for k, v in table.entries.items()})
    if got != want:
        problems.append("version strings: %r, asked for %r" % (got, want))

if file_version != "-":
    fixed = pe.VS_FIXEDFILEINFO[0]
    got = "%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                           fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    if got != file_version:
        problems.append("fixed file version %s, asked for %s" % (got, file_version))

manifest = (resource(24, 1) or b"").decode("utf-8")
if level == "none":
    if "requestedExecutionLevel" in manifest:
        problems.append("the manifest asks for an execution level")
elif 'requestedExecutionLevel level="%s"' % level not in manifest:
    problems.append("the manifest does not ask for %s:\n%s" % (level, manifest))

for p in problems:
    print(p)
sys.exit(1 if problems else 0)
