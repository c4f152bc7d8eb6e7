#!/usr/bin/env python3
"""Checks the macOS build's results with the binary tools, and fails on any violation:

    scripts/macos/check.py DIST BUILDS

DIST is dist/macos (the executables and zips), BUILDS the folder holding one macOS build
folder per processor, x86_64/ and aarch64/ (their compile_commands.json). Checked, for each
processor:
  - the launcher and the sample game are Mach-O 64-bit executables for that processor;
  - each loads /usr/lib/libSystem.B.dylib and no other library;
  - each names macOS 11.0 as its minimum in LC_BUILD_VERSION;
  - every undefined symbol is exported for that processor by macOS 11's libSystem, as zig's
    link stub lists it;
  - on Apple silicon, which runs only signed code, each carries a code signature
    (LC_CODE_SIGNATURE) whose code directory's page hashes match the file;
  - its app bundle, Orrin Vale.app: the layout and Info.plist keys, the version the build was
    configured with, the icon (every size, each a PNG of its pixels), the launcher in it as
    above, and its ad-hoc signature: page hashes, Info.plist, the requirement set and
    CodeResources bound in the special slots, and CodeResources against every resource file
    (scripts/macos/app_bundle.py verify);
  - its launcher asset holds exactly that bundle under Orrin Vale.app/, each entry made by Unix
    with its mode (folders and the executable 0755, the rest 0644), and the bundle unpacked from
    it by Info-ZIP's unzip verifies as above;
  - every product source under src/ outside the stand-in platform and the Linux halves of
    per-system code was compiled for it with -Wall -Wextra, warnings as errors.
And once: the universal sample game holds exactly the two processors' games; the game's zip
holds it as OrrinVale.app, mode 0755; the sample release carries the game's zip and both
launcher assets as they are in DIST.
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_bundle  # noqa: E402
SYSTEM_LIB = "/usr/lib/libSystem.B.dylib"
GAME_ZIP = "orrin-vale-macos.zip"
GAME_IN_ZIP = "OrrinVale.app/Contents/MacOS/OrrinVale"
BUNDLE = app_bundle.BUNDLE
# The launcher asset's entries, in order, and their modes.
BUNDLE_ZIP = [(BUNDLE + "/" + name, mode) for name, mode in [
    ("", 0o40755), ("Contents/", 0o40755), ("Contents/Info.plist", 0o100644),
    ("Contents/MacOS/", 0o40755), ("Contents/MacOS/" + app_bundle.EXECUTABLE, 0o100755),
    ("Contents/PkgInfo", 0o100644), ("Contents/Resources/", 0o40755),
    ("Contents/Resources/" + app_bundle.ICON, 0o100644), ("Contents/_CodeSignature/", 0o40755),
    ("Contents/_CodeSignature/CodeResources", 0o100644)]]


class Arch:
    def __init__(self, build, name, tbd_target, asset, signed):
        self.build = build            # zig's name, and the build and DIST folders'
        self.name = name              # Apple's name, as file and llvm-lipo print it
        self.tbd_target = tbd_target  # the target in libSystem's stub
        self.launcher_zip = f"orrin-vale-launcher-macos-{asset}.zip"
        self.signed = signed          # a code signature is required


ARCHES = [
    Arch("x86_64", "x86_64", "x86_64-macos", "amd64", signed=False),
    Arch("aarch64", "arm64", "arm64-macos", "arm64", signed=True),
]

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


def exported_symbols(tbd_path, target):
    """Symbols the stub exports for target, from every library libSystem re-exports."""
    text = open(tbd_path, encoding="utf-8").read()
    symbols = set()
    for doc in text.split("\n--- ")[0:]:
        for section in re.split(r"(?m)^(?=\S)", doc):
            if not (section.startswith("exports:") or section.startswith("reexports:")):
                continue
            for entry in re.split(r"(?m)^\s*- (?=targets:)", section)[1:]:
                if target not in bracket_list(entry, "targets"):
                    continue
                for key in ("symbols", "weak-symbols", "thread-local-symbols"):
                    symbols.update(bracket_list(entry, key))
    return symbols


def check_code_signature(path, name):
    """An embedded signature whose code directory hashes every page of the file before it."""
    data = open(path, "rb").read()
    magic, _, _, _, ncmds = struct.unpack_from("<IiiII", data, 0)
    if magic != 0xFEEDFACF:
        return fail(f"{name}: not a 64-bit Mach-O file to look for a signature in")
    offset, signature = 32, None
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, offset)
        if cmd == 0x1D:  # LC_CODE_SIGNATURE
            signature = struct.unpack_from("<II", data, offset + 8)
        offset += size
    if signature is None:
        return fail(f"{name}: no LC_CODE_SIGNATURE; Apple silicon runs only signed code")
    dataoff, datasize = signature
    blob = data[dataoff:dataoff + datasize]
    sb_magic, _, count = struct.unpack_from(">III", blob, 0)
    if sb_magic != 0xFADE0CC0:
        return fail(f"{name}: the signature is not an embedded signature (magic {sb_magic:#x})")
    for i in range(count):
        slot, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        if slot != 0:  # the code directory
            continue
        cd_magic, _, _, flags, hash_offset, _, _, n_code, code_limit = struct.unpack_from(">9I", blob, at)
        hash_size, hash_type, _, page_log2 = struct.unpack_from(">4B", blob, at + 36)
        if cd_magic != 0xFADE0C02 or hash_type != 2 or hash_size != 32:
            return fail(f"{name}: code directory magic {cd_magic:#x}, hash type {hash_type}; want SHA-256")
        if code_limit != dataoff:
            return fail(f"{name}: the signature covers {code_limit} bytes, not the {dataoff} before it")
        page = 1 << page_log2
        bad = [n for n in range(n_code)
               if hashlib.sha256(data[n * page:min((n + 1) * page, code_limit)]).digest()
               != blob[at + hash_offset + 32 * n:at + hash_offset + 32 * (n + 1)]]
        if n_code != (code_limit + page - 1) // page or bad:
            return fail(f"{name}: {len(bad)} of {n_code} page hashes do not match the file")
        kind = "ad-hoc " if flags & 0x2 else ""
        return ok(f"{name}: {kind}code signature, all {n_code} page hashes match")
    return fail(f"{name}: the signature has no code directory")


def check_executable(path, arch, exports, name=None, signed=None):
    name = name or os.path.relpath(path, os.path.dirname(os.path.dirname(path)))
    if not os.path.isfile(path):
        fail(f"{name}: missing")
        return
    kind = run("file", "-b", path).strip()
    if kind.startswith(f"Mach-O 64-bit {arch.name} executable"):
        ok(f"{name}: {kind}")
    else:
        fail(f"{name}: not a Mach-O 64-bit {arch.name} executable: {kind}")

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
        fail(f"{name}: {len(missing)} undefined symbols libSystem does not export for {arch.tbd_target}: {' '.join(missing[:20])}")
    else:
        ok(f"{name}: all {len(undefined)} undefined symbols are exported by libSystem for {arch.tbd_target}")

    if arch.signed if signed is None else signed:
        check_code_signature(path, name)


def same_bytes(what, path, data):
    if os.path.isfile(path) and open(path, "rb").read() == data:
        ok(f"{what} is {os.path.relpath(path, ROOT)}")
    else:
        fail(f"{what} differs from {os.path.relpath(path, ROOT)}")


def lipo():
    for tool in ["llvm-lipo"] + sorted((f for f in os.listdir("/usr/bin") if f.startswith("llvm-lipo-")), reverse=True):
        if shutil.which(tool):
            return tool
    return None


def check_universal(path, thin):
    """path holds exactly the thin executables, byte for byte: thin maps Apple's names to files."""
    name = os.path.basename(path)
    tool = lipo()
    if tool is None:
        return fail("no llvm-lipo (Debian's llvm package) to look into the universal game")
    if not os.path.isfile(path):
        return fail(f"{name}: missing")
    archs = sorted(run(tool, "-archs", path).split())
    if archs != sorted(thin):
        return fail(f"{name}: holds {archs}, want {sorted(thin)}")
    ok(f"{name}: universal, {' and '.join(archs)}")
    with tempfile.TemporaryDirectory() as tmp:
        for arch_name, thin_path in thin.items():
            out = os.path.join(tmp, arch_name)
            run(tool, "-thin", arch_name, "-output", out, path)
            same_bytes(f"{name}: its {arch_name} slice", thin_path, open(out, "rb").read())


def check_zip_entry(zip_path, entry, content_path):
    """The entry is made by Unix, mode 0755, and holds the file at content_path."""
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
    data = subprocess.run(["unzip", "-p", zip_path, entry], check=True, capture_output=True).stdout
    same_bytes(f"{name}: {entry}", content_path, data)


def check_bundle(app, version, what):
    passed, faults = app_bundle.verify_bundle(app, version)
    for p in passed:
        ok(f"{what}: {p}")
    for f in faults:
        fail(f"{what}: {f}")


def check_bundle_zip(zip_path, app, version):
    """The launcher asset holds exactly the bundle at app, modes kept, and unpacks to a bundle
    that verifies."""
    name = os.path.basename(zip_path)
    if not os.path.isfile(zip_path):
        return fail(f"{name}: missing")
    with zipfile.ZipFile(zip_path) as z:
        entries = [(i.filename, i.external_attr >> 16) for i in z.infolist()]
        systems = {i.create_system for i in z.infolist()}
    if entries == BUNDLE_ZIP and systems == {3}:
        ok(f"{name}: {BUNDLE}/ and its {len(entries) - 1} entries, made by Unix, modes as on disk")
    else:
        fail(f"{name}: entries {[(n, oct(m)) for n, m in entries]} made by {systems}; "
             f"want {[(n, oct(m)) for n, m in BUNDLE_ZIP]} made by Unix (3)")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["unzip", "-q", zip_path, "-d", tmp], check=True)
        unpacked = os.path.join(tmp, BUNDLE)
        check_bundle(unpacked, version, f"{name} unpacked")
        for folder, _, files in os.walk(app):
            for f in files:
                rel = os.path.relpath(os.path.join(folder, f), app)
                got = os.path.join(unpacked, rel)
                if not os.path.isfile(got) or open(got, "rb").read() != open(os.path.join(folder, f), "rb").read():
                    fail(f"{name}: {rel} differs from the bundle in DIST")


def configured_version(build):
    for line in open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8"):
        if line.startswith("ORRIN_VERSION:"):
            return line.split("=", 1)[1].strip()
    fail(f"{build}: no ORRIN_VERSION in CMakeCache.txt")
    return None


def check_sources(build, arch):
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
        fail(f"product sources not compiled for macOS on {arch.build} as required: " + ", ".join(bad))
    else:
        ok(f"{arch.build}: all {len(product)} product sources under src/ (outside the stand-in) compiled with -Wall -Wextra -Werror")


def check_release(dist):
    """The sample release carries the game's zip and both launcher assets as DIST has them."""
    release = os.path.join(dist, "release")
    found = {}
    for folder, _, files in os.walk(release):
        for f in files:
            found.setdefault(f, os.path.join(folder, f))
    for asset in [GAME_ZIP] + [a.launcher_zip for a in ARCHES]:
        if asset not in found:
            fail(f"the sample release has no {asset}")
        else:
            same_bytes(f"the sample release's {asset}", os.path.join(dist, asset), open(found[asset], "rb").read())


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    dist, builds = sys.argv[1], sys.argv[2]
    stub = libsystem_stub()
    for arch in ARCHES:
        exports = exported_symbols(stub, arch.tbd_target)
        if len(exports) < 1000:
            fail(f"read only {len(exports)} symbols for {arch.tbd_target} from libSystem's stub")
        launcher = os.path.join(dist, arch.build, "orrin-vale-launcher")
        check_executable(launcher, arch, exports)
        check_executable(os.path.join(dist, arch.build, "orrin-vale-sample-game"), arch, exports)
        app = os.path.join(dist, arch.build, BUNDLE)
        version = configured_version(os.path.join(builds, arch.build))
        # Signed on both processors: the bundle's signature seals its resources.
        check_executable(os.path.join(app, "Contents", "MacOS", app_bundle.EXECUTABLE), arch, exports,
                         name=f"{arch.build}/{BUNDLE}'s launcher", signed=True)
        check_bundle(app, version, f"{arch.build}/{BUNDLE}")
        check_bundle_zip(os.path.join(dist, arch.launcher_zip), app, version)
        check_sources(os.path.join(builds, arch.build), arch)
    game = os.path.join(dist, "orrin-vale-sample-game")
    check_universal(game, {a.name: os.path.join(dist, a.build, "orrin-vale-sample-game") for a in ARCHES})
    check_zip_entry(os.path.join(dist, GAME_ZIP), GAME_IN_ZIP, game)
    check_release(dist)
    print(f"checks: {len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
