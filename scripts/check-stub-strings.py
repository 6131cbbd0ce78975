#!/usr/bin/env python3
"""Reads the string table back from built Windows stubs and compares it with
the message texts the other faces build in.

    scripts/check-stub-strings.py <MessageTexts.def> <tamblo-sfx.exe>...

The stub shows its texts from this resource, and a translation's key is the
CRC of the English text, so every id must be there with exactly the same
text (line feeds included) and no other. Prints one line per stub; exits 1
on a difference, 2 on a usage or tool error.
"""
import re
import sys

try:
    import pefile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    import pefile

RT_STRING = 6


def expected_texts(def_path):
    texts = {}
    with open(def_path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^MESSAGE_TEXT\((\d+), "(.*)"\)$', line.rstrip("\n"))
            if m:
                texts[int(m.group(1))] = m.group(2).replace('\\"', '"').replace("\\n", "\n")
    return texts


def resource_texts(exe):
    pe = pefile.PE(exe)
    texts = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_STRING:
            continue
        for block in kind.directory.entries:
            for language in block.directory.entries:
                entry = language.data.struct
                data = pe.get_data(entry.OffsetToData, entry.Size)
                pos = 0
                for index in range(16):
                    length = int.from_bytes(data[pos:pos + 2], "little")
                    pos += 2
                    if length:
                        texts[(block.id - 1) * 16 + index] = data[pos:pos + 2 * length].decode("utf-16-le")
                    pos += 2 * length
    return texts


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    expected = expected_texts(sys.argv[1])
    if not expected:
        print(f"{sys.argv[1]}: no message texts", file=sys.stderr)
        return 2
    failed = False
    for exe in sys.argv[2:]:
        found = resource_texts(exe)
        wrong = [i for i in sorted(set(expected) | set(found)) if expected.get(i) != found.get(i)]
        if wrong:
            failed = True
            print(f"{exe}: string table differs at ids {', '.join(map(str, wrong))}")
        else:
            print(f"{exe}: string table matches the {len(expected)} message texts")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
