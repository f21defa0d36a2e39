/*
 * Creates and verifies a local profile and follows what that leaves in three places: the
 * credential file with its Argon2id hash, the state document, and the audit chain under the vault
 * folder. Creating writes to all three. Verifying reads the credential, records the outcome as an
 * authentication status in the document and adds a line to the chain. The reference command line
 * tool serves as an independent check in both directions, making a hash to be verified here and
 * reproducing one made here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "argon2_cli.h"
#include "data_folder_test.h"
#include "records/json/parse.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "util/hash.h"
#include "workspace/deep_freeze_state.h"
#include "workspace/local_profile.h"
#include "workspace/password_hash.h"

using namespace ormalux;
using namespace ormalux::workspace;
using ormalux::testing::argon2_cli;
using ormalux::testing::b64_decode;
using records::AuthStatus;
namespace fs = std::filesystem;

namespace {

class WorkspaceLocalProfile : public ormalux::testing::DataFolderTest {
protected:
    fs::path credential() const { return tmp.path() / "security" / "local-profile-credential.txt"; }
    fs::path state_file() const { return tmp.path() / "deep-freeze-state.json"; }

    Result<records::ProfileSealResult> create(const std::string& name, const std::string& password) {
        return create_local_profile(app, {name, password});
    }
    Result<records::ProfileSealResult> verify(const std::string& password) {
        return verify_local_profile(app, {password});
    }
    // The lines of today's audit chain, parsed.
    std::vector<json::Value> chain() const {
        // Call this only after a step that wrote a seal, because the directory iterator throws
        // when the vault folder does not exist. Lines keep their order within a file, which lets a
        // test pick an event by its index.
        std::vector<json::Value> lines;
        for (const auto& e : fs::recursive_directory_iterator(tmp.path() / "vault")) {
            if (e.path().filename().string().rfind("audit-chain-", 0) != 0) continue;
            std::istringstream in(*read_file(e.path()));
            for (std::string line; std::getline(in, line);) {
                if (!line.empty()) lines.push_back(*json::parse(line));
            }
        }
        return lines;
    }
};

std::string outcome(const Result<records::ProfileSealResult>& r) { return r ? "ok" : r.error(); }

}  // namespace

TEST_F(WorkspaceLocalProfile, LengthRulesComeFirstAndCountCharacters) {
    // A broken document lies in wait: any rule checked after reading it would be hidden by a parse
    // error, so a length message proves that the length came first.
    put(state_file(), "not a document");
    struct Case {
        std::string name, password, want;
    };
    // The name is trimmed before it is counted, which leaves one character of "  a  ". The last
    // password has eight bytes but only four characters, so counting bytes would let it pass.
    const Case cases[] = {
        {"  a  ", "password", "Display name must be at least 2 characters."},
        {"\xc3\xa9", "password", "Display name must be at least 2 characters."},  // one character, two bytes
        {"ab", "1234567", "Password/Auth ID must be at least 8 characters."},
        {"ab", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "Password/Auth ID must be at least 8 characters."},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(create(c.name, c.password)), c.want) << c.name;
    // Two characters and a password of exactly eight are enough, so this call gets past the length
    // rules and meets the broken document. No credential may have been written by then.
    EXPECT_EQ(outcome(create("\xc3\xa9\xc3\xa9", "password")).rfind("Failed to parse Dovi Varoru state: ", 0), 0u);
    EXPECT_FALSE(fs::exists(credential()));
}

TEST_F(WorkspaceLocalProfile, CreateWritesTheHashTheDocumentAndTheSeal) {
    put(state_file(), "");  // as self-healing leaves it
    // The earlier document carries a consent and a linked account, because a new profile must keep
    // the first and drop the second.
    records::DeepFreezeState before = records::default_deep_freeze_state();
    before.consent = records::ConsentRecord{"1.0", "u", "t", "en", "0.1.0", {true, true, true, true, true}};
    before.profile.linked_account = records::LinkedAccountState{"p", "a", std::nullopt, "t"};
    ASSERT_TRUE(save_deep_freeze_state(app, before));

    // Eight spaces are a valid password: unlike the display name, it is not trimmed.
    auto made = create("  Ada  ", "        ");
    ASSERT_TRUE(made) << made.error();
    const auto& profile = made->state.profile;
    EXPECT_EQ(profile.display_name, "Ada");
    // The prefix takes 6 characters, which leaves 36 for the part that differs between profiles.
    EXPECT_EQ(profile.profile_id.size(), 42u);
    EXPECT_EQ(profile.profile_id.rfind("local-", 0), 0u);
    EXPECT_EQ(profile.auth_status, AuthStatus::ConsentRequired);
    EXPECT_TRUE(profile.has_local_credential);
    EXPECT_FALSE(profile.linked_account);
    EXPECT_EQ(made->state.consent, before.consent);

    std::string phc = *read_file(credential());
    // 31 characters of algorithm and parameters, 22 for a salt of 16 bytes, one separator and 43
    // for a hash of 32 bytes make 97.
    EXPECT_EQ(phc.size(), 97u);
    EXPECT_EQ(phc.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);
    EXPECT_EQ(made->seal.event_type, "audit.profile.created");
    // The seal carries digests in place of the profile id and the name, and the name is hashed
    // after trimming.
    EXPECT_EQ(made->seal.authenticator_hash, sha256_hex(profile.profile_id));
    EXPECT_EQ(made->seal.payload_hash, sha256_hex("Ada"));
    auto lines = chain();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("riskTier")->as_string(), "medium");
    EXPECT_TRUE(lines[0].find("approved")->as_bool());
    EXPECT_EQ(*load_deep_freeze_state(app), made->state);

    // The answer names no password.
    EXPECT_EQ(json::write_compact(*made).find("        \""), std::string::npos);
}

TEST_F(WorkspaceLocalProfile, VerifyMatchesAndRecordsAFailedAttempt) {
    ASSERT_TRUE(create("Ada", "        "));
    auto ok = verify("        ");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->state.profile.auth_status, AuthStatus::SignedInPlaceholder);
    EXPECT_EQ(ok->seal.event_type, "audit.auth.login_success");
    // A login has no name to seal, so the payload digest is taken from the event type itself.
    EXPECT_EQ(ok->seal.payload_hash, sha256_hex("audit.auth.login_success"));

    // A mismatch is not only an error answer: it also signs the profile out in the stored document
    // and is written to the chain.
    EXPECT_EQ(outcome(verify("")), "Password/Auth ID did not match this local profile.");
    EXPECT_EQ(load_deep_freeze_state(app)->profile.auth_status, AuthStatus::SignedOut);
    auto lines = chain();
    // One line for the creation, one for the success and one for the failure, so the failed
    // attempt is at index 2.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].find("eventType")->as_string(), "audit.auth.login_failed");
    EXPECT_FALSE(lines[2].find("approved")->as_bool());
    EXPECT_EQ(lines[2].find("payloadHash")->as_string(), sha256_hex("audit.auth.login_failed"));
    EXPECT_EQ(lines[2].find("authenticatorHash")->as_string(), sha256_hex(ok->state.profile.profile_id));
}

TEST_F(WorkspaceLocalProfile, ANewProfileReplacesTheOldCredential) {
    // Both creations run before any check, so the first password is tried against what the second
    // one left.
    auto first = create("Ada", "first password");
    auto second = create("Bob", "second password");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->state.profile.profile_id, second->state.profile.profile_id);
    EXPECT_EQ(outcome(verify("first password")), "Password/Auth ID did not match this local profile.");
    EXPECT_EQ(outcome(verify("second password")), "ok");
}

TEST_F(WorkspaceLocalProfile, CredentialFileCases) {
    // Without a credential the call ends before the document is touched, so no state file may
    // appear.
    EXPECT_EQ(outcome(verify("whatever1")), "No local profile credential exists.");
    EXPECT_FALSE(fs::exists(state_file()));

    // An empty credential file counts as present but unreadable, which gives a different message
    // from having none.
    put(credential(), "");
    EXPECT_EQ(outcome(verify("whatever1")).rfind("Failed to parse local credential hash: ", 0), 0u);
    EXPECT_FALSE(fs::exists(state_file()));

    // A hash made by the reference tool, with white space around it.
    put(credential(), "\n  " + argon2_cli("tool password", "0123456789abcdef") + " \n");
    // The match shows that white space around the stored hash is ignored, and that a hash made
    // elsewhere is accepted.
    auto ok = verify("tool password");
    ASSERT_TRUE(ok) << ok.error();
    // With no document the default one is signed in and saved.
    EXPECT_EQ(ok->state.profile.profile_id, "local-signed-out");
    EXPECT_TRUE(ok->state.profile.has_local_credential);
    EXPECT_EQ(load_deep_freeze_state(app)->profile.auth_status, AuthStatus::SignedInPlaceholder);

    // A well-formed hash of another algorithm is a plain mismatch, not a parse error.
    put(credential(), "$scrypt$ln=15,r=8,p=1$c2FsdA$aGFzaA");
    EXPECT_EQ(outcome(verify("tool password")), "Password/Auth ID did not match this local profile.");
}

TEST_F(WorkspaceLocalProfile, TheReferenceToolReproducesACreatedCredential) {
    // A salt of 16 random bytes contains a NUL in about 6 of 100 cases, so a new profile is made
    // until one can be passed on. Twenty misses in a row are practically impossible.
    for (int attempt = 0; attempt < 20; ++attempt) {
        ASSERT_TRUE(create("Ada", "p\xc3\xa4ssword!"));
        std::string phc = *read_file(credential());
        // The salt starts after the 31 characters of algorithm and parameters, and its 22
        // characters decode to 16 bytes.
        std::string salt = b64_decode(phc.substr(31, 22));
        if (salt.find('\0') != std::string::npos) continue;  // a NUL cannot travel as an argument
        // The whole string is compared, so parameters, salt, hash and encoding must all agree,
        // here for a password with a character of two bytes.
        EXPECT_EQ(argon2_cli("p\xc3\xa4ssword!", salt), phc);
        return;
    }
    FAIL() << "no NUL-free salt in 20 profiles";
}
