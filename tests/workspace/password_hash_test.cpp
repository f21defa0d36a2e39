#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "workspace/password_hash.h"

extern char** environ;

using namespace ormalux::workspace;

namespace {

// Runs the Debian `argon2` tool with the password on its standard input and
// answers its standard output (one PHC line) without the line feed.
std::string argon2_cli(const std::string& password, const std::string& salt) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args{"argon2", salt, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-e"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, "argon2", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) return "spawn failed";
    (void)!write(in[1], password.data(), password.size());
    close(in[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The raw bytes of an unpadded base64 text.
std::string b64_decode(const std::string& s) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : s) {
        acc = (acc << 6) | static_cast<uint32_t>(abc.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

TEST(WorkspacePasswordHash, NewHashHasTheFixedShape) {
    auto encoded = hash_password("correct horse");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->size(), 97u);
    EXPECT_TRUE(std::regex_match(*encoded, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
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
        std::string salt = b64_decode(random->substr(31, 22));
        if (salt.find('\0') != std::string::npos) continue;
        EXPECT_EQ(argon2_cli("p\xc3\xa4ssw\xc3\xb6rd", salt), *random);
        return;
    }
    FAIL() << "no NUL-free salt in 20 draws";
}

TEST(WorkspacePasswordHash, ParseTellsStructureFromMismatch) {
    struct Case { const char* text; bool parses; };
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
    EXPECT_FALSE(password_matches("$argon2id$v=19$m=1,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2g", "anything"));
    EXPECT_FALSE(password_matches("$argon2id", "anything"));
}

TEST(WorkspacePasswordHash, ProfileIdIsLocalAndAVersion4Uuid) {
    auto a = new_profile_id(), b = new_profile_id();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(std::regex_match(*a, std::regex("local-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << *a;
    EXPECT_EQ(a->size(), 42u);
}
