// The round-trip map store: file layout, key derivation, every error kind,
// and a stored map decrypted by an independent implementation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "services/privacy_filter/map_store.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/hash.h"

namespace ormalux::services::privacy_filter {
namespace {

namespace fs = std::filesystem;

const std::string kMaterial(32, '\x5a');
const std::string kProfile = "local-0123456789abcdef-0000";

class PrivacyMapStore : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path base = dir.path() / "vault";
    RoundtripMap map = {{"[EMAIL_01]", "a@b.org"}, {"[NOTE_01]", "quote \" back\\slash \xC3\xA9\n"}};

    std::string file(std::string_view sid = "s", std::string_view tid = "t") {
        return read_file(roundtrip_map_path(base, sid, tid)).value();
    }
    void put(const std::string& bytes) {
        fs::create_directories(base / "scrubber-roundtrip");
        std::ofstream(roundtrip_map_path(base, "s", "t"), std::ios::binary) << bytes;
    }
    std::string load_error(std::string_view material = kMaterial, std::string_view profile = kProfile) {
        auto r = load_roundtrip_map(base, "s", "t", material, profile);
        return r.ok() ? "ok" : r.error().text();
    }
};

TEST_F(PrivacyMapStore, StoreThenLoadGivesTheMapBack) {
    ASSERT_TRUE(store_roundtrip_map(base, "s", "t", kMaterial, kProfile, map).ok());
    EXPECT_EQ(roundtrip_map_path(base, "s", "t"), base / "scrubber-roundtrip" / "s-t.json");
    std::string first = file();
    EXPECT_EQ(first.size(), 28 + compact_string_map(map).size());
    auto loaded = load_roundtrip_map(base, "s", "t", kMaterial, kProfile);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(*loaded, map);
    // A fresh nonce for every write.
    ASSERT_TRUE(store_roundtrip_map(base, "s", "t", kMaterial, kProfile, map).ok());
    EXPECT_NE(file(), first);
    EXPECT_EQ(file().substr(0, 12) == first.substr(0, 12), false);

    ASSERT_TRUE(store_roundtrip_map(base, "e", "t", kMaterial, kProfile, {}).ok());
    EXPECT_EQ(file("e", "t").size(), 30u);
    EXPECT_TRUE(load_roundtrip_map(base, "e", "t", kMaterial, kProfile)->empty());
}

TEST_F(PrivacyMapStore, KeyDependsOnMaterialAndFirstSixteenBytesOfTheProfile) {
    ASSERT_TRUE(store_roundtrip_map(base, "s", "t", kMaterial, kProfile, map).ok());
    EXPECT_EQ(load_error(std::string(32, 'x')), "decrypt: aead failure");
    EXPECT_EQ(load_error(kMaterial, "local-X123456789abcdef"), "decrypt: aead failure");
    EXPECT_EQ(load_error(kMaterial, "local-0123456789-other-tail"), "ok");
    // A short profile id is padded with zero bytes.
    EXPECT_EQ(derive_turn_key(kMaterial, "ab")->size(), 32u);
    EXPECT_EQ(*derive_turn_key(kMaterial, "ab"), *derive_turn_key(kMaterial, std::string("ab\0\0", 4)));
}

TEST_F(PrivacyMapStore, DamagedFilesFailWithDecrypt) {
    for (size_t n : {0, 5, 11}) {
        put(std::string(n, 'a'));
        EXPECT_EQ(load_error(), "decrypt: blob too short for nonce") << n;
    }
    for (size_t n : {12, 20, 27}) {
        put(std::string(n, 'a'));
        EXPECT_EQ(load_error(), "decrypt: aead failure") << n;
    }
    ASSERT_TRUE(store_roundtrip_map(base, "s", "t", kMaterial, kProfile, map).ok());
    std::string good = file();
    for (size_t i : {size_t{0}, size_t{12}, good.size() - 1}) {
        std::string bad = good;
        bad[i] ^= 1;
        put(bad);
        EXPECT_EQ(load_error(), "decrypt: aead failure") << i;
    }
}

TEST_F(PrivacyMapStore, MissingFilesAndRefusedIds) {
    EXPECT_EQ(load_error(), "not_found");
    EXPECT_TRUE(delete_roundtrip_map(base, "s", "t").ok());
    for (std::string bad : {std::string("a/b"), std::string("a\\b"), std::string("c:"), std::string("n\0ul", 4),
                            std::string("tab\there")}) {
        auto stored = store_roundtrip_map(base, bad, "t", kMaterial, kProfile, map);
        ASSERT_FALSE(stored.ok()) << bad;
        EXPECT_EQ(stored.error().kind, RoundtripStoreError::Kind::Io);
        EXPECT_FALSE(store_roundtrip_map(base, "s", bad, kMaterial, kProfile, map).ok());
        EXPECT_FALSE(load_roundtrip_map(base, bad, "t", kMaterial, kProfile).ok());
        EXPECT_FALSE(delete_roundtrip_map(base, "s", bad).ok());
    }
    EXPECT_FALSE(fs::exists(base));
    // Spaces and dots go into the name unchanged.
    ASSERT_TRUE(store_roundtrip_map(base, "no session", "..", kMaterial, kProfile, map).ok());
    EXPECT_TRUE(fs::exists(base / "scrubber-roundtrip" / "no session-...json"));
    EXPECT_TRUE(delete_roundtrip_map(base, "no session", "..").ok());
    EXPECT_FALSE(fs::exists(base / "scrubber-roundtrip" / "no session-...json"));
}

// A chat's turns are listed by their map files, and go with the chat, its
// record too; a chat whose id is this one's and more keeps its own.
TEST_F(PrivacyMapStore, AChatsMapsAreListedAndGoWithIt) {
    for (const auto& [sid, tid] : std::vector<std::pair<std::string, std::string>>{
             {"chat_a", "t_2"}, {"chat_a", "t_1"}, {"chat_a-b", "t_1"}, {"chat_b", "t_1"}})
        ASSERT_TRUE(store_roundtrip_map(base, sid, tid, kMaterial, kProfile, map).ok());
    const std::string key = derive_turn_key(kMaterial, kProfile).value();
    KnownValuesCache cache;
    ASSERT_TRUE(store_known_values(cache, base, "chat_a", key,
                                   std::make_shared<const RememberedValues>(KnownValues{{"a@b.org", "EMAIL"}}), {})
                    .ok());
    EXPECT_EQ(stored_map_turns(base, "chat_a").value(), (std::vector<std::string>{"t_1", "t_2"}));
    EXPECT_EQ(stored_map_turns(base, "chat_new").value(), std::vector<std::string>{});

    ASSERT_TRUE(delete_chat_filter_files(cache, base, "chat_a").ok());
    EXPECT_EQ(stored_map_turns(base, "chat_a").value(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(known_values_path(base, "chat_a")));
    EXPECT_TRUE(fs::exists(roundtrip_map_path(base, "chat_a-b", "t_1")));
    EXPECT_TRUE(fs::exists(roundtrip_map_path(base, "chat_b", "t_1")));
    EXPECT_TRUE(delete_chat_filter_files(cache, base, "chat_none").ok());
}

TEST_F(PrivacyMapStore, StoreFailsWhenTheFolderCannotBeMade) {
    std::ofstream(dir.path() / "vault") << "a file where the folder should be";
    auto stored = store_roundtrip_map(base, "s", "t", kMaterial, kProfile, map);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().text().rfind("io: mkdir: ", 0), 0u) << stored.error().text();
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (pclose(p) != 0) return "FAILED:" + out;
    return out;
}

bool python_cryptography() { return run("/usr/bin/python3 -c 'import cryptography' 2>&1") == ""; }

TEST_F(PrivacyMapStore, PythonCryptographyDecryptsAStoredMap) {
    if (!python_cryptography()) GTEST_SKIP() << "python3 with the cryptography package is not installed";
    ASSERT_TRUE(store_roundtrip_map(base, "s", "t", kMaterial, kProfile, map).ok());
    std::string key = hex_lower(*derive_turn_key(kMaterial, kProfile));
    std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "blob = open(sys.argv[1], 'rb').read()\n"
        "sys.stdout.buffer.write(AESGCM(bytes.fromhex(sys.argv[2])).decrypt(blob[:12], blob[12:], None))\n";
    std::ofstream(dir.path() / "dec.py") << script;
    std::string plain = run("/usr/bin/python3 " + (dir.path() / "dec.py").string() + " '" +
                            roundtrip_map_path(base, "s", "t").string() + "' " + key);
    EXPECT_EQ(plain, compact_string_map(map));
    EXPECT_EQ(sha256_hex(plain), sha256_hex(compact_string_map(map)));
}

TEST_F(PrivacyMapStore, DecryptedTextThatIsNotAMapOfStringsFailsWithSerialize) {
    if (!python_cryptography()) GTEST_SKIP() << "python3 with the cryptography package is not installed";
    std::string key = hex_lower(*derive_turn_key(kMaterial, kProfile));
    std::string script =
        "import sys, os\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "n = os.urandom(12)\n"
        "open(sys.argv[1], 'wb').write(n + AESGCM(bytes.fromhex(sys.argv[2])).encrypt(n, sys.argv[3].encode(), "
        "None))\n";
    std::ofstream(dir.path() / "enc.py") << script;
    fs::create_directories(base / "scrubber-roundtrip");
    auto craft = [&](const std::string& plaintext) {
        run("/usr/bin/python3 " + (dir.path() / "enc.py").string() + " '" +
            roundtrip_map_path(base, "s", "t").string() + "' " + key + " '" + plaintext + "'");
    };
    craft(R"({"[A_01]":1})");
    EXPECT_EQ(load_error().rfind("serialize: ", 0), 0u) << load_error();
    craft(R"({"[A_01]":"x"} x)");
    EXPECT_EQ(load_error().rfind("serialize: ", 0), 0u) << load_error();
    craft("{\"[A_01]\":\"x\"} \n\t");
    EXPECT_EQ(load_error(), "ok");
}

}  // namespace
}  // namespace ormalux::services::privacy_filter
