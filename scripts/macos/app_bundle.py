#!/usr/bin/env python3
"""Makes the launcher's macOS app bundle on this machine, signs it ad hoc, and verifies it:

    app_bundle.py make --exe EXE --icon ICNS --version VERSION --out DIR [--identifier ID]
    app_bundle.py verify APP [--version VERSION] [--identifier ID]

make writes DIR/Orrin Vale.app:
    Contents/Info.plist                 the bundle's keys; both versions are VERSION
    Contents/PkgInfo                    "APPL????"
    Contents/MacOS/orrin-vale-launcher  EXE, signed, mode 0755
    Contents/Resources/OrrinVale.icns   ICNS (tools/app-icon writes it)
    Contents/_CodeSignature/CodeResources  the digests of every resource file
verify checks everything make promises and every digest of the signature; it prints one line
per check and exits 1 on any fault.

The signature is the one Apple's codesign makes with "-s -" (ad hoc): an embedded signature at
the end of the executable's __LINKEDIT holding a SHA-256 code directory over 4 KiB pages, the
bundle identifier as its identifier, Info.plist, an empty requirement set and CodeResources
bound through special slots 1, 2 and 3, the empty requirement set, and an empty CMS wrapper.
macOS calls a bundle "damaged" when any of these disagree with the files, so nothing may be
written into the bundle after make. An executable without LC_CODE_SIGNATURE (zig's x86-64
link) gets one in the header's padding: link with -Wl,-headerpad,0x1000. One that has one
(zig signs arm64 executables itself) has it replaced.
"""
import argparse
import base64
import hashlib
import os
import plistlib
import shutil
import stat
import struct
import sys

BUNDLE = "Orrin Vale.app"
EXECUTABLE = "orrin-vale-launcher"
ICON = "OrrinVale.icns"
IDENTIFIER = "com.maelbrook.orrinvale.launcher"
MIN_MACOS = "11.0"
PKGINFO = b"APPL????"

# Mach-O
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
LC_SEGMENT_64 = 0x19
LC_CODE_SIGNATURE = 0x1D
CPU_ARM64 = 0x0100000C
CPU_X86_64 = 0x01000007
ZEROFILL_TYPES = (0x1, 0xC, 0x12)  # S_ZEROFILL, S_GB_ZEROFILL, S_THREAD_LOCAL_ZEROFILL: no file bytes

# Code signing blobs (big-endian, unlike the Mach-O file around them)
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSMAGIC_REQUIREMENTS = 0xFADE0C01
CSMAGIC_BLOBWRAPPER = 0xFADE0B01
CSSLOT_CODEDIRECTORY = 0
CSSLOT_INFOSLOT = 1
CSSLOT_REQUIREMENTS = 2
CSSLOT_RESOURCEDIR = 3
CSSLOT_SIGNATURESLOT = 0x10000
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2
CS_EXECSEG_MAIN_BINARY = 0x1
CD_VERSION = 0x20400  # with the executable segment's place, as codesign writes for macOS 11
CD_HEADER = 88
PAGE_LOG2 = 12
PAGE = 1 << PAGE_LOG2
SPECIAL_SLOTS = 3
EMPTY_REQUIREMENTS = struct.pack(">III", CSMAGIC_REQUIREMENTS, 12, 0)
EMPTY_CMS = struct.pack(">II", CSMAGIC_BLOBWRAPPER, 8)

# codesign's default resource rules for an application bundle, paths relative to Contents/.
# "rules" is the first version (SHA-1 only), "rules2" the one macOS checks today. The main
# executable and Info.plist are sealed by the code directory itself, not listed here.
RULES = {
    "^Resources/": True,
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^version.plist$": True,
}
RULES2 = {
    ".*\\.dSYM($|/)": {"weight": 11.0},
    "^(.*/)?\\.DS_Store$": {"omit": True, "weight": 2000.0},
    "^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/(Automator|Spotlight|LoginItems))/":
        {"nested": True, "weight": 10.0},
    "^.*": True,
    "^Info\\.plist$": {"omit": True, "weight": 20.0},
    "^PkgInfo$": {"omit": True, "weight": 20.0},
    "^Resources/": {"weight": 20.0},
    "^Resources/.*\\.lproj/": {"optional": True, "weight": 1000.0},
    "^Resources/.*\\.lproj/locversion.plist$": {"omit": True, "weight": 1100.0},
    "^Resources/Base\\.lproj/": {"weight": 1010.0},
    "^[^/]+$": {"nested": True, "weight": 10.0},
    "^embedded\\.provisionprofile$": {"weight": 20.0},
    "^version\\.plist$": {"weight": 20.0},
}

# icns entries: type and pixels (tools/app-icon/icns.h)
ICNS_SLOTS = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256),
              ("ic09", 512), ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256),
              ("ic14", 512)]


class SignError(Exception):
    pass


def align(n, to):
    return (n + to - 1) // to * to


# ---- Mach-O -----------------------------------------------------------------------------------

class MachO:
    """The load commands of a thin 64-bit Mach-O file that the signer needs."""

    def __init__(self, data):
        if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != MH_MAGIC_64:
            raise SignError("not a thin 64-bit Mach-O file")
        (_, self.cputype, _, self.filetype, self.ncmds,
         self.sizeofcmds, _, _) = struct.unpack_from("<IiiIIIII", data, 0)
        self.segments = {}      # name -> (offset of the command, vmaddr, vmsize, fileoff, filesize)
        self.signature = None   # (offset of the command, dataoff, datasize)
        self.first_data = len(data)  # the lowest file offset of any section's bytes
        at = 32
        for _ in range(self.ncmds):
            cmd, size = struct.unpack_from("<II", data, at)
            if size < 8 or at + size > 32 + self.sizeofcmds:
                raise SignError("load commands run past their stated size")
            if cmd == LC_SEGMENT_64:
                name = data[at + 8:at + 24].rstrip(b"\0").decode()
                vmaddr, vmsize, fileoff, filesize = struct.unpack_from("<QQQQ", data, at + 24)
                nsects = struct.unpack_from("<I", data, at + 64)[0]
                self.segments[name] = (at, vmaddr, vmsize, fileoff, filesize)
                for s in range(nsects):
                    sect = at + 72 + 80 * s
                    offset = struct.unpack_from("<I", data, sect + 48)[0]
                    flags = struct.unpack_from("<I", data, sect + 64)[0]
                    if offset and (flags & 0xFF) not in ZEROFILL_TYPES:
                        self.first_data = min(self.first_data, offset)
            elif cmd == LC_CODE_SIGNATURE:
                self.signature = (at,) + struct.unpack_from("<II", data, at + 8)
            at += size
        for name in ("__TEXT", "__LINKEDIT"):
            if name not in self.segments:
                raise SignError(f"no {name} segment")

    @property
    def page(self):
        """The size the kernel maps segments in: 16 KiB on Apple silicon, 4 KiB on x86-64."""
        return 0x4000 if self.cputype == CPU_ARM64 else 0x1000


def code_directory(data, code_limit, identifier, special, text):
    """The code directory over data[:code_limit]; special maps slot numbers to their hashes."""
    ident = identifier.encode() + b"\0"
    n_code = (code_limit + PAGE - 1) // PAGE
    hash_offset = CD_HEADER + len(ident) + 32 * SPECIAL_SLOTS
    length = hash_offset + 32 * n_code
    cd = bytearray(struct.pack(
        ">9I4BI", CSMAGIC_CODEDIRECTORY, length, CD_VERSION, CS_ADHOC, hash_offset,
        CD_HEADER, SPECIAL_SLOTS, n_code, code_limit, 32, CS_HASHTYPE_SHA256, 0, PAGE_LOG2, 0))
    cd += struct.pack(">III", 0, 0, 0)           # scatter, team id, spare
    cd += struct.pack(">Q", 0)                   # 64-bit code limit: unused below 4 GiB
    _, _, _, text_off, text_size = text
    cd += struct.pack(">QQQ", text_off, text_size, CS_EXECSEG_MAIN_BINARY)
    assert len(cd) == CD_HEADER
    cd += ident
    for slot in range(SPECIAL_SLOTS, 0, -1):     # slot n sits n hashes before the code's
        cd += special.get(slot, b"\0" * 32)
    for n in range(n_code):
        cd += hashlib.sha256(data[n * PAGE:min((n + 1) * PAGE, code_limit)]).digest()
    assert len(cd) == length
    return bytes(cd)


def superblob(blobs):
    """The embedded signature: (slot, blob) pairs in slot order."""
    header = 12 + 8 * len(blobs)
    index, body, at = b"", b"", header
    for slot, blob in blobs:
        index += struct.pack(">II", slot, at)
        body += blob
        at += len(blob)
    return struct.pack(">III", CSMAGIC_EMBEDDED_SIGNATURE, at, len(blobs)) + index + body


def signature_size(identifier, code_limit):
    n_code = (code_limit + PAGE - 1) // PAGE
    cd = CD_HEADER + len(identifier.encode()) + 1 + 32 * (SPECIAL_SLOTS + n_code)
    return align(12 + 8 * 3 + cd + len(EMPTY_REQUIREMENTS) + len(EMPTY_CMS), 16)


def sign_macho(data, identifier, info_plist, code_resources):
    """The executable's bytes signed ad hoc, binding the two files' bytes."""
    m = MachO(bytearray(data))
    if m.filetype != MH_EXECUTE:
        raise SignError("not an executable (MH_EXECUTE)")
    data = bytearray(data)
    link_cmd, _, _, link_off, link_size = m.segments["__LINKEDIT"]
    if m.signature is not None:
        # Replace the old signature, which is the last thing in __LINKEDIT.
        sig_cmd, dataoff, datasize = m.signature
        if dataoff + datasize != len(data) or link_off + link_size != len(data):
            raise SignError("the existing signature is not at the end of the file")
        del data[dataoff:]
        end = dataoff
    else:
        if link_off + link_size != len(data):
            raise SignError("__LINKEDIT does not end the file")
        sig_cmd = 32 + m.sizeofcmds
        if sig_cmd + 16 > m.first_data:
            raise SignError(f"no room for LC_CODE_SIGNATURE after the load commands "
                            f"({m.first_data - sig_cmd} bytes free, 16 needed): link with "
                            f"-Wl,-headerpad,0x1000")
        if any(data[sig_cmd:sig_cmd + 16]):
            raise SignError("the header's padding is not empty")
        struct.pack_into("<II", data, 16, m.ncmds + 1, m.sizeofcmds + 16)
        end = len(data)
    dataoff = align(end, 16)
    data += b"\0" * (dataoff - end)
    datasize = signature_size(identifier, dataoff)
    struct.pack_into("<IIII", data, sig_cmd, LC_CODE_SIGNATURE, 16, dataoff, datasize)
    filesize = dataoff + datasize - link_off
    struct.pack_into("<Q", data, link_cmd + 32, align(filesize, m.page))  # vmsize
    struct.pack_into("<Q", data, link_cmd + 48, filesize)
    # The header is final now: the pages hashed are the pages that are mapped.
    special = {
        CSSLOT_INFOSLOT: hashlib.sha256(info_plist).digest(),
        CSSLOT_REQUIREMENTS: hashlib.sha256(EMPTY_REQUIREMENTS).digest(),
        CSSLOT_RESOURCEDIR: hashlib.sha256(code_resources).digest(),
    }
    cd = code_directory(data, dataoff, identifier, special, MachO(data).segments["__TEXT"])
    blob = superblob([(CSSLOT_CODEDIRECTORY, cd), (CSSLOT_REQUIREMENTS, EMPTY_REQUIREMENTS),
                      (CSSLOT_SIGNATURESLOT, EMPTY_CMS)])
    assert len(blob) <= datasize
    data += blob + b"\0" * (datasize - len(blob))
    return bytes(data)


def read_signature(data):
    """The code directory's fields and the signature's blobs, or raises SignError."""
    m = MachO(data)
    if m.signature is None:
        raise SignError("no LC_CODE_SIGNATURE")
    _, dataoff, datasize = m.signature
    blob = data[dataoff:dataoff + datasize]
    if len(blob) < 12 or struct.unpack_from(">I", blob, 0)[0] != CSMAGIC_EMBEDDED_SIGNATURE:
        raise SignError("the signature is not an embedded signature")
    count = struct.unpack_from(">I", blob, 8)[0]
    blobs = {}
    for i in range(count):
        slot, at = struct.unpack_from(">II", blob, 12 + 8 * i)
        length = struct.unpack_from(">I", blob, at + 4)[0]
        blobs[slot] = blob[at:at + length]
    cd = blobs.get(CSSLOT_CODEDIRECTORY)
    if cd is None:
        raise SignError("the signature has no code directory")
    (magic, _, version, flags, hash_offset, ident_offset, n_special, n_code,
     code_limit) = struct.unpack_from(">9I", cd, 0)
    hash_size, hash_type, _, page_log2 = struct.unpack_from(">4B", cd, 36)
    if magic != CSMAGIC_CODEDIRECTORY:
        raise SignError(f"code directory magic {magic:#x}")
    ident = cd[ident_offset:cd.index(b"\0", ident_offset)].decode()
    special = {n: cd[hash_offset - hash_size * n:hash_offset - hash_size * (n - 1)]
               for n in range(1, n_special + 1)}
    pages = [cd[hash_offset + hash_size * n:hash_offset + hash_size * (n + 1)] for n in range(n_code)]
    return dict(macho=m, dataoff=dataoff, datasize=datasize, blobs=blobs, version=version,
                flags=flags, hash_type=hash_type, hash_size=hash_size, page_log2=page_log2,
                ident=ident, special=special, pages=pages, code_limit=code_limit)


# ---- the bundle -------------------------------------------------------------------------------

def info_plist(version, identifier=IDENTIFIER):
    return plistlib.dumps({
        "CFBundleDevelopmentRegion": "en",
        "CFBundleDisplayName": "Orrin Vale",
        "CFBundleExecutable": EXECUTABLE,
        "CFBundleIconFile": ICON,
        "CFBundleIdentifier": identifier,
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": "Orrin Vale",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "LSApplicationCategoryType": "public.app-category.games",
        "LSMinimumSystemVersion": MIN_MACOS,
        "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication",
    })


def resource_files(contents):
    """Every file below Contents/ that CodeResources seals, by its path relative to Contents/:
    all but the main executable's folder, Info.plist, PkgInfo and the signature's own folder."""
    out = {}
    for folder, dirs, files in os.walk(contents):
        rel_folder = os.path.relpath(folder, contents)
        dirs.sort()
        for f in sorted(files) + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            rel = f if rel_folder == "." else f"{rel_folder}/{f}"
            if rel in ("Info.plist", "PkgInfo") or rel.startswith(("MacOS/", "_CodeSignature/")):
                continue
            if rel.endswith(".DS_Store"):
                continue
            path = os.path.join(folder, f)
            if os.path.islink(path):
                raise SignError(f"{rel}: a symbolic link, which this signer does not seal")
            out[rel] = path
    return out


def code_resources(contents):
    files, files2 = {}, {}
    for rel, path in sorted(resource_files(contents).items()):
        data = read(path)
        sha1, sha256 = hashlib.sha1(data).digest(), hashlib.sha256(data).digest()
        if rel.startswith("Resources/") or rel == "version.plist":
            files[rel] = sha1
        files2[rel] = {"hash": sha1, "hash2": sha256}
    return plistlib.dumps({"files": files, "files2": files2, "rules": RULES, "rules2": RULES2})


def sign_bundle(app, identifier):
    contents = os.path.join(app, "Contents")
    info = read(os.path.join(contents, "Info.plist"))
    seal_dir = os.path.join(contents, "_CodeSignature")
    os.makedirs(seal_dir, exist_ok=True)
    os.chmod(seal_dir, 0o755)
    resources = code_resources(contents)
    write(os.path.join(seal_dir, "CodeResources"), resources, 0o644)
    exe = os.path.join(contents, "MacOS", plistlib.loads(info)["CFBundleExecutable"])
    write(exe, sign_macho(read(exe), identifier, info, resources), 0o755)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def make_bundle(exe, icon, version, out, identifier=IDENTIFIER):
    app = os.path.join(out, BUNDLE)
    if os.path.lexists(app):
        shutil.rmtree(app)
    contents = os.path.join(app, "Contents")
    # Modes as the zip will carry them, whatever the umask.
    for folder in (app, contents, os.path.join(contents, "MacOS"), os.path.join(contents, "Resources")):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
    write(os.path.join(contents, "Info.plist"), info_plist(version, identifier), 0o644)
    write(os.path.join(contents, "PkgInfo"), PKGINFO, 0o644)
    write(os.path.join(contents, "MacOS", EXECUTABLE), read(exe), 0o755)
    write(os.path.join(contents, "Resources", ICON), read(icon), 0o644)
    sign_bundle(app, identifier)
    return app


# ---- verification -----------------------------------------------------------------------------

def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack_from(">II", data, 16)


def check_icns(data):
    """Faults of an icon file: every modern entry present, each a PNG of its size."""
    faults = []
    if data[:4] != b"icns" or struct.unpack_from(">I", data, 4)[0] != len(data):
        return ["not an icns file, or its length disagrees with its header"]
    entries, at = {}, 8
    while at + 8 <= len(data):
        kind, length = data[at:at + 4].decode("latin-1"), struct.unpack_from(">I", data, at + 4)[0]
        if length < 8 or at + length > len(data):
            return [f"entry {kind} at {at} claims {length} bytes"]
        entries[kind] = data[at + 8:at + length]
        at += length
    if at != len(data):
        faults.append("trailing bytes after the last entry")
    for kind, pixels in ICNS_SLOTS:
        if kind not in entries:
            faults.append(f"no {kind} entry ({pixels} px)")
        elif png_size(entries[kind]) != (pixels, pixels):
            faults.append(f"{kind} is not a {pixels} x {pixels} PNG: {png_size(entries[kind])}")
    return faults


def verify_bundle(app, version=None, identifier=IDENTIFIER):
    """(passed, faults): lists of texts about the bundle at app."""
    passed, faults = [], []
    name = os.path.basename(app)
    contents = os.path.join(app, "Contents")

    def check(cond, good, bad):
        (passed if cond else faults).append(f"{name}: " + (good if cond else bad))
        return cond

    try:
        info_bytes = read(os.path.join(contents, "Info.plist"))
        info = plistlib.loads(info_bytes)
    except (OSError, plistlib.InvalidFileException, ValueError) as e:
        faults.append(f"{name}: no readable Contents/Info.plist: {e}")
        return passed, faults
    want = {
        "CFBundleIdentifier": identifier, "CFBundleName": "Orrin Vale",
        "CFBundleDisplayName": "Orrin Vale", "CFBundleExecutable": EXECUTABLE,
        "CFBundlePackageType": "APPL", "CFBundleIconFile": ICON,
        "LSMinimumSystemVersion": MIN_MACOS, "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication", "CFBundleInfoDictionaryVersion": "6.0",
    }
    if version is not None:
        want["CFBundleShortVersionString"] = want["CFBundleVersion"] = version
    wrong = {k: info.get(k) for k, v in want.items() if info.get(k) != v}
    check(not wrong, f"Info.plist has the bundle's {len(want)} keys as they must be",
          f"Info.plist keys wrong or missing: {wrong}")
    check(read(os.path.join(contents, "PkgInfo")) == PKGINFO
          if os.path.isfile(os.path.join(contents, "PkgInfo")) else False,
          "PkgInfo is APPL????", "PkgInfo missing or not APPL????")

    icon = os.path.join(contents, "Resources", str(info.get("CFBundleIconFile", "")))
    if check(os.path.isfile(icon), f"{os.path.relpath(icon, app)} present",
             f"no icon file {os.path.relpath(icon, app)}"):
        icon_faults = check_icns(read(icon))
        check(not icon_faults, f"the icon holds all {len(ICNS_SLOTS)} sizes, each a PNG of its pixels",
              "the icon: " + "; ".join(icon_faults))

    exe = os.path.join(contents, "MacOS", str(info.get("CFBundleExecutable", "")))
    if not check(os.path.isfile(exe) and stat.S_IMODE(os.stat(exe).st_mode) == 0o755,
                 f"Contents/MacOS/{EXECUTABLE} is there, mode 0755",
                 f"Contents/MacOS/{EXECUTABLE} missing or not mode 0755"):
        return passed, faults

    seal = os.path.join(contents, "_CodeSignature", "CodeResources")
    resources = read(seal) if os.path.isfile(seal) else None
    if check(resources is not None, "_CodeSignature/CodeResources present", "no _CodeSignature/CodeResources"):
        try:
            sealed = plistlib.loads(resources)
            now = plistlib.loads(code_resources(contents))
        except (SignError, ValueError, plistlib.InvalidFileException) as e:
            faults.append(f"{name}: CodeResources: {e}")
            sealed = now = None
        if sealed is not None:
            check(sealed.get("rules") == RULES and sealed.get("rules2") == RULES2,
                  "CodeResources has codesign's rules and rules2", "CodeResources rules differ")
            for key in ("files", "files2"):
                got, exp = sealed.get(key, {}), now[key]
                diff = sorted(k for k in set(got) | set(exp) if got.get(k) != exp.get(k))
                check(not diff and exp, f"CodeResources {key}: all {len(exp)} resource digests match",
                      f"CodeResources {key} disagrees with the files for: {', '.join(diff) or '(none sealed)'}")

    data = read(exe)
    try:
        sig = read_signature(data)
    except (SignError, struct.error, ValueError) as e:
        faults.append(f"{name}: the executable's signature: {e}")
        return passed, faults
    m = sig["macho"]
    _, _, _, link_off, link_size = m.segments["__LINKEDIT"]
    check(sig["dataoff"] + sig["datasize"] == len(data) == link_off + link_size and sig["dataoff"] % 16 == 0,
          "the signature ends the file and __LINKEDIT", "the signature or __LINKEDIT does not end the file")
    check(sig["version"] >= CD_VERSION and sig["hash_type"] == CS_HASHTYPE_SHA256 and sig["hash_size"] == 32
          and sig["page_log2"] == PAGE_LOG2,
          "code directory: SHA-256 over 4 KiB pages", f"code directory version {sig['version']:#x}, "
          f"hash type {sig['hash_type']}, page 2^{sig['page_log2']}; want SHA-256 over 4 KiB pages")
    check(sig["flags"] == CS_ADHOC, "code directory flags: ad hoc", f"code directory flags {sig['flags']:#x}, want 0x2")
    check(sig["ident"] == info.get("CFBundleIdentifier"), f"identifier {sig['ident']} is the bundle's",
          f"identifier {sig['ident']!r} is not the bundle's {info.get('CFBundleIdentifier')!r}")
    limit = sig["code_limit"]
    bad = [n for n, h in enumerate(sig["pages"])
           if hashlib.sha256(data[n * PAGE:min((n + 1) * PAGE, limit)]).digest() != h]
    check(limit == sig["dataoff"] and len(sig["pages"]) == (limit + PAGE - 1) // PAGE and not bad,
          f"all {len(sig['pages'])} page hashes match", f"{len(bad)} of {len(sig['pages'])} page hashes "
          f"do not match, or they cover {limit} bytes, not the {sig['dataoff']} before the signature")
    requirements = sig["blobs"].get(CSSLOT_REQUIREMENTS)
    check(requirements == EMPTY_REQUIREMENTS, "an empty requirement set", "no empty requirement set")
    for slot, what, content in ((CSSLOT_INFOSLOT, "Info.plist", info_bytes),
                                (CSSLOT_REQUIREMENTS, "the requirement set", requirements or b""),
                                (CSSLOT_RESOURCEDIR, "CodeResources", resources or b"")):
        check(sig["special"].get(slot) == hashlib.sha256(content).digest(),
              f"special slot {slot} binds {what}", f"special slot {slot} does not match {what}")
    return passed, faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    make = sub.add_parser("make")
    make.add_argument("--exe", required=True)
    make.add_argument("--icon", required=True)
    make.add_argument("--version", required=True)
    make.add_argument("--out", required=True)
    make.add_argument("--identifier", default=IDENTIFIER)
    verify = sub.add_parser("verify")
    verify.add_argument("app")
    verify.add_argument("--version")
    verify.add_argument("--identifier", default=IDENTIFIER)
    args = parser.parse_args()
    if args.command == "make":
        try:
            print(make_bundle(args.exe, args.icon, args.version, args.out, args.identifier))
        except (SignError, OSError) as e:
            print(f"app_bundle: {args.exe}: {e}", file=sys.stderr)
            return 1
        return 0
    passed, faults = verify_bundle(args.app, args.version, args.identifier)
    for p in passed:
        print("ok: " + p)
    for f in faults:
        print("FAIL: " + f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
