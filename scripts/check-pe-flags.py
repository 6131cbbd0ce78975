#!/usr/bin/env python3
"""Reads the hardening flags back from built Windows programs.

    scripts/check-pe-flags.py <program.exe>...

Every image must say DYNAMIC_BASE and NX_COMPAT; a 64-bit one also
HIGH_ENTROPY_VA, a 32-bit one NO_SEH. A 32-bit image that says NO_SEH must
hold no code that reaches the handler chain at fs:0 (the flag would then be
untrue, and the system would refuse its handlers). Prints one line per
program with the flags found; exits 1 when one is missing, 2 on a usage or
tool error.
"""
import re
import shutil
import subprocess
import sys

OBJDUMP = {"pei-i386": "i686-w64-mingw32-objdump", "pei-x86-64": "x86_64-w64-mingw32-objdump"}
FLAGS = {
    "HIGH_ENTROPY_VA": 0x0020,
    "DYNAMIC_BASE": 0x0040,
    "NX_COMPAT": 0x0100,
    "NO_SEH": 0x0400,
}
REQUIRED = {
    "pei-i386": ["DYNAMIC_BASE", "NX_COMPAT", "NO_SEH"],
    "pei-x86-64": ["DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"],
}


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def check(path):
    """Returns the list of problems of one program (empty when sound)."""
    # The 64-bit tool reads both image kinds; the 32-bit one only its own.
    probe = next((t for t in (OBJDUMP["pei-x86-64"], OBJDUMP["pei-i386"]) if shutil.which(t)), None)
    if probe is None:
        raise RuntimeError("no mingw-w64 objdump found (apt-get install binutils-mingw-w64)")
    header = run(probe, "-f", path)
    match = re.search(r"file format (\S+)", header)
    if not match or match.group(1) not in OBJDUMP:
        return [f"not a Windows program image ({match.group(1) if match else 'unknown format'})"]
    image = match.group(1)
    tool = OBJDUMP[image]
    headers = run(tool, "-p", path)
    value = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", headers, re.M)
    if not value:
        return ["no DllCharacteristics field"]
    bits = int(value.group(1), 16)
    present = [name for name, bit in FLAGS.items() if bits & bit]
    print(f"{path}: {image}, DllCharacteristics {bits:#06x}: {' '.join(present) or 'none'}")
    problems = [f"{name} missing" for name in REQUIRED[image] if name not in present]
    if image == "pei-i386" and "NO_SEH" in present:
        code = run(tool, "-d", path)
        users = [line.strip() for line in code.splitlines() if re.search(r"%fs:0x0\b", line)]
        if users:
            problems.append(f"NO_SEH, but code reaches the handler chain at fs:0: {users[0]}")
    return problems


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    failed = False
    for path in paths:
        try:
            problems = check(path)
        except (OSError, subprocess.CalledProcessError, RuntimeError) as error:
            print(f"{path}: cannot be read: {error}")
            return 2
        for problem in problems:
            print(f"{path}: {problem}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
