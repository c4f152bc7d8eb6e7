// minisign keys and signatures, made by the real minisign program: both formats verify, and
// every change to the data, the trusted comment or the signer is refused.
#include "core/minisign.h"

#include <gtest/gtest.h>

#include "core/fsutil.h"
#include "test_support/minisign_tool.h"
#include "test_support/temp_dir.h"

namespace ov {
namespace {

using testing::MinisignKeyPair;

// Replaces the first occurrence of from in s (which must hold it).
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    // A missing text is reported but s still comes back unchanged. Without this check, a case
    // meant to be malformed could quietly test the good text.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The n-th line (from 0) of text, without its line feed.
std::string lineOf(const std::string& text, int n) {
    size_t start = 0;
    // The text must hold at least n line feeds. Past the last one, find gives npos, and adding 1
    // wraps to 0, so the search would start again at the first line.
    for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
    // If no line feed follows, the length is far too large and substr stops at the end of the
    // text.
    return text.substr(start, text.find('\n', start) - start);
}

// Gives each test its own folder, a data file and two fresh key pairs: keys stands for the
// publisher, other for a different signer. key is the publisher's public key, already parsed,
// against which the tests verify.
class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The key pairs are made while the members are initialized, where ASSERT cannot end the
        // test, so their success is checked here first.
        ASSERT_TRUE(keys.ok() && other.ok()) << "minisign -G failed";
        ASSERT_FALSE(writeFile(dataPath, data, 0644));
        Result<MinisignKey> k = parseMinisignKey(keys.pubText());
        ASSERT_TRUE(k.ok()) << k.error().message();
        key = *k;
    }
    // The signature minisign makes of the data, parsed.
    MinisignSignature signature(bool legacy, const std::string& comment = "") {
        std::string text = keys.sign(dataPath, dir.path() + "/data.minisig", legacy, comment);
        Result<MinisignSignature> sig = parseMinisignSignature(text);
        // ASSERT cannot be used in a function that returns a value. A failed parse is recorded and
        // an empty signature returned, so the caller runs on.
        EXPECT_TRUE(sig.ok()) << sig.error().message() << "\n" << text;
        return sig ? *sig : MinisignSignature{};
    }

    // Must stay the first member: the key pairs and dataPath take their paths from it, and members
    // are initialized in the order they are declared.
    TempDir dir;
    MinisignKeyPair keys{dir.path(), "publisher"};
    MinisignKeyPair other{dir.path(), "intruder"};
    std::string dataPath = dir.path() + "/data";
    std::string data = std::string(100000, 'g') + "the tower awaits";
    MinisignKey key;
};

// The id is stored little-endian and printed as one number, as minisign prints it: a key whose
// id starts with a zero digit must still match the publisher's comment line.
TEST(MinisignKeyId, PrintedAsOneHexadecimalNumber) {
    // The bytes are read from last to first: 52 27 DC 75 56 0A 7A 0E becomes 0E7A0A5675DC2752, and
    // the leading zero is dropped.
    const struct {
        MinisignKeyId id;
        const char* text;
    } cases[] = {
        {{0x52, 0x27, 0xDC, 0x75, 0x56, 0x0A, 0x7A, 0x0E}, "E7A0A5675DC2752"},
        {{0x68, 0x4B, 0xE0, 0x52, 0x1C, 0x9A, 0x3F, 0x7D}, "7D3F9A1C52E04B68"},
        {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(minisignKeyIdText(c.id), c.text);
}

TEST_F(MinisignTest, PublicKeyFromTheKeyLineOrTheWholeFile) {
    const std::string pub = keys.pubText();
    const std::string line = lineOf(pub, 1);
    // The key is accepted as the whole file, as the bare line, with blanks around it, and with a
    // carriage return. replaced changes only the first line feed, so the last text mixes both line
    // endings.
    for (const std::string& text : {pub, line, "  " + line + "\r\n", replaced(pub, "\n", "\r\n")}) {
        Result<MinisignKey> k = parseMinisignKey(text);
        ASSERT_TRUE(k.ok()) << text << ": " << k.error().message();
        EXPECT_EQ(k->id, key.id);
        EXPECT_EQ(k->publicKey, key.publicKey);
    }
    // minisign names the key by the same id in its comment line.
    EXPECT_EQ(lineOf(pub, 0),
              "untrusted comment: minisign public key " + minisignKeyIdText(key.id));

    // A key is 2 bytes of algorithm, 8 of id and 32 of public key: 42 bytes, or 56 base64
    // characters without padding. Cut to 52 characters it decodes to 39 bytes, and with "AAAA"
    // added to 45, so both lengths are refused although the base64 is valid.
    const struct {
        std::string text, error;
    } bad[] = {
        {"", "public key: no key line"},
        {"untrusted comment: only a comment\n", "public key: no key line"},
        {line + "\n" + line, "public key: more than one key line"},
        {line.substr(0, 52), "public key: not base64 of 42 bytes"},
        {line + "AAAA", "public key: not base64 of 42 bytes"},
        {replaced(line, line.substr(5, 1), "*"), "public key: not base64 of 42 bytes"},
        // "RU" encodes "ED", a signature's algorithm, not a key's.
        {"RU" + line.substr(2), "public key: not an Ed25519 key"},
    };
    for (const auto& c : bad) {
        Result<MinisignKey> k = parseMinisignKey(c.text);
        ASSERT_FALSE(k.ok()) << c.text;
        EXPECT_EQ(k.error().message(), c.error) << c.text;
    }
}

TEST_F(MinisignTest, BothFormatsVerifyAndEveryChangeIsRefused) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        MinisignSignature sig = signature(legacy, "timestamp:1 file:data release v1.2.0");
        EXPECT_EQ(sig.algorithm, legacy ? MinisignAlgorithm::Legacy : MinisignAlgorithm::Prehashed);
        EXPECT_EQ(sig.keyId, key.id);
        EXPECT_EQ(sig.trustedComment, "timestamp:1 file:data release v1.2.0");
        EXPECT_FALSE(verifyMinisign(sig, key, data));

        // Only the last byte changes, from "s" to "S"; the length stays the same, so the contents
        // alone must give the change away.
        Error changedData = verifyMinisign(sig, key, data.substr(0, data.size() - 1) + "S");
        EXPECT_EQ(changedData.message(), "the signature does not match the file");

        MinisignSignature changedComment = sig;
        changedComment.trustedComment = "timestamp:1 file:data release v9.9.9";
        // A second signature covers the first one together with the trusted comment. The data's
        // own signature is still good here, so only that second check can fail.
        EXPECT_EQ(verifyMinisign(changedComment, key, data).message(),
                  "the signature of the trusted comment does not verify");

        // The other algorithm signs another message: a prehashed signature is no legacy one.
        MinisignSignature otherAlgorithm = sig;
        // A prehashed signature is made over the BLAKE2b-512 hash of the file, a legacy one over
        // the file itself.
        otherAlgorithm.algorithm =
            legacy ? MinisignAlgorithm::Prehashed : MinisignAlgorithm::Legacy;
        EXPECT_EQ(verifyMinisign(otherAlgorithm, key, data).message(),
                  "the signature does not match the file");

        std::string otherText = other.sign(dataPath, dir.path() + "/other.minisig", legacy);
        Result<MinisignSignature> byOther = parseMinisignSignature(otherText);
        ASSERT_TRUE(byOther.ok());
        Result<MinisignKey> otherKey = parseMinisignKey(other.pubText());
        ASSERT_TRUE(otherKey.ok());
        // The ids are compared before any signature is checked: both signatures would fail under
        // this key, yet the message names the two keys.
        EXPECT_EQ(verifyMinisign(*byOther, key, data).message(),
                  "signed by key " + minisignKeyIdText(otherKey->id) +
                      ", not by the publisher's key " + minisignKeyIdText(key.id));
        // Claiming the publisher's key id does not make another key's signature good.
        byOther->keyId = key.id;
        // With the id made to match, both signatures are still wrong. The comment's failure is the
        // one reported, so it is checked before the data.
        EXPECT_EQ(verifyMinisign(*byOther, key, data).message(),
                  "the signature of the trusted comment does not verify");
    }
}

TEST_F(MinisignTest, MalformedSignatureFilesAreRefused) {
    const std::string good = keys.sign(dataPath, dir.path() + "/data.minisig");
    ASSERT_FALSE(good.empty());
    // A signature file has four lines: untrusted comment, signature, trusted comment, and the
    // signature over that comment. The cases below damage them one at a time by replacing these
    // two lines.
    const std::string sigLine = lineOf(good, 1), globalLine = lineOf(good, 3);
    // The unknown algorithm case relies on this start. The second character holds the high half of
    // the second byte, so changing "U" to "V" turns 0x44 ("D") into 0x54 ("T") and leaves the rest
    // of the line intact.
    ASSERT_EQ(sigLine.substr(0, 2), "RU") << "base64 of \"ED\"";

    // Line endings minisign's reader also takes.
    for (const std::string& text :
         {replaced(good, "\n", "\r\n"), good.substr(0, good.size() - 1)}) {
        Result<MinisignSignature> sig = parseMinisignSignature(text);
        ASSERT_TRUE(sig.ok()) << sig.error().message();
        EXPECT_FALSE(verifyMinisign(*sig, key, data));
    }

    // The oversized text is padded to 4097 bytes, one over the limit. A signature line holds 2 + 8
    // + 64 = 74 bytes in 100 characters, so cutting it to 96 leaves 72 bytes. The last line holds
    // 64 bytes in 88 characters; its first 84 give 63 bytes and the added "AAAAAAAA" 6 more, 69 in
    // all.
    const struct {
        std::string name, text, reason;
    } cases[] = {
        {"oversized", good + std::string(kMaxMinisigBytes - good.size() + 1, '\n'),
         "larger than 4096 bytes"},
        {"empty", "", "the first line is not an untrusted comment"},
        {"no untrusted comment", good.substr(good.find('\n') + 1),
         "the first line is not an untrusted comment"},
        {"html page", "<html>Not Found</html>\n", "the first line is not an untrusted comment"},
        {"signature line cut", replaced(good, sigLine, sigLine.substr(0, 96)),
         "the signature line is not base64 of 74 bytes"},
        {"signature line not base64",
         replaced(good, sigLine, sigLine.substr(0, 50) + "!" + sigLine.substr(51)),
         "the signature line is not base64 of 74 bytes"},
        {"blank inside the base64",
         replaced(good, sigLine, sigLine.substr(0, 40) + " " + sigLine.substr(41)),
         "the signature line is not base64 of 74 bytes"},
        // "RV" encodes "ET".
        {"unknown algorithm", replaced(good, sigLine, "RV" + sigLine.substr(2)),
         "unknown signature algorithm"},
        {"no trusted comment", replaced(good, "\ntrusted comment: ", "\ntrusted-comment: "),
         "the third line is not a trusted comment"},
        {"ends after the trusted comment", good.substr(0, good.find(globalLine)),
         "the trusted comment's signature is not base64 of 64 bytes"},
        {"global signature too long",
         replaced(good, globalLine, globalLine.substr(0, 84) + "AAAAAAAA"),
         "the trusted comment's signature is not base64 of 64 bytes"},
        {"text after the end", good + "untrusted comment: another\n",
         "text after the trusted comment's signature"},
    };
    for (const auto& c : cases) {
        Result<MinisignSignature> sig = parseMinisignSignature(c.text);
        ASSERT_FALSE(sig.ok()) << c.name;
        EXPECT_EQ(sig.error().message(), "malformed signature: " + c.reason) << c.name;
    }
}

TEST(Blake2b512, KnownDigestInPiecesAndAfterReset) {
    Blake2b512 h;
    // Fed only to be thrown away: if reset kept any of it, the digest of "abc" below would differ.
    ASSERT_FALSE(h.update("zz", 2));
    ASSERT_FALSE(h.reset());
    ASSERT_FALSE(h.update("a", 1));
    ASSERT_FALSE(h.update("bc", 2));
    Result<Blake2b512::Digest> d = h.finish();
    ASSERT_TRUE(d.ok());
    std::string hex;
    // High half of the byte first, so 0xba is written as "ba".
    for (uint8_t b : *d) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex,
              "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
              "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
    EXPECT_TRUE(h.update("x", 1)) << "a finished hash takes no more data";
}

}  // namespace
}  // namespace ov
