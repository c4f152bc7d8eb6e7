#!/usr/bin/env python3
"""The macOS app bundle's maker, signer and verifier (scripts/macos/app_bundle.py), on small
Mach-O executables made here: a signed bundle verifies, and every change a Mac would call
"damaged" is caught.

    app_bundle_test.py APP_ICON   (the app-icon tool, for a real icon file)
"""
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts", "macos"))
import app_bundle  # noqa: E402

APP_ICON = None


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def macho(cputype, text_offset=0x1000, pad_used=0):
    """A 64-bit executable as a linker lays it out: __PAGEZERO, __TEXT with one __text section
    at text_offset, __LINKEDIT ending the file. pad_used bytes of the padding after the load
    commands are taken by a dummy command, leaving less room."""
    def segment(name, vmaddr, vmsize, fileoff, filesize, sections=()):
        cmd = struct.pack("<II16sQQQQiiII", 0x19, 72 + 80 * len(sections), name.encode(),
                          vmaddr, vmsize, fileoff, filesize, 7, 5, len(sections), 0)
        for sect, offset, size in sections:
            cmd += struct.pack("<16s16sQQIIIIIIII", sect.encode(), name.encode(),
                               0x100000000 + offset, size, offset, 4, 0, 0, 0x80000400, 0, 0, 0)
        return cmd
    cmds = [segment("__PAGEZERO", 0, 0x100000000, 0, 0),
            segment("__TEXT", 0x100000000, 0x3000, 0, 0x3000, [("__text", text_offset, 0x3000 - text_offset)]),
            segment("__LINKEDIT", 0x100003000, 0x1000, 0x3000, 0x230)]
    if pad_used:
        cmds.append(struct.pack("<II", 0x26, pad_used) + b"\x11" * (pad_used - 8))  # a dummy command
    body = b"".join(cmds)
    header = struct.pack("<IiiIIIII", 0xFEEDFACF, cputype, 0, 2, len(cmds), len(body), 0x200085, 0)
    data = bytearray(header + body)
    data += b"\0" * (text_offset - len(data))
    data += bytes((i * 7 + 3) % 251 for i in range(0x3000 - text_offset))  # code
    data += bytes((i * 13) % 256 for i in range(0x230))                      # symbols
    return bytes(data)


class AppBundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.icons = tempfile.mkdtemp()
        cls.icon = os.path.join(cls.icons, "icon.icns")
        subprocess.run([APP_ICON, cls.icon], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.icons)

    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def make(self, exe_bytes, name="exe", version="2.3.4"):
        exe = os.path.join(self.tmp, name)
        put(exe, exe_bytes)
        out = os.path.join(self.tmp, name + "-out")
        os.makedirs(out, exist_ok=True)
        return app_bundle.make_bundle(exe, self.icon, version, out)

    def assertVerifies(self, app, version="2.3.4"):
        passed, faults = app_bundle.verify_bundle(app, version)
        self.assertEqual(faults, [])
        self.assertGreater(len(passed), 15)

    def test_both_processors_sign_and_verify_with_the_layout_and_keys_of_the_bundle(self):
        for cputype in (app_bundle.CPU_X86_64, app_bundle.CPU_ARM64):
            with self.subTest(cputype=hex(cputype)):
                original = macho(cputype)
                app = self.make(original, name=f"exe-{cputype:x}")
                self.assertEqual(os.path.basename(app), "Orrin Vale.app")
                self.assertVerifies(app)
                contents = os.path.join(app, "Contents")
                self.assertEqual(sorted(os.path.relpath(os.path.join(d, f), app)
                                        for d, _, files in os.walk(app) for f in files),
                                 ["Contents/Info.plist", "Contents/MacOS/orrin-vale-launcher",
                                  "Contents/PkgInfo", "Contents/Resources/OrrinVale.icns",
                                  "Contents/_CodeSignature/CodeResources"])
                info = plistlib.loads(app_bundle.read(os.path.join(contents, "Info.plist")))
                self.assertEqual((info["CFBundleShortVersionString"], info["CFBundleVersion"],
                                  info["LSMinimumSystemVersion"], info["NSPrincipalClass"]),
                                 ("2.3.4", "2.3.4", "11.0", "NSApplication"))
                signed = app_bundle.read(os.path.join(contents, "MacOS", "orrin-vale-launcher"))
                # The code is untouched; the header gained LC_CODE_SIGNATURE in its padding.
                self.assertEqual(signed[0x1000:0x3230], original[0x1000:0x3230])
                ncmds, sizeofcmds = struct.unpack_from("<II", signed, 16)
                self.assertEqual((ncmds, sizeofcmds), (4, struct.unpack_from("<I", original, 20)[0] + 16))
                sig = app_bundle.read_signature(signed)
                self.assertEqual(sig["ident"], app_bundle.IDENTIFIER)
                self.assertEqual(set(sig["blobs"]), {0, 2, 0x10000})
                # A version different from the bundle's is reported.
                self.assertTrue(app_bundle.verify_bundle(app, "2.3.5")[1])

    def test_an_executable_signed_before_is_signed_again_in_place(self):
        # As zig signs arm64 executables: a signature already ends the file.
        first = app_bundle.sign_macho(macho(app_bundle.CPU_ARM64), "linker", b"old", b"old")
        app = self.make(first + b"", name="presigned")
        self.assertVerifies(app)
        signed = app_bundle.read(os.path.join(app, "Contents", "MacOS", "orrin-vale-launcher"))
        self.assertEqual(struct.unpack_from("<I", signed, 16)[0], 4)  # still one LC_CODE_SIGNATURE
        self.assertEqual(signed[0x1000:0x3230], first[0x1000:0x3230])

    def test_no_room_for_the_load_command_is_an_error_that_says_how_to_link(self):
        cramped = macho(app_bundle.CPU_X86_64, text_offset=0x1000,
                        pad_used=0x1000 - 32 - 3 * 72 - 80 - 8)
        with self.assertRaisesRegex(app_bundle.SignError, "headerpad"):
            self.make(cramped, name="cramped")

    def test_every_change_after_signing_is_caught(self):
        def edit_plist(app):
            path = os.path.join(app, "Contents", "Info.plist")
            info = plistlib.loads(app_bundle.read(path))
            info["LSApplicationCategoryType"] = "public.app-category.puzzle-games"
            put(path, plistlib.dumps(info))

        def flip(rel, at):
            def change(app):
                path = os.path.join(app, rel)
                data = bytearray(app_bundle.read(path))
                data[at] ^= 1
                put(path, bytes(data))
            return change

        def add_resource(app):
            put(os.path.join(app, "Contents", "Resources", "extra.txt"), b"x")

        def reseal_only(app):
            # New CodeResources for a changed icon, without signing the executable again.
            flip("Contents/Resources/OrrinVale.icns", 100)(app)
            contents = os.path.join(app, "Contents")
            put(os.path.join(contents, "_CodeSignature", "CodeResources"),
                app_bundle.code_resources(contents))

        cases = [
            ("Info.plist edited", edit_plist, "special slot 1"),
            ("icon changed", flip("Contents/Resources/OrrinVale.icns", 100), "files2 disagrees"),
            ("a resource added", add_resource, "extra.txt"),
            ("code changed", flip("Contents/MacOS/orrin-vale-launcher", 0x1800), "page hashes"),
            ("CodeResources resealed", reseal_only, "special slot 3"),
            ("executable's mode", lambda app: os.chmod(
                os.path.join(app, "Contents", "MacOS", "orrin-vale-launcher"), 0o644), "mode 0755"),
            ("icon entry missing", lambda app: put(os.path.join(
                app, "Contents", "Resources", "OrrinVale.icns"), b"icns" + struct.pack(">I", 8)), "no ic10"),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                app = self.make(macho(app_bundle.CPU_ARM64), name=what.replace(" ", "-"))
                self.assertVerifies(app)
                change(app)
                faults = app_bundle.verify_bundle(app, "2.3.4")[1]
                self.assertTrue(any(expected in f for f in faults), faults)


if __name__ == "__main__":
    APP_ICON = sys.argv.pop(1)
    unittest.main()
