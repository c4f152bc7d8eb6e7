#!/usr/bin/env python3
"""Checks the macOS build's results with the binary tools, and fails on any violation:

    scripts/macos/check.py DIST BUILD

DIST is dist/macos (the executables and zips), BUILD the macOS build folder (its
compile_commands.json). Checked:
  - both executables are Mach-O 64-bit x86-64 executables;
  - each loads /usr/lib/libSystem.B.dylib and no other library;
  - each names macOS 11.0 as its minimum in LC_BUILD_VERSION;
  - every undefined symbol is exported by macOS 11's libSystem, as zig's link stub lists it;
  - the launcher asset and the game's zip hold their executables with mode 0755, made by Unix;
  - every product source under src/ outside the stand-in platform and the Linux halves of
    per-system code was compiled for the target with -Wall -Wextra, warnings as errors.
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SYSTEM_LIB = "/usr/lib/libSystem.B.dylib"
LAUNCHER_ZIP = "orrin-vale-launcher-macos-amd64.zip"
GAME_ZIP = "orrin-vale-macos.zip"
GAME_IN_ZIP = "OrrinVale.app/Contents/MacOS/OrrinVale"

failures = []
passes = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def ok(what):
    passes.append(what)
    print("ok: " + what)


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def libsystem_stub():
    zig = os.path.join(ROOT, "scripts", "macos", "zig")
    lib_dir = os.path.abspath(json.loads(run(zig, "env"))["lib_dir"])
    return os.path.join(lib_dir, "libc", "darwin", "libSystem.11.tbd")


def bracket_list(text, key):
    """The items of every `key: [ ... ]` list in a text-based stub entry."""
    items = []
    for m in re.finditer(r"(?m)^\s*" + re.escape(key) + r":\s*\[(.*?)\]", text, re.S):
        items += [s.strip().strip("'") for s in m.group(1).split(",") if s.strip()]
    return items


def exported_symbols(tbd_path):
    """Symbols the stub exports for x86_64-macos, from every library libSystem re-exports."""
    text = open(tbd_path, encoding="utf-8").read()
    symbols = set()
    for doc in text.split("\n--- ")[0:]:
        for section in re.split(r"(?m)^(?=\S)", doc):
            if not (section.startswith("exports:") or section.startswith("reexports:")):
                continue
            for entry in re.split(r"(?m)^\s*- (?=targets:)", section)[1:]:
                if "x86_64-macos" not in bracket_list(entry, "targets"):
                    continue
                for key in ("symbols", "weak-symbols", "thread-local-symbols"):
                    symbols.update(bracket_list(entry, key))
    return symbols


def check_executable(path, exports):
    name = os.path.basename(path)
    if not os.path.isfile(path):
        fail(f"{name}: missing")
        return
    kind = run("file", "-b", path).strip()
    if kind.startswith("Mach-O 64-bit x86_64 executable"):
        ok(f"{name}: {kind}")
    else:
        fail(f"{name}: not a Mach-O 64-bit x86_64 executable: {kind}")

    dylibs = [l.split(" (")[0].strip() for l in run("llvm-objdump", "--macho", "--dylibs-used", path).splitlines()[1:]]
    if dylibs == [SYSTEM_LIB]:
        ok(f"{name}: loads only {SYSTEM_LIB}")
    else:
        fail(f"{name}: loads {dylibs}, not only {SYSTEM_LIB}")

    headers = run("llvm-objdump", "--macho", "--private-headers", path)
    builds = re.findall(r"cmd LC_BUILD_VERSION.*?platform (\S+).*?minos (\S+)", headers, re.S)
    # llvm-objdump names the platform (macos) or prints its number (1), depending on its version.
    if len(builds) == 1 and builds[0][0] in ("macos", "1") and builds[0][1] == "11.0":
        ok(f"{name}: LC_BUILD_VERSION platform macos, minos 11.0")
    else:
        fail(f"{name}: build versions (platform, minos) {builds}, want one for macos with minos 11.0")
    if "LC_VERSION_MIN_MACOSX" in headers:
        fail(f"{name}: also carries LC_VERSION_MIN_MACOSX")

    undefined = run("llvm-nm", "-u", path).split()
    missing = sorted(s for s in undefined if s not in exports)
    if not undefined:
        fail(f"{name}: llvm-nm -u listed nothing; an executable linked to libSystem imports from it")
    elif missing:
        fail(f"{name}: {len(missing)} undefined symbols libSystem does not export: {' '.join(missing[:20])}")
    else:
        ok(f"{name}: all {len(undefined)} undefined symbols are exported by libSystem")


def check_zip_entry(zip_path, entry):
    name = os.path.basename(zip_path)
    if not os.path.isfile(zip_path):
        fail(f"{name}: missing")
        return
    info = run("zipinfo", "-v", zip_path, entry)
    origin = re.search(r"file system or operating system of origin:\s*(.+)", info)
    attrs = re.search(r"Unix file attributes \((\d+) octal\)", info)
    origin = origin.group(1).strip() if origin else "?"
    mode = attrs.group(1) if attrs else "?"
    if origin == "Unix" and mode == "100755":
        ok(f"{name}: {entry} made by Unix, mode {mode}")
    else:
        fail(f"{name}: {entry} made by {origin}, mode {mode}; want Unix, 100755")


def check_sources(build):
    commands = json.load(open(os.path.join(build, "compile_commands.json"), encoding="utf-8"))
    compiled = {}
    for c in commands:
        args = c.get("arguments") or c["command"].split()
        compiled[os.path.realpath(os.path.join(c["directory"], c["file"]))] = args
    src = os.path.join(ROOT, "src")
    product = []
    for folder, _, files in os.walk(src):
        for f in files:
            path = os.path.join(folder, f)
            rel = os.path.relpath(path, src)
            # The stand-in platform and the Linux halves of per-system code are not for macOS.
            if (not f.endswith(".cpp") or rel.startswith("host/standin/") or f == "objc_bridge_standin.cpp"
                    or f.endswith("_linux.cpp")):
                continue
            product.append(os.path.realpath(path))
    bad = []
    for path in sorted(product):
        args = compiled.get(path)
        if args is None:
            bad.append(os.path.relpath(path, ROOT) + " (not compiled)")
        elif not {"-Wall", "-Wextra", "-Werror"} <= set(args):
            bad.append(os.path.relpath(path, ROOT) + " (without -Wall -Wextra -Werror)")
    if not product:
        fail("no product sources found under src/")
    elif bad:
        fail("product sources not compiled for macOS as required: " + ", ".join(bad))
    else:
        ok(f"all {len(product)} product sources under src/ (outside the stand-in) compiled with -Wall -Wextra -Werror")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    dist, build = sys.argv[1], sys.argv[2]
    exports = exported_symbols(libsystem_stub())
    if len(exports) < 1000:
        fail(f"read only {len(exports)} symbols from libSystem's stub")
    check_executable(os.path.join(dist, "orrin-vale-launcher"), exports)
    check_executable(os.path.join(dist, "orrin-vale-sample-game"), exports)
    check_zip_entry(os.path.join(dist, LAUNCHER_ZIP), "orrin-vale-launcher")
    check_zip_entry(os.path.join(dist, GAME_ZIP), GAME_IN_ZIP)
    check_sources(build)
    print(f"checks: {len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
