#!/usr/bin/env python3
"""Writes the small seed corpora under fuzz/corpus/. Run it again after changing a seed here;
the files it writes are committed so the fuzzers start from known shapes."""
import io
import json
import os
import struct
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def zip_bytes(entries, system=3):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, mode, method in entries:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = system
            info.external_attr = mode << 16 if system == 3 else mode
            info.compress_type = method
            z.writestr(info, data)
    return buf.getvalue()


D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
put("unzip", "game.zip", zip_bytes([("OrrinVale", b"\x7fELF game " * 8, 0o100755, D),
                                     ("data/", b"", 0o40755, S),
                                     ("data/level1.txt", b"tower\n", 0o100644, S)]))
put("unzip", "hostile-names.zip", zip_bytes([("../evil", b"x", 0o100644, S),
                                              ("a/../../evil2", b"x", 0o100644, S),
                                              ("/abs/file", b"x", 0o100644, S),
                                              ("C:/x", b"x", 0o100644, S),
                                              ("a/./b//c", b"x", 0o100644, S),
                                              ("ok", b"fine", 0o100644, D)]))
put("unzip", "link-and-dup.zip", zip_bytes([("link", b"Contents/MacOS/x", 0o120777, S),
                                             ("dup", b"first", 0o100755, S),
                                             ("dup", b"second", 0o100644, D)]))
put("unzip", "msdos.zip", zip_bytes([("DIR/", b"", 0x10, S), ("DIR/READ.ME", b"ro", 0x01, D)], 0))
put("unzip", "zip64-empty.zip", b"PK\x05\x06" + b"\x00" * 18)

put("release_json", "release.json", json.dumps({
    "tag_name": "v1.2.0", "name": "Spring", "body": "## New\r\n- **Tower** fixed\r\n",
    "draft": False, "assets": [
        {"name": "orrin-vale-linux.zip", "url": "http://127.0.0.1:1/repos/o/r/releases/assets/1",
         "browser_download_url": "http://127.0.0.1:1/o/r/releases/download/v1.2.0/x.zip",
         "size": 12, "digest": "sha256:" + "ab" * 32, "uploader": None},
        {"name": "patchnotes.json", "url": "", "browser_download_url": "b", "digest": None}]}))
put("release_json", "asset.json", '{"name":"a","url":"u","browser_download_url":"b",'
                                  '"digest":"sha512:00","label":null}')
put("release_json", "wrong-type.json", '{"tag_name": 12, "assets": {}}')
put("release_json", "two-values.json", '{"tag_name":"v1"} {"tag_name":"v2"}')

notes = {"schema_version": 1, "version": "v1.2.0", "title": "Spring",
         "summary": "Fixes and a new tower.\n",
         "sections": [{"heading": "Fixes", "items": ["A", "B\n\n"]},
                      {"heading": "straße", "items": ["ﬁ ligature"]}], "extra": [1, 2]}
put("patch_notes", "valid", "v1.2.0\n" + json.dumps(notes))
put("patch_notes", "case-keys", "1.0\n" + '{"Schema_Version":1,"VERSION":"1.0","Title":"t",'
                                          '"summary":"s","sections":[{"heading":"h","items":["i"]}]}')
put("patch_notes", "blank-item", "v1\n" + '{"schema_version":1,"version":"v1","title":"t",'
                                          '"summary":"s","sections":[{"heading":"h","items":[" "]}]}')
put("patch_notes", "bad-schema", "v1\n" + '{"schema_version":1.5,"version":"v1"}')

api = "http://127.0.0.1:8080"
kept_release = json.dumps({"tag_name": "v1.0.62", "name": "Spring", "body": "Notes",
                           "assets": [{"name": "patchnotes.json", "url": api + "/n",
                                       "browser_download_url": api + "/n", "digest": None}]})
cache = {"format": 1, "api": api, "repo": "Maelbrook/orrin-vale",
         "release": {"url": api + "/repos/Maelbrook/orrin-vale/releases/latest",
                     "etag": 'W/"5f1c"', "body": kept_release},
         "patch_notes": {"url": api + "/n", "etag": '"n1"',
                         "body": json.dumps(dict(notes, version="v1.0.62"))}}
put("release_cache", "valid.json", json.dumps(cache))
put("release_cache", "other-repo.json", json.dumps(dict(cache, repo="someone/else")))
put("release_cache", "header-line-etag.json",
    json.dumps(dict(cache, release=dict(cache["release"], etag='"a"\r\nX-Evil: 1'))))
put("release_cache", "wrong-types.json",
    json.dumps(dict(cache, release={"url": 1, "etag": [], "body": {}})))

# File manifests: one with a large file's chunks (as pack-release writes them), one whose chunks
# leave a gap, and one without chunks.
sha = "ab" * 32
chunked = {"format": 1, "archive": "orrin-vale-linux.zip", "archive_size": 90000,
           "archive_sha256": "cd" * 32,
           "entries": [{"name": "data/", "size": 0, "crc32": "00000000", "mode": 493},
                       {"name": "data/pack.bin", "size": 100000, "crc32": "1a2b3c4d",
                        "sha256": sha, "mode": 420,
                        "chunking": {"chunker": "gear64-v1", "min_size": 16384,
                                     "normal_size": 65536, "max_size": 262144},
                        "chunks": [{"offset": 0, "size": 70000, "sha256": sha,
                                    "data_offset": 100, "data_size": 50000},
                                   {"offset": 70000, "size": 30000, "sha256": sha,
                                    "data_offset": 50100, "data_size": 20000}]}]}
put("manifest", "chunked.json", json.dumps(chunked))
gap = json.loads(json.dumps(chunked))
gap["entries"][1]["chunks"][1]["offset"] = 70001
put("manifest", "chunk-gap.json", json.dumps(gap))
put("manifest", "plain.json", json.dumps(
    {"format": 1, "archive": "a.zip", "archive_size": 10, "archive_sha256": sha,
     "entries": [{"name": "OrrinVale", "size": 3, "crc32": "00000001", "sha256": sha,
                  "mode": 493}]}))

put("plain_news", "markdown", "## Patch 1.2\r\n\r\n- **Bold** item\n* __under__ item\n"
                              "#42 issue\n-word\n\n\n\nlast *single*\rcr")
put("plain_news", "long-utf8", "é" * 1999 + "€" * 10)
put("plain_news", "hashes-only", "\n\n###\n  # \nText")

put("wrap_text", "paragraphs", b"\x03\x2c\x01" + "The tower awaits.  Long words: "
    "Unbreakablewordthatoverflows\r\nSecond paragraph\n\nthird\u3000ideographic\u00a0nbsp".encode())
put("wrap_text", "narrow", b"\x00\x05\x00" + b"a bb ccc dddd")
put("wrap_text", "no-face", b"\x05\x00\x01" + b"one\ntwo  three\r\n")

for name, text in [("plain", "1.0.61"), ("v", "v1.0.61"), ("blank-dev", "  dev \n"),
                   ("cap", "V2"), ("empty", "")]:
    put("display_ver", name, text)

for name, n in [("zero", 0), ("kib-edge", 1023), ("kib", 1024), ("mib-edge", 1024 * 1024 - 1),
                ("big", 1 << 40), ("negative", -5), ("max", 2**63 - 1)]:
    put("human_bytes", name, struct.pack("<q", n))


# Signature files and a public key as the real minisign writes them, with a key pair made here
# and thrown away.
with tempfile.TemporaryDirectory() as tmp:
    pub, key, data = (os.path.join(tmp, n) for n in ("k.pub", "k.key", "data"))
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", key], check=True,
                   stdout=subprocess.DEVNULL)
    with open(data, "w") as f:
        f.write("the tower awaits\n")
    for name, extra in [("prehashed", []), ("legacy", ["-l"]),
                        ("comment", ["-t", "release v1.2.0\tfile:orrin-vale-linux.zip"])]:
        sig = os.path.join(tmp, name + ".minisig")
        subprocess.run(["minisign", "-S", "-s", key, "-m", data, "-x", sig] + extra, check=True,
                       stdout=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            text = f.read()
        put("minisign", name, text)
    put("minisign", "crlf", text.replace(b"\n", b"\r\n"))
    with open(pub, "rb") as f:
        put("minisign", "public-key", f.read())
