/*
 * Runs the password hashing, matching, hash parsing and profile id functions on fixed inputs, and
 * compares the hashes with those of a command-line Argon2 tool. Where a result may be empty, it is
 * asserted first, because the later checks dereference it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "argon2_cli.h"
#include "workspace/password_hash.h"

using namespace ormalux::workspace;
using ormalux::testing::argon2_cli;
using ormalux::testing::b64_decode;

TEST(WorkspacePasswordHash, NewHashHasTheFixedShape) {
    auto encoded = hash_password("correct horse");
    ASSERT_TRUE(encoded);
    // The length adds up as 30 characters for algorithm, version and parameters, a dollar sign, 22
    // of salt, another dollar sign and 43 of hash: 97.
    EXPECT_EQ(encoded->size(), 97u);
    EXPECT_TRUE(std::regex_match(
        *encoded, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
        << *encoded;
    EXPECT_TRUE(password_matches(*encoded, "correct horse"));
    EXPECT_FALSE(password_matches(*encoded, "correct horse "));
    EXPECT_NE(*hash_password("correct horse"), *encoded);  // a fresh salt every time
}

TEST(WorkspacePasswordHash, ArgonCliReproducesAndIsVerified) {
    // Our hash of a given salt is byte for byte what the reference tool makes.
    auto ours = hash_password_with_salt("pass word 8", "saltsaltsaltsalt");
    ASSERT_TRUE(ours);
    EXPECT_EQ(argon2_cli("pass word 8", "saltsaltsaltsalt"), *ours);

    // A hash made by the tool verifies here, and a wrong password does not.
    std::string theirs = argon2_cli("        ", "0123456789abcdef");
    EXPECT_TRUE(password_matches(theirs, "        "));
    EXPECT_FALSE(password_matches(theirs, ""));

    // A random salt (NUL-free, so that it can travel as an argument) gives
    // the tool's string too.
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto random = hash_password("p\xc3\xa4ssw\xc3\xb6rd");
        ASSERT_TRUE(random);
        // The salt starts at index 31, right after the third dollar sign's parameters and the
        // fourth dollar sign at index 30.
        std::string salt = b64_decode(random->substr(31, 22));
        if (salt.find('\0') != std::string::npos) continue;
        EXPECT_EQ(argon2_cli("p\xc3\xa4ssw\xc3\xb6rd", salt), *random);
        return;
    }
    FAIL() << "no NUL-free salt in 20 draws";
}

TEST(WorkspacePasswordHash, ParseTellsStructureFromMismatch) {
    struct Case {
        const char* text;
        bool parses;
    };
    // Parsing judges only the form: another algorithm or a bare name passes, while a missing
    // leading dollar sign, a doubled parameter, a character outside base64 or a surplus field
    // fails.
    const Case cases[] = {
        {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA", true},
        {"$argon2i$m=8,t=1,p=1$c2FsdA$aGFzaA", true},
        {"$scrypt$ln=15,r=8,p=1$c2FsdA$aGFzaA", true},
        {"$argon2id", true},
        {"", false},
        {"argon2id$v=19", false},
        {"$ARGON2$", false},
        {"$argon2id$v=x$m=1", false},
        {"$argon2id$v=19$m=1,m=2$c2FsdA$aGFzaA", false},
        {"$argon2id$v=19$m=1$c2F*dA$aGFzaA", false},
        {"$argon2id$v=19$m=1$c2FsdA$aGFzaA$extra", false},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(parse_phc(c.text)), c.parses) << c.text;
}

TEST(WorkspacePasswordHash, ForeignOrRefusedHashesNeverMatch) {
    EXPECT_FALSE(password_matches("$scrypt$ln=15,r=8,p=1$c2FsdA$aGFzaA", "anything"));
    // This text is well formed, but m=1 is below the 8 KiB per lane that Argon2 requires, so the
    // answer must be a plain false.
    EXPECT_FALSE(password_matches("$argon2id$v=19$m=1,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g", "anything"));
    EXPECT_FALSE(password_matches("$argon2id", "anything"));
}

TEST(WorkspacePasswordHash, ProfileIdIsLocalAndAVersion4Uuid) {
    auto a = new_profile_id(), b = new_profile_id();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(
        std::regex_match(*a, std::regex("local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *a;
    // The prefix "local-" has 6 characters and the UUID 36.
    EXPECT_EQ(a->size(), 42u);
}
