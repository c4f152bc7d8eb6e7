#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip_directory.h"
#include "core/chunker.h"
#include "core/fsutil.h"
#include "core/human_bytes.h"
#include "core/minisign.h"
#include "core/try.h"
#include "core/unique_fd.h"
#include "install/update_plan.h"
#include "publish/content.h"
#include "release/chunk_index.h"
#include "release/file_manifest.h"
#include "release_pack.h"
#include "test_support/file_probe.h"
#include "test_support/minisign_tool.h"
#include "test_support/temp_dir.h"
#include "test_support/test_bytes.h"

namespace ov {
namespace {

using testing::mixed;
using testing::noise;
using testing::prose;
using testing::readOr;
using testing::Tree;
using testing::writeTree;

// Runs a shell command with the mask extraction tools expect; its output goes to log.
int sh(const std::string& command, const std::string& log = "/dev/null") {
    const std::string full = "umask 022; export LC_ALL=C.UTF-8; " + command + " >" + log + " 2>&1";
    int status = std::system(full.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const std::string& tool) { return sh("command -v " + tool) == 0; }

// A game tree as publishers have them: small files of every kind, one large pack file of mixed
// content, an executable, an empty file and an empty folder, a read-only file, a private
// folder, a name beyond ASCII, and a link to a file (packed as the file, as zip -r does).
Tree gameTree() {
    Tree t;
    t["OrrinVale"] = {noise(3000, 1) + prose(200000, 1), 0755};
    t["data/pack0.bin"] = {mixed(6 << 20, 2), 0644};
    t["data/empty/"] = {"", 0755};
    t["data/empty.txt"] = {"", 0644};
    t["data/locked.cfg"] = {"locked = true\n", 0444};
    t["saves/"] = {"", 0700};
    t["saves/slot1"] = {prose(5000, 3), 0600};
    t["tools/run.sh"] = {"#!/bin/sh\nexec ./OrrinVale\n", 0750};
    t["\xc3\xa9t\xc3\xa9/notes.txt"] = {prose(30000, 4), 0644};
    for (int i = 0; i < 40; ++i) {
        t["data/levels/level" + std::to_string(i) + ".dat"] = {
            i % 3 == 0 ? noise(1000 + i * 700, 10 + i) : prose(1000 + i * 900, 10 + i), 0644};
    }
    return t;
}

void makeGame(const std::string& root) {
    ASSERT_FALSE(writeTree(root, gameTree()));
    ASSERT_EQ(::symlink("../OrrinVale", (root + "/tools/game-link").c_str()), 0);
}

struct Seen {
    bool dir = false;
    int mode = 0;
    std::string data;
    bool operator==(const Seen&) const = default;
};

// Everything below root (links followed), named as the archive names it.
void readTree(const std::string& root, const std::string& rel, std::map<std::string, Seen>* out,
              bool* sawLink) {
    for (const std::string& n : testing::listFolder(rel.empty() ? root : root + "/" + rel)) {
        const std::string name = rel.empty() ? n : rel + "/" + n;
        const std::string path = root + "/" + name;
        struct stat st, lst;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        ASSERT_EQ(::lstat(path.c_str(), &lst), 0) << path;
        if (S_ISLNK(lst.st_mode)) *sawLink = true;
        if (S_ISDIR(st.st_mode)) {
            (*out)[name + "/"] = {true, int(st.st_mode & 07777), ""};
            readTree(root, name, out, sawLink);
        } else {
            (*out)[name] = {false, int(st.st_mode & 07777), readOr(path)};
        }
    }
}

std::map<std::string, Seen> readTree(const std::string& root, bool* sawLink = nullptr) {
    std::map<std::string, Seen> out;
    bool link = false;
    readTree(root, "", &out, &link);
    if (sawLink) *sawLink = link;
    return out;
}

// Extracts the archive with each of the three common tools found and compares each result with
// the source tree: the same names, kinds, content and modes.
void expectToolsExtract(const std::string& archive, const std::string& source,
                        const std::string& work) {
    const std::map<std::string, Seen> want = readTree(source);
    ASSERT_GT(want.size(), 40u);
    struct Tool {
        const char* name;
        std::string command;  // extracts into the folder appended
        bool appliesModes;
    };
    const std::string script = work + "/extract.py";
    ASSERT_FALSE(
        writeFile(script,
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                  "    z.extractall(sys.argv[2])\n"
                  "    for i in z.infolist():\n"
                  "        print('%o %s' % (i.external_attr >> 16 & 0o7777, i.filename))\n",
                  0644));
    const std::vector<Tool> tools = {
        {"bsdtar", "bsdtar -xpf " + archive + " -C", true},
        {"unzip", "unzip -q " + archive + " -d", true},
        {"python3", "python3 " + script + " " + archive, false},
    };
    int ran = 0;
    for (const Tool& t : tools) {
        if (!have(t.name)) {
            std::cout << "[   NOTE   ] " << t.name << " not found; not compared\n";
            continue;
        }
        ++ran;
        SCOPED_TRACE(t.name);
        const std::string into = work + "/" + t.name;
        const std::string log = work + "/" + t.name + ".log";
        ASSERT_FALSE(mkdirAll(into, 0755));
        ASSERT_EQ(sh(t.command + " " + into, log), 0) << readOr(log);
        bool link = true;
        std::map<std::string, Seen> got = readTree(into, &link);
        EXPECT_FALSE(link);
        if (t.appliesModes) {
            EXPECT_EQ(got, want);
            continue;
        }
        // zipfile leaves modes alone; it must read the same ones from the archive.
        std::map<std::string, Seen> wantContent = want;
        for (auto& [name, s] : wantContent) s.mode = 0;
        for (auto& [name, s] : got) s.mode = 0;
        EXPECT_EQ(got, wantContent);
        std::map<std::string, int> listed;
        std::istringstream lines(readOr(log));
        for (std::string line; std::getline(lines, line);) {
            listed[line.substr(line.find(' ') + 1)] =
                std::stoi(line.substr(0, line.find(' ')), nullptr, 8);
        }
        std::map<std::string, int> wantModes;
        for (const auto& [name, s] : want) wantModes[name] = s.mode;
        EXPECT_EQ(listed, wantModes);
    }
    EXPECT_GT(ran, 0) << "none of bsdtar, unzip and python3 is installed";
}

Result<FileManifest> readManifest(const std::string& path) {
    Result<std::string> text = readFile(path);
    if (!text) return text.error();
    return decodeManifest(*text);
}

Result<std::vector<ZipDirEntry>> centralDirectory(const std::string& archive) {
    const uint64_t tailAt = archive.size() > kZipTailBytes ? archive.size() - kZipTailBytes : 0;
    ZipDirectoryPlace place =
        TRY(locateZipDirectory(std::string_view(archive).substr(tailAt), tailAt, archive.size()));
    return parseZipDirectory(std::string_view(archive).substr(place.offset, place.size), place);
}

class PackRelease : public ::testing::Test {
  protected:
    void SetUp() override {
        game_ = tmp_.path() + "/game";
        out_ = tmp_.path() + "/out";
        makeGame(game_);
    }
    // Runs the command itself, as a publisher does; returns its exit code.
    int packCommand(const std::string& args, const std::string& log) {
        return sh(std::string(OV_PACK_RELEASE_PATH) + " " + args, log);
    }

    TempDir tmp_;
    std::string game_, out_;
};

TEST_F(PackRelease, BsdtarUnzipAndPythonExtractTheTreeThatWasPacked) {
    const std::string log = tmp_.path() + "/pack.log";
    ASSERT_EQ(packCommand("--game " + game_ + " --out " + out_ + " --tag v9", log), 0)
        << readOr(log);
    const std::string archive = out_ + "/orrin-vale-linux.zip";
    // It says what it wrote and how large it is.
    const std::string said = readOr(log);
    EXPECT_NE(said.find("orrin-vale-linux.zip "), std::string::npos) << said;
    EXPECT_NE(said.find(groupedCount(uint64_t(testing::fileSize(archive))) + " bytes"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("orrin-vale-linux.zip.files.json"), std::string::npos) << said;
    EXPECT_NE(said.find("1 cut into "), std::string::npos) << said;
    // The manifest names the release it was packed for, so a signed one vouches for the tag.
    Result<FileManifest> manifest = decodeManifest(readOr(archive + ".files.json"));
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->tag, "v9");
    expectToolsExtract(archive, game_, tmp_.path());
}

TEST_F(PackRelease, BsdtarUnzipAndPythonReadZip64Records) {
    ZipWriterOptions options;
    options.forceZip64 = true;
    const std::string archive = tmp_.path() + "/zip64.zip";
    Result<std::vector<WrittenEntry>> written = packTree(game_, archive, options);
    ASSERT_TRUE(written) << written.error().message();
    expectToolsExtract(archive, game_, tmp_.path());
}

// zip -6 of the same tree is what publishers used before; patchability must not cost much.
TEST_F(PackRelease, ArchiveIsAtMostThreePercentLargerThanZip6) {
    if (!have("zip")) GTEST_SKIP() << "zip not installed";
    PackOptions o{game_, out_, "linux"};
    ASSERT_TRUE(packRelease(o));
    const std::string zip6 = tmp_.path() + "/zip6.zip";
    ASSERT_EQ(sh("cd " + game_ + " && zip -q -X -6 -r " + zip6 + " ."), 0);
    const double ours = double(testing::fileSize(out_ + "/orrin-vale-linux.zip"));
    const double theirs = double(testing::fileSize(zip6));
    std::printf("[   NOTE   ] pack-release %.0f bytes, zip -6 %.0f bytes, ratio %.4f\n", ours,
                theirs, ours / theirs);
    EXPECT_LE(ours, theirs * 1.03);
}

TEST_F(PackRelease, TheSameTreeGivesTheSameBytes) {
    PackOptions o{game_, out_, "linux"};
    ASSERT_TRUE(packRelease(o));
    // The same content made again elsewhere, files written in the other order and later.
    const std::string again = tmp_.path() + "/again";
    const Tree tree = gameTree();
    ::sleep(1);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        ASSERT_FALSE(writeTree(again, Tree{{it->first, it->second}}));
    }
    for (const auto& [name, f] : tree) {  // parents made on the way got the default mode
        ASSERT_EQ(::chmod((again + "/" + name).c_str(), f.perm), 0);
    }
    ASSERT_EQ(::symlink("../OrrinVale", (again + "/tools/game-link").c_str()), 0);
    PackOptions o2{again, tmp_.path() + "/out2", "linux"};
    ASSERT_TRUE(packRelease(o2));
    for (const char* asset : {"orrin-vale-linux.zip", "orrin-vale-linux.zip.files.json"}) {
        EXPECT_TRUE(readOr(out_ + "/" + asset) == readOr(tmp_.path() + "/out2/" + asset)) << asset;
    }
    // The names of the entries come in byte order.
    Result<std::vector<ZipDirEntry>> dir = centralDirectory(readOr(out_ + "/orrin-vale-linux.zip"));
    ASSERT_TRUE(dir);
    for (size_t i = 1; i < dir->size(); ++i) EXPECT_LT((*dir)[i - 1].name, (*dir)[i].name);
}

// The launcher checks a manifest against the archive's directory before it trusts it, and cuts
// its installed copy of a large file to find the chunks it has: both must agree with what was
// published.
TEST_F(PackRelease, ManifestAgreesWithTheArchiveAndTheLaunchersChunker) {
    PackOptions o{game_, out_, "linux"};
    ASSERT_TRUE(packRelease(o));
    Result<FileManifest> m = readManifest(out_ + "/orrin-vale-linux.zip.files.json");
    ASSERT_TRUE(m) << m.error().message();
    const std::string archive = readOr(out_ + "/orrin-vale-linux.zip");
    // The chunk lists come from the index beside the manifest, each checked against its slice.
    const std::string index = readOr(out_ + "/orrin-vale-linux.zip.chunks");
    EXPECT_EQ(m->format, kChunkIndexFormat);
    EXPECT_EQ(m->chunkIndex.name, "orrin-vale-linux.zip.chunks");
    EXPECT_EQ(m->chunkIndex.size, index.size());
    for (ManifestEntry& e : m->entries) {
        if (e.chunkList.size == 0) continue;
        Result<std::vector<ManifestChunk>> chunks =
            chunksFromSlice(e, std::string_view(index).substr(e.chunkList.offset, e.chunkList.size),
                            m->archiveSize);
        ASSERT_TRUE(chunks) << chunks.error().message();
        e.chunks = std::move(*chunks);
    }
    EXPECT_EQ(m->archive, "orrin-vale-linux.zip");
    EXPECT_EQ(m->archiveSize, archive.size());
    Result<std::vector<ZipDirEntry>> dir = centralDirectory(archive);
    ASSERT_TRUE(dir) << dir.error().message();
    Result<std::vector<FileTarget>> targets = matchDirectory(*m, *dir);
    ASSERT_TRUE(targets) << targets.error().message();

    size_t chunked = 0;
    for (const ManifestEntry& e : m->entries) {
        if (e.chunks.empty()) {
            EXPECT_TRUE(e.size < kChunkedFileMinSize || e.sha256.empty()) << e.name;
            continue;
        }
        ++chunked;
        EXPECT_EQ(e.chunking, ourChunking());
        const std::string file = game_ + "/" + e.name;
        UniqueFd fd(::open(file.c_str(), O_RDONLY));
        Result<std::vector<FileChunk>> cut = cutFile(fd.get(), file);
        ASSERT_TRUE(cut);
        ASSERT_EQ(cut->size(), e.chunks.size());
        for (size_t i = 0; i < cut->size(); ++i) {
            EXPECT_EQ((*cut)[i].offset, e.chunks[i].offset);
            EXPECT_EQ((*cut)[i].size, e.chunks[i].size);
            EXPECT_EQ((*cut)[i].sha256, e.chunks[i].sha256);
        }
    }
    EXPECT_EQ(chunked, 1u);
}

// Files the player may edit are marked by shell patterns over the archive's paths, and only
// files are: a pattern that marks nothing is refused before anything is published.
TEST_F(PackRelease, PlayerFilePatternsMarkMatchingFilesOnly) {
    PackOptions o{game_, out_, "linux"};
    o.playerFiles = {"data/*.cfg", "saves/*"};
    ASSERT_TRUE(packRelease(o));
    Result<FileManifest> m = readManifest(out_ + "/orrin-vale-linux.zip.files.json");
    ASSERT_TRUE(m) << m.error().message();
    std::vector<std::string> marked;
    for (const ManifestEntry& e : m->entries) {
        if (e.playerFile) marked.push_back(e.name);
    }
    EXPECT_EQ(marked, (std::vector<std::string>{"data/locked.cfg", "saves/slot1"}));

    o.outDir = out_ + "/typo";
    o.playerFiles = {"settings.ini"};
    Result<std::vector<PackedAsset>> refused = packRelease(o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "--player-file settings.ini matches no file");
    EXPECT_FALSE(pathExists(o.outDir + "/orrin-vale-linux.zip"));
}

// A file the player owns is never repaired, so a pattern that takes in the game's executable
// (as the launcher finds it on the release's system) or every file is refused, naming what it
// matched, before anything is packed.
TEST_F(PackRelease, PlayerFilePatternsThatTakeTheExecutableOrEveryFileAreRefused) {
    const std::string bundle = tmp_.path() + "/bundle";
    ASSERT_FALSE(writeTree(bundle, {{"OrrinVale.app/Contents/MacOS/OrrinVale", {"game", 0755}},
                                    {"OrrinVale.app/Contents/Info.plist", {"<plist/>", 0644}},
                                    {"settings.ini", {"volume=8\n", 0644}}}));
    struct Case {
        const char* system;
        std::string game;
        std::vector<std::string> patterns;
        std::string error;  // "" when accepted
    };
    const std::string narrower =
        "; name only the files players edit, such as settings.ini or 'config/*.cfg'";
    const std::string repair = ", which the launcher must always be able to repair";
    const Case cases[] = {
        {"linux",
         game_,
         {"*"},
         "--player-file * matches every file of the game (48), its executable OrrinVale among "
         "them" +
             narrower},
        {"linux",
         game_,
         {"saves/*", "Orrin*"},
         "--player-file Orrin* matches the game's executable OrrinVale" + repair + narrower},
        {"macos",
         bundle,
         {"*"},
         "--player-file * matches every file of the game (3), its executable "
         "OrrinVale.app/Contents/MacOS/OrrinVale among them" +
             narrower},
        {"macos",
         bundle,
         {"*/MacOS/*"},
         "--player-file */MacOS/* matches the game's executable "
         "OrrinVale.app/Contents/MacOS/OrrinVale" +
             repair + narrower},
        // On macOS the executable is the bundle's, and a top-level file of that name is not.
        {"macos", game_, {"OrrinVale"}, ""},
        {"macos", bundle, {"*.ini", "*.plist"}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.patterns.back());
        PackOptions o{c.game, out_ + "/" + std::to_string(n++), c.system};
        o.playerFiles = c.patterns;
        Result<std::vector<PackedAsset>> packed = packRelease(o);
        if (c.error.empty()) {
            EXPECT_TRUE(packed) << packed.error().message();
            continue;
        }
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error().message(), c.error);
        EXPECT_EQ(testing::listFolder(o.outDir), std::vector<std::string>{});
    }
}

TEST_F(PackRelease, LauncherAssetsAndSignatures) {
    testing::MinisignKeyPair keys(tmp_.path(), "minisign");
    ASSERT_TRUE(keys.ok());
    Result<MinisignKey> key = parseMinisignKey(keys.pubText());
    ASSERT_TRUE(key);
    const std::string launcher = tmp_.path() + "/built-launcher";
    ASSERT_FALSE(writeFile(launcher, noise(70000, 20), 0644));

    struct Case {
        const char* system;
        const char* arch;
        const char* game;
        const char* launcher;
    } cases[] = {
        {"linux", "", "orrin-vale-linux.zip", "orrin-vale-launcher-linux.zip"},
        {"macos", "", "orrin-vale-macos.zip", "orrin-vale-launcher-macos-amd64.zip"},
        {"macos", "amd64", "orrin-vale-macos.zip", "orrin-vale-launcher-macos-amd64.zip"},
        {"macos", "arm64", "orrin-vale-macos.zip", "orrin-vale-launcher-macos-arm64.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.arch);
        const std::string out = tmp_.path() + "/out-" + c.system + c.arch;
        PackOptions o{game_, out, c.system, c.arch, launcher, tmp_.path(), "v9"};
        Result<std::vector<PackedAsset>> assets = packRelease(o);
        ASSERT_TRUE(assets) << assets.error().message();
        const std::string game = c.game, manifest = game + ".files.json", asset = c.launcher;
        // The chunk index is covered by the manifest's digests of its slices: no signature.
        const std::string index = game + ".chunks";
        std::vector<std::string> names;
        for (const PackedAsset& a : *assets) {
            names.push_back(a.name);
            EXPECT_EQ(int64_t(a.size), testing::fileSize(out + "/" + a.name)) << a.name;
        }
        EXPECT_EQ(names, (std::vector<std::string>{game, index, manifest, asset, game + ".minisig",
                                                   manifest + ".minisig", asset + ".minisig"}));
        EXPECT_EQ(testing::listFolder(out).size(), 7u);  // nothing half-written left behind
        for (const std::string& signedAsset : {game, manifest, asset}) {
            Result<MinisignSignature> sig =
                parseMinisignSignature(readOr(out + "/" + signedAsset + ".minisig"));
            ASSERT_TRUE(sig);
            EXPECT_FALSE(verifyMinisign(*sig, *key, readOr(out + "/" + signedAsset)));
            EXPECT_EQ(sig->trustedComment, "orrin-vale v9 " + signedAsset);
        }

        // The launcher archive holds the executable alone, made by Unix with mode 0755.
        const std::string zipped = readOr(out + "/" + asset);
        Result<std::vector<ZipDirEntry>> dir = centralDirectory(zipped);
        ASSERT_TRUE(dir);
        ASSERT_EQ(dir->size(), 1u);
        EXPECT_EQ((*dir)[0].name, "orrin-vale-launcher");
        EXPECT_EQ((*dir)[0].madeBySystem, 3);
        EXPECT_EQ((*dir)[0].externalAttrs >> 16, uint32_t(S_IFREG | 0755));
        EXPECT_EQ((*dir)[0].size, 70000u);

        // Packed again without signing: the old signatures no longer fit and go.
        o.signDir.clear();
        ASSERT_TRUE(packRelease(o));
        EXPECT_EQ(testing::listFolder(out),
                  (std::vector<std::string>{asset, game, index, manifest}));
    }
}

// A macOS launcher ships as an app bundle: the asset holds the bundle's folder at the top, each
// entry with the mode it has on disk, and links as links, so that the signature sealing the
// bundle still holds once it is unpacked.
TEST_F(PackRelease, LauncherBundleGoesInWholeWithModesAndLinks) {
    const std::string app = tmp_.path() + "/bundles/Orrin Vale.app";
    Tree bundle;
    bundle["Contents/Info.plist"] = {"<plist/>\n", 0644};
    bundle["Contents/MacOS/orrin-vale-launcher"] = {noise(90000, 30), 0755};
    bundle["Contents/Resources/OrrinVale.icns"] = {noise(5000, 31), 0644};
    bundle["Contents/_CodeSignature/CodeResources"] = {prose(2000, 32), 0644};
    ASSERT_FALSE(writeTree(app, bundle));
    ASSERT_EQ(::symlink("OrrinVale.icns", (app + "/Contents/Resources/Icon.icns").c_str()), 0);
    ASSERT_EQ(::chmod((app + "/Contents/_CodeSignature").c_str(), 0700), 0);

    PackOptions o{game_, out_, "macos", "arm64", app + "/"};
    Result<std::vector<PackedAsset>> assets = packRelease(o);
    ASSERT_TRUE(assets) << assets.error().message();
    const std::string zipPath = out_ + "/orrin-vale-launcher-macos-arm64.zip";
    Result<std::vector<ZipDirEntry>> dir = centralDirectory(readOr(zipPath));
    ASSERT_TRUE(dir);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (const ZipDirEntry& e : *dir) {
        EXPECT_EQ(e.madeBySystem, 3) << e.name;
        got.push_back({e.name, e.externalAttrs >> 16});
    }
    const std::string top = "Orrin Vale.app/";
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                       {top, S_IFDIR | 0755},
                       {top + "Contents/", S_IFDIR | 0755},
                       {top + "Contents/Info.plist", S_IFREG | 0644},
                       {top + "Contents/MacOS/", S_IFDIR | 0755},
                       {top + "Contents/MacOS/orrin-vale-launcher", S_IFREG | 0755},
                       {top + "Contents/Resources/", S_IFDIR | 0755},
                       {top + "Contents/Resources/Icon.icns", S_IFLNK | 0777},
                       {top + "Contents/Resources/OrrinVale.icns", S_IFREG | 0644},
                       {top + "Contents/_CodeSignature/", S_IFDIR | 0700},
                       {top + "Contents/_CodeSignature/CodeResources", S_IFREG | 0644},
                   }));

    // Info-ZIP's unzip gives back the same tree, the link as a link.
    if (!have("unzip")) GTEST_SKIP() << "unzip not installed";
    const std::string into = tmp_.path() + "/unzipped";
    ASSERT_EQ(sh("unzip -q '" + zipPath + "' -d " + into), 0);
    char target[64] = {};
    ASSERT_GT(::readlink((into + "/Orrin Vale.app/Contents/Resources/Icon.icns").c_str(), target,
                         sizeof target - 1),
              0);
    EXPECT_STREQ(target, "OrrinVale.icns");
    for (const auto& [name, file] : bundle) {
        EXPECT_EQ(readOr(into + "/Orrin Vale.app/" + name), file.data) << name;
        EXPECT_EQ(testing::fileMode(into + "/Orrin Vale.app/" + name), int(file.perm)) << name;
    }

    // A folder that is not a bundle is refused with what it must be.
    o.launcher = tmp_.path() + "/bundles";
    Result<std::vector<PackedAsset>> refused = packRelease(o);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("NAME.app"), std::string::npos);
}

// A release of a few hundred assets or more is slow to install and near what a release service
// takes: packing it says so, naming the count, and a release of a few parts says nothing.
TEST_F(PackRelease, WarnsOfAReleaseWithTooManyAssets) {
    PackOptions o{game_, out_, "linux"};
    ASSERT_TRUE(packRelease(o));
    const uint64_t whole = readOr(out_ + "/orrin-vale-linux.zip").size();
    struct Case {
        uint64_t parts;
        bool warned;
    } cases[] = {{3, false}, {kManyAssets + 10, true}};
    for (const Case& c : cases) {
        o.partSize = whole / c.parts + 1;
        Result<std::vector<PackedAsset>> assets = packRelease(o);
        ASSERT_TRUE(assets) << assets.error().message();
        const std::string warning = manyAssetsWarning(*assets);
        EXPECT_EQ(!warning.empty(), c.warned) << c.parts << ": " << warning;
        if (c.warned) {
            EXPECT_NE(warning.find(groupedCount(assets->size()) + " assets"), std::string::npos)
                << warning;
        }
    }
}

// An archive over the part size is published as slices that make it again, each listed in the
// manifest and signed; packing again in the other shape leaves one game in the folder.
TEST_F(PackRelease, ALargeArchiveGoesInPartsThatMakeItAgain) {
    testing::MinisignKeyPair keys(tmp_.path(), "minisign");
    ASSERT_TRUE(keys.ok());
    Result<MinisignKey> key = parseMinisignKey(keys.pubText());
    ASSERT_TRUE(key);
    PackOptions o{game_, out_, "linux"};
    ASSERT_TRUE(packRelease(o));
    const std::string whole = readOr(out_ + "/orrin-vale-linux.zip");
    const std::string wholeManifest = readOr(out_ + "/orrin-vale-linux.zip.files.json");
    ASSERT_GT(whole.size(), 20000u);

    o.partSize = whole.size() / 3 + 1;  // three parts, the last a little shorter
    o.signDir = tmp_.path();
    Result<std::vector<PackedAsset>> assets = packRelease(o);
    ASSERT_TRUE(assets) << assets.error().message();
    const std::string game = "orrin-vale-linux.zip";
    std::vector<std::string> names;
    for (const PackedAsset& a : *assets) names.push_back(a.name);
    const std::vector<std::string> parts = {game + ".001", game + ".002", game + ".003"};
    EXPECT_EQ(names, (std::vector<std::string>{parts[0], parts[1], parts[2], game + ".chunks",
                                               game + ".files.json", parts[0] + ".minisig",
                                               parts[1] + ".minisig", parts[2] + ".minisig",
                                               game + ".files.json.minisig"}));
    EXPECT_FALSE(pathExists(out_ + "/" + game)) << "the whole archive of the earlier run stays";

    Result<FileManifest> m = readManifest(out_ + "/" + game + ".files.json");
    ASSERT_TRUE(m) << m.error().message();
    ASSERT_EQ(m->parts.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < 3; ++i) {
        const std::string bytes = readOr(out_ + "/" + parts[i]);
        EXPECT_EQ(m->parts[i].name, parts[i]);
        EXPECT_EQ(m->parts[i].size, bytes.size());
        EXPECT_EQ(m->parts[i].sha256, testing::sha256Of(bytes));
        Result<MinisignSignature> sig =
            parseMinisignSignature(readOr(out_ + "/" + parts[i] + ".minisig"));
        ASSERT_TRUE(sig);
        EXPECT_FALSE(verifyMinisign(*sig, *key, bytes));
        joined += bytes;
    }
    EXPECT_EQ(m->parts[0].size, o.partSize);
    EXPECT_TRUE(joined == whole) << "the parts are not the archive";
    EXPECT_EQ(m->archiveSha256, testing::sha256Of(whole));
    // Only the parts are new: the entries and their chunks are the whole archive's.
    FileManifest same = *m;
    same.parts.clear();
    EXPECT_EQ(encodeManifest(same), wholeManifest);

    // Back to one asset: no part of the earlier run is left to upload by mistake.
    o.partSize = kDefaultPartSize;
    o.signDir.clear();
    ASSERT_TRUE(packRelease(o));
    EXPECT_EQ(testing::listFolder(out_),
              (std::vector<std::string>{game, game + ".chunks", game + ".files.json"}));
    EXPECT_TRUE(readOr(out_ + "/" + game) == whole);
}

TEST(ParseByteCount, DigitsWithAnOptionalUnit) {
    struct Case {
        const char* text;
        uint64_t want;
    } cases[] = {
        {"2000000000", 2000000000},
        {"256MiB", 256ull << 20},
        {"3mib", 3ull << 20},
        {"1GiB", 1ull << 30},
        {"64KiB", 64 << 10},
        {"2GB", 2000000000},
        {"5kb", 5000},
        {"7B", 7},
        {"", 0},
        {"0", 0},
        {"MiB", 0},
        {"12 MiB", 0},
        {"-5", 0},
        {"1.5GiB", 0},
        {"3TiB", 0},
        {"99999999999999999999", 0},
        {"17179869184GiB", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseByteCount(c.text), c.want) << c.text;
}

TEST_F(PackRelease, RefusesWhatItCannotPack) {
    const std::string loop = tmp_.path() + "/loop";
    ASSERT_FALSE(mkdirAll(loop + "/a", 0755));
    ASSERT_EQ(::symlink("..", (loop + "/a/up").c_str()), 0);
    const std::string fifo = tmp_.path() + "/fifo";
    ASSERT_FALSE(mkdirAll(fifo, 0755));
    ASSERT_EQ(::mkfifo((fifo + "/pipe").c_str(), 0644), 0);
    const std::string dangling = tmp_.path() + "/dangling";
    ASSERT_FALSE(mkdirAll(dangling, 0755));
    ASSERT_EQ(::symlink("nowhere", (dangling + "/gone").c_str()), 0);
    const std::string empty = tmp_.path() + "/empty";
    ASSERT_FALSE(mkdirAll(empty, 0755));

    struct Case {
        PackOptions options;
        std::string error;  // the start of the message
    } cases[] = {
        {{game_, game_ + "/out", "linux"}, "the output folder lies inside the game folder"},
        {{game_, game_, "linux"}, "the output folder lies inside the game folder"},
        {{game_, out_, "windows"}, "unknown system windows"},
        {{game_, out_, "linux", "arm64"}, "--arch is for macOS only"},
        {{game_, out_, "macos", "ppc"}, "unknown processor ppc"},
        {{game_, out_, "linux", "", "", tmp_.path() + "/nokeys"}, tmp_.path() + "/nokeys holds no"},
        {{game_, out_, "linux", "", tmp_.path() + "/no-launcher"}, "open " + tmp_.path()},
        {{tmp_.path() + "/missing", out_, "linux"}, "resolve " + tmp_.path() + "/missing"},
        {{loop, out_, "linux"}, loop + "/a/up: a link back to a folder it lies in"},
        {{fifo, out_, "linux"}, fifo + "/pipe: neither a file nor a folder"},
        {{dangling, out_, "linux"}, "stat " + dangling + "/gone: "},
        {{empty, out_, "linux"}, empty + ": nothing to pack"},
    };
    for (const Case& c : cases) {
        Result<std::vector<PackedAsset>> r = packRelease(c.options);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().message().rfind(c.error, 0), 0u) << r.error().message();
    }
    // Nothing half-written is left where assets go.
    for (const std::string& name : testing::listFolder(out_)) {
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
    }
    // The command itself says why and fails.
    const std::string log = tmp_.path() + "/pack.log";
    EXPECT_EQ(packCommand("--game " + fifo + " --out " + out_, log), 1);
    EXPECT_EQ(readOr(log), "pack-release: " + fifo + "/pipe: neither a file nor a folder\n");
    EXPECT_EQ(packCommand("--game " + game_, log), 2);
    EXPECT_EQ(packCommand("--game " + game_ + " --out " + out_ + " --colour blue", log), 2);
}

}  // namespace
}  // namespace ov
