// The self-update against the loopback release-service fake (openssl s_server
// with a certificate of a CA made for the test) and packages signed with
// Debian's minisign: a good package installs and `current` follows it; every
// bad one is refused with nothing changed.
#include "services/updater/updater.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fake_update_service.h"
#include "records/json/writer.h"
#include "services/updater/minisign.h"
#include "services/updater/plugin.h"
#include "services/updater/semver.h"
#include "services/updater/tar_unpack.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace ormalux::services::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeUpdateService;
using testing::ReleaseKey;
using testing::TempDir;

// Unwraps the read at once, so it suits only files the test expects to exist. A test that expects
// a missing file calls read_file itself and looks at the Result.
std::string text_of(const fs::path& p) { return read_file(p).value(); }

// --- versions -------------------------------------------------------------

TEST(UpdaterSemVer, PrecedenceAndRefusals) {
    // Each entry must rank strictly below the next. The neighbours are picked for the rules that
    // plain string order gets wrong: "beta.2" before "beta.11" and "1.2.0" before "1.10.0" compare
    // as numbers, "alpha.1" before "alpha.beta" puts a numeric part below a word, and "1.0.0-rc.1"
    // comes before "1.0.0". A new entry has to go in at its exact place.
    const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",      "1.0.1",        "1.0.2-rc.1",    "1.0.2",
                               "1.2.0",      "1.10.0",       "2.0.0"};
    // Stopping at i + 1 keeps the second index inside the array: 15 versions make 14 neighbouring
    // pairs.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        // The reverse comparison catches an order that is not antisymmetric, which the first check
        // alone would let through.
        EXPECT_TRUE(compare(*b, *a) > 0);
    }
    // Build metadata after "+" takes no part in precedence, so two builds of 1.0.1 are equal and
    // neither counts as an update of the other.
    EXPECT_TRUE(compare(*parse_semver("1.0.1+build.5"), *parse_semver("1.0.1")) == 0);
    // A version also becomes a folder name under versions/, so a text such as "1.0.1/../x" must
    // fail to parse. The others cover missing or empty parts, leading zeros ("01.0.1",
    // "1.0.1-01"), a "v" prefix and a trailing space.
    for (const char* bad : {"", "1", "1.0", "v1.0.1", "01.0.1", "1.0.1-", "1.0.1-01", "1.0.1-a..b", "1.0.1+", "1.0.x",
                            "1.0.1/../x", "1.0.1 "})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

// --- signatures -----------------------------------------------------------

class Signed : public ::testing::Test {
protected:
    void SetUp() override {
        // The keys were already made by the member initialisers when SetUp runs. A fatal failure
        // here keeps the test body from running without usable keys.
        ASSERT_TRUE(key.ok() && other.ok()) << "minisign could not make the test keys";
        key_text = key.public_key_text();
    }
    // The .minisig text of `bytes` signed with key `k` ("k" or "o").
    std::string sign(const std::string& bytes, const std::string& k = "k", bool legacy = false,
                     const std::string& comment = "ormalux test release") {
        // Any value other than "k" selects the second key. The emptiness check is an EXPECT
        // because ASSERT macros return without a value and so do not compile in a function that
        // returns a string.
        std::string sig = (k == "k" ? key : other).sign(bytes, comment, legacy);
        EXPECT_FALSE(sig.empty());
        return sig;
    }
    // Must stay declared above the keys: members are initialised in declaration order, and both
    // keys are written to paths inside this folder.
    TempDir dir;
    ReleaseKey key{dir / "k"}, other{dir / "o"};
    std::string key_text;
};

TEST_F(Signed, AcceptsBothFormsInEveryKeySpelling) {
    const std::string bytes = "release bytes\n";
    auto legacy = sign(bytes, "k", true), prehashed = sign(bytes);
    EXPECT_NE(legacy.find("\nRW"), std::string::npos);     // "Ed": over the bytes
    EXPECT_NE(prehashed.find("\nRU"), std::string::npos);  // "ED": over their BLAKE2b-512
    // The second line of the .pub text. It is 56 characters long because base64 turns the 42 bytes
    // of a minisign public key (2 for the algorithm, 8 for the key id, 32 for the key) into 14
    // groups of four.
    std::string key_line = key_text.substr(key_text.find('\n') + 1, 56);
    // The base64 of the whole .pub file, as "pubkey" holds it; its length
    // varies with the key id, which minisign writes without leading zeros.
    std::string configured = key.public_key_base64();
    for (const std::string& spelling : {key_text, key_line, configured}) {
        // Shadows the fixture's key pair inside the loop. The three spellings were taken from the
        // pair before this point, so they are not affected.
        auto key = parse_minisign_public_key(spelling);
        ASSERT_TRUE(key.ok()) << key.error();
        for (const std::string& sig : {legacy, prehashed}) {
            auto v = verify_minisign(*key, sig, bytes);
            ASSERT_TRUE(v.ok()) << v.error();
            // Success yields the text of the trusted comment without its "trusted comment: "
            // label. The update later compares that text with the release it was offered.
            EXPECT_EQ(*v, "ormalux test release");
        }
    }
}

TEST_F(Signed, RefusesWhatDoesNotMatch) {
    const std::string bytes = "release bytes\n";
    // This local is the parsed public key and hides the fixture's key pair, but sign() is a member
    // function and still signs with the pair.
    auto key = parse_minisign_public_key(key_text).value();
    std::string good = sign(bytes);
    std::string flipped = bytes;
    // Flips the lowest bit of the fourth byte, which turns "release" into "reldase". The length
    // stays the same, so only the signature can tell the difference.
    flipped[3] ^= 1;
    std::string other_key = sign(bytes, "o");
    std::string comment = good;
    // Swaps seven characters for seven and leaves both signature lines alone. The signature over
    // the bytes therefore still holds, and only the second one, which covers the trusted comment,
    // can fail.
    comment.replace(comment.find("ormalux test release"), 7, "evilapp");
    // The errors are compared as whole strings, so a reworded message in the verifier has to be
    // changed here too. The search text in the last case begins with a newline because "trusted
    // comment" alone would already match inside "untrusted comment" on the first line.
    struct Case {
        std::string signature, bytes, error;
    } cases[] = {
        {good, flipped, "signature: does not match the downloaded bytes"},
        {good, bytes.substr(0, 5), "signature: does not match the downloaded bytes"},
        {other_key, bytes, "signature: made with another key"},
        {comment, bytes, "signature: the trusted comment's signature does not match"},
        {"", bytes, "signature: not a minisign signature with a trusted comment"},
        {"%%%", bytes, "signature: neither minisign text nor its base64"},
        {good.substr(0, good.find("\ntrusted comment") + 1), bytes,
         "signature: not a minisign signature with a trusted comment"},
    };
    for (const auto& c : cases) {
        auto v = verify_minisign(key, c.signature, c.bytes);
        // Fatal, because the next line reads the error, which exists only when the verification
        // failed.
        ASSERT_FALSE(v.ok()) << c.error;
        EXPECT_EQ(v.error(), c.error);
    }
    EXPECT_FALSE(parse_minisign_public_key("RWQ").ok());
}

// Empty texts, and empty lines where base64 belongs, are refused without the
// decoder ever being handed an empty buffer (a sanitizer build reports that).
TEST_F(Signed, EmptyTextsAreRefused) {
    auto key = parse_minisign_public_key(key_text).value();
    const std::string bytes = "release bytes\n";
    std::string good = sign(bytes);
    // The first piece ends with the newline after the untrusted comment and the second begins with
    // the newline before the trusted one. Joined, they leave an empty line where the signature
    // belongs.
    std::string empty_sig_line = good.substr(0, good.find('\n') + 1) + good.substr(good.find("\ntrusted comment"));
    // Searching backwards from size - 2 skips the newline that ends the text and finds the one
    // before the last line. Everything after that is the signature of the trusted comment, and an
    // empty line takes its place.
    std::string empty_global = good.substr(0, good.rfind('\n', good.size() - 2) + 1) + "\n";
    struct Case {
        std::string signature, error;
    } cases[] = {
        {"", "signature: not a minisign signature with a trusted comment"},
        {empty_sig_line, "signature: malformed signature line"},
        {empty_global, "signature: malformed trusted-comment signature"},
    };
    for (const auto& c : cases) {
        auto v = verify_minisign(key, c.signature, bytes);
        ASSERT_FALSE(v.ok()) << c.error;
        EXPECT_EQ(v.error(), c.error);
    }
    // Three ways to have no key: no text at all, a comment line followed by an empty line, and a
    // bare two-character start of a key line.
    for (const std::string& text : {std::string(), std::string("untrusted comment: k\n\n"), std::string("RW")}) {
        auto parsed = parse_minisign_public_key(text);
        EXPECT_FALSE(parsed.ok()) << text;
    }
}

// --- archives -------------------------------------------------------------

std::string make_tar(const TempDir& dir, const std::string& rows) { return testing::make_tar(dir.path(), rows); }

TEST(UpdaterTar, UnpacksFilesFoldersAndInsideLinks) {
    TempDir dir;
    // Each row is a name, a kind and the content: "f" is a file, "d" a folder and "l" a symbolic
    // link whose content is its target. "assets/up" has ".." in its target but is still allowed,
    // because from assets/ it leads to ormalux.sh inside the package.
    std::string tar = make_tar(dir, R"(("ormalux.sh","f","#!/bin/sh\n"),("assets/legal","d",""),)"
                                    R"(("assets/legal/terms.pdf","f","%PDF"),("legal","l","assets/legal"),)"
                                    R"(("assets/up","l","../ormalux.sh"))");
    fs::path dest = dir / "out";
    fs::create_directory(dest);
    auto r = unpack_tar(tar, dest);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(text_of(dest / "assets/legal/terms.pdf"), "%PDF");
    // Reads the file through the link "legal", so the link has to work and not merely exist.
    EXPECT_EQ(text_of(dest / "legal/terms.pdf"), "%PDF");
    // The owner's execute bit has to survive unpacking, or an installed program could not be
    // started.
    EXPECT_TRUE((fs::status(dest / "ormalux.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // The link keeps its relative target word for word. It is checked but not rewritten to an
    // absolute path.
    EXPECT_EQ(fs::read_symlink(dest / "assets/up"), "../ormalux.sh");
}

TEST(UpdaterTar, RefusesWhatCouldReachOutside) {
    // Counting path parts is not enough to judge a link. With s pointing to ".", the target
    // "s/s/s/../../.." looks like three steps down and three up, but the steps down go nowhere and
    // the three ".." climb out. In the "a/b" case the link itself stays inside, since ".." from a/
    // is the package root, and it is the entry written through it that is refused. A repeated name
    // is an error, not an overwrite.
    struct Case {
        std::string rows, error;
    } cases[] = {
        {R"(("../evil","f","x"))", "entry name with \"..\": ../evil"},
        {R"(("a/../../evil","f","x"))", "entry name with \"..\": a/../../evil"},
        {R"(("/etc/evil","f","x"))", "absolute entry name /etc/evil"},
        {R"(("out","l","../../etc"))", "link out points outside the package"},
        {R"(("out","l","/etc"))", "link out points outside the package"},
        {R"(("a/b","l",".."),("a/b/c","f","x"))", "entry a/b/c lies inside a link or a file"},
        // Links that climb out through other links, made before or after them.
        {R"(("s","l","."),("t","l","s/s/s/../../.."))", "link t points outside the package"},
        {R"(("t","l","s/x/../.."),("x","d",""),("s","l","."))", "link t points outside the package"},
        {R"(("d","d",""),("d/up","l",".."),("u","l","d/up/d/up/.."))", "link u points outside the package"},
        {R"(("h","h","etc/passwd"))", "hard link h refused"},
        {R"(("dev","c",""))", "device or FIFO dev refused"},
        {R"(("x","f","1"),("x","f","2"))", "cannot create x: File exists"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The target lies one level below the temporary folder, so "../evil" and "a/../../evil"
        // would both land at dir/evil, which is where the check after the unpacking looks.
        fs::path dest = dir / "out";
        fs::create_directory(dest);
        auto r = unpack_tar(make_tar(dir, c.rows), dest);
        ASSERT_FALSE(r.ok()) << c.rows;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }
    TempDir dir;
    std::string tar = make_tar(dir, R"(("a","f","0123456789"))");
    fs::create_directory(dir / "cut");
    // A tar header takes 512 bytes, so 600 leaves 88 bytes of the data block. All ten bytes of the
    // content are there and only the padding is short, yet the archive still counts as cut off.
    EXPECT_EQ(unpack_tar(tar.substr(0, 600), dir / "cut").error(), "the archive is cut off in a");
}

// --- the whole update over HTTPS ------------------------------------------

class UpdaterOverHttps : public Signed {
protected:
    void SetUp() override {
        Signed::SetUp();
        // The service works in a folder below dir. As a member of the derived class it is
        // destroyed before dir, which belongs to the base class.
        server = std::make_unique<FakeUpdateService>(dir / "service");
        // A skip in SetUp also skips the test body, so no test goes on to use a service that did
        // not start.
        if (!server->ok()) GTEST_SKIP() << "openssl s_server could not be started";
        settings.endpoint = server->url("latest.json");
        settings.public_key = key_text;
        settings.current_version = "1.0.1";
        settings.install_root = dir / "opt";
        settings.ca_file = server->ca_file();
        settings.download_dir = dir / "cache" / "updates";
        // Builds the layout of an installed copy: one folder per version and a link "current"
        // beside them. The link is relative, so its text is exactly "versions/1.0.1", which is
        // what current() returns and the tests compare.
        fs::create_directories(settings.install_root / "versions" / "1.0.1");
        fs::create_directory_symlink("versions/1.0.1", settings.install_root / "current");
        package = make_tar(dir, R"(("ormalux","f","new program"),("assets/legal/terms.pdf","f","%PDF"))");
    }
    // A signature the way a release is signed: its trusted comment names the
    // version and the platform.
    std::string release_sign(const std::string& bytes, const std::string& version, const std::string& k = "k") {
        // Uses the prehashed form, not the legacy one. The comment has to name the offered
        // version, because the update refuses a valid signature whose comment is for another
        // release.
        return sign(bytes, k, false, release_comment(version));
    }
    // Publishes `version` with the package bytes `served` and `signature`.
    void publish(const std::string& version, const std::string& served, const std::string& signature) {
        server->publish(version, served, signature);
    }
    // Runs check, download and install in the order they depend on each other and returns the
    // first error. A check that succeeds without finding a newer version becomes the error "no
    // update", so tests can treat it like any other failure. On success the path is the folder of
    // the new version.
    Result<fs::path> update() {
        auto found = check_for_update(settings);
        if (!found) return err(found.error());
        if (!*found) return err("no update");
        auto file = download_update(settings, **found, nullptr);
        if (!file) return err(file.error());
        return install_update(settings, **found, *file);
    }
    // Reads the text of the link and does not follow it, so a match does not show that the folder
    // exists.
    std::string current() const { return fs::read_symlink(settings.install_root / "current").string(); }
    // Looks for leftovers of 1.0.2 only, so a test that relies on it has to offer exactly that
    // version. It covers the finished folder as well as the ".partial" one.
    void expect_unchanged(const std::string& what) {
        EXPECT_EQ(current(), "versions/1.0.1") << what;
        EXPECT_FALSE(fs::exists(settings.install_root / "versions" / "1.0.2")) << what;
        EXPECT_FALSE(fs::exists(settings.install_root / "versions" / "1.0.2.partial")) << what;
    }

    std::unique_ptr<FakeUpdateService> server;
    UpdateSettings settings;
    std::string package;
};

TEST_F(UpdaterOverHttps, AGoodPackageInstallsBesideTheOldOne) {
    publish("1.0.2", package, release_sign(package, "1.0.2"));
    auto installed = update();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(current(), "versions/1.0.2");
    // Read through "current", which shows that the link leads to a folder holding the new program.
    EXPECT_EQ(text_of(settings.install_root / "current" / "ormalux"), "new program");
    EXPECT_TRUE(fs::is_directory(settings.install_root / "versions" / "1.0.1"));
    EXPECT_FALSE(fs::exists(settings.install_root / "versions" / "1.0.2.partial"));
}

TEST_F(UpdaterOverHttps, AnUpdateKeepsTheRunningVersionAndRemovesOlderOnes) {
    const fs::path versions = settings.install_root / "versions";
    // Both folders have a version for a name, are older than the running 1.0.1 and hold a file
    // "ormalux". The two folders made further down each lack one of these marks and must stay.
    for (const char* old : {"0.9.0", "1.0.0"}) {
        fs::create_directories(versions / old);
        std::ofstream(versions / old / "ormalux") << "old program";
    }
    fs::create_directories(versions / "not-a-version");
    std::ofstream(versions / "not-a-version" / "ormalux") << "someone else's";
    fs::create_directories(versions / "0.8.0");  // no program of ours in it
    publish("1.0.2", package, release_sign(package, "1.0.2"));
    auto installed = update();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(current(), "versions/1.0.2");
    EXPECT_TRUE(fs::is_directory(versions / "1.0.1")) << "the running version is the way back";
    EXPECT_FALSE(fs::exists(versions / "1.0.0"));
    EXPECT_FALSE(fs::exists(versions / "0.9.0"));
    EXPECT_TRUE(fs::exists(versions / "not-a-version" / "ormalux"));
    EXPECT_TRUE(fs::is_directory(versions / "0.8.0"));
}

TEST_F(UpdaterOverHttps, BadReleasesChangeNothing) {
    std::string flipped = package;
    // Offset 700 is past the 512-byte header and 188 bytes into the data block, while the content
    // "new program" has only 11 bytes. The flipped bit sits in the padding, so the unpacked files
    // would be the same and only the signature notices it.
    flipped[700] ^= 1;
    // This archive and the next are signed with the right key below, so their refusal comes from
    // the unpacking checks and not from the signature.
    std::string evil = make_tar(dir, R"(("../escape","f","x"))");
    std::string outside = make_tar(dir, R"(("lib","l","../../../etc"))");
    struct Case {
        std::string name, version, served, signature, error_start;
    } cases[] = {
        {"flipped byte", "1.0.2", flipped, release_sign(package, "1.0.2"),
         "the package is refused: signature: does not match"},
        {"another key", "1.0.2", package, release_sign(package, "1.0.2", "o"),
         "the package is refused: signature: made with another key"},
        {"truncated", "1.0.2", package.substr(0, 1024), release_sign(package, "1.0.2"),
         "the package is refused: signature: does not"},
        {"no signature", "1.0.2", package, "", "the release carries no signature"},
        {"escaping name", "1.0.2", evil, release_sign(evil, "1.0.2"), "the package is refused: entry name with \"..\""},
        {"outside link", "1.0.2", outside, release_sign(outside, "1.0.2"),
         "the package is refused: link lib points outside"},
        // An older release's package, validly signed, offered as a newer one.
        {"signed for another version", "1.0.2", package, release_sign(package, "1.0.0"),
         "the package is refused: its signature is for \"ormalux 1.0.0 linux-x86_64\", not for \"ormalux 1.0.2 "
         "linux-x86_64\""},
        {"signed without the release comment", "1.0.2", package, sign(package),
         "the package is refused: its signature is for \"ormalux test release\""},
    };
    // All cases share one installation. This works because each must leave it as it was, and that
    // is checked at the end of every round.
    for (const auto& c : cases) {
        publish(c.version, c.served, c.signature);
        auto r = update();
        ASSERT_FALSE(r.ok()) << c.name;
        // rfind with position 0 can match only at the start, so comparing its result with 0 is a
        // starts-with test. It is used wherever the tail of a message varies or does not matter.
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << c.name << ": " << r.error();
        expect_unchanged(c.name);
    }
    std::string tampered = release_sign(package, "1.0.2");
    // As in the signature tests, seven characters replace seven. The signature over the package
    // still matches, so the refusal has to come from the one over the comment.
    tampered.replace(tampered.find("ormalux 1.0.2"), 7, "evilapp");
    publish("1.0.2", package, tampered);
    EXPECT_EQ(update().error(), "the package is refused: signature: the trusted comment's signature does not match");
    expect_unchanged("tampered comment");
}

// What the network does wrong: a download cut short of its announced size, a
// refused package, a package over the size cap.
TEST_F(UpdaterOverHttps, BrokenDownloadsChangeNothing) {
    std::string big = make_tar(dir, "(\"ormalux\",\"f\",\"" + std::string(20000, 'x') + "\")");
    // The signature is right for the full package, so none of the failures below can be blamed on
    // it.
    std::string signature = release_sign(big, "1.0.2");
    publish("1.0.2", big, signature);
    // Must follow publish(), which puts the whole package in place. Only the answer for pkg.tar is
    // replaced here, and the manifest goes on offering 1.0.2.
    server->serve_cut("pkg.tar", big, big.size() / 2);
    auto cut = update();
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().rfind("the package could not be downloaded: ", 0), 0u) << cut.error();
    expect_unchanged("cut");

    server->serve_status("pkg.tar", 404);
    EXPECT_EQ(update().error(), "the package could not be downloaded: HTTP 404");
    expect_unchanged("404");

    server->serve("pkg.tar", big, "application/x-tar");
    // A copy, so that the update at the end of the test runs without the small cap. The content
    // alone is 20000 bytes, well over 4096.
    UpdateSettings capped = settings;
    capped.max_package_bytes = 4096;
    // The steps are called one by one instead of through update(), which pins the failure to the
    // download.
    auto found = check_for_update(capped);
    ASSERT_TRUE(found.ok() && found->has_value());
    auto over = download_update(capped, **found, nullptr);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().rfind("the package could not be downloaded: ", 0), 0u) << over.error();
    expect_unchanged("over the cap");

    EXPECT_TRUE(update().ok());  // the same release, served whole, installs
}

TEST_F(UpdaterOverHttps, OnlyNewerVersionsAreOffered) {
    // 1.0.1-rc.1 belongs here because a pre-release ranks below its own release, and 1.0.1 is
    // already running. All of these releases are properly signed, so only the version rules them
    // out.
    for (const char* v : {"1.0.1", "1.0.0", "1.0.1-rc.1", "0.9.0"}) {
        publish(v, package, release_sign(package, v));
        auto found = check_for_update(settings);
        // Finding nothing newer is a success with an empty value, not an error.
        ASSERT_TRUE(found.ok()) << found.error();
        EXPECT_FALSE(found->has_value()) << v;
    }
    // A pre-release of a later version does count as newer: 1.0.2-rc.1 ranks above 1.0.1.
    publish("1.0.2-rc.1", package, release_sign(package, "1.0.2-rc.1"));
    EXPECT_TRUE(check_for_update(settings)->has_value());
}

TEST_F(UpdaterOverHttps, TrustComesOnlyFromTheGivenCaAndHttps) {
    publish("1.0.2", package, release_sign(package, "1.0.2"));
    UpdateSettings untrusted = settings;
    untrusted.ca_file.clear();  // the system's trust store does not know the test CA
    auto r = check_for_update(untrusted);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("the release manifest could not be fetched: ", 0), 0u) << r.error();
    UpdateSettings plain = settings;
    // Nothing has to listen at this address. The expected error is about the scheme and not about
    // a failed connection.
    plain.endpoint = "http://127.0.0.1:1/latest.json";
    EXPECT_EQ(check_for_update(plain).error(), "the release manifest address is not https");
}

// --- the plugin and its settings --------------------------------------------

TEST(UpdaterSettings, TheKeyComesFromThePluginSettingsBesideTheProgram) {
    TempDir dir;
    ReleaseKey key(dir / "k");
    ASSERT_TRUE(key.ok());
    fs::create_directories(dir / "config");
    fs::path file = dir / std::string(kPluginSettingsFile);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::string error_start;
    } cases[] = {
        {"no file", std::nullopt, "no update key is configured (" + file.string() + "): "},
        {"not json", "{", "the plugin settings " + file.string() + " are malformed: "},
        {"no updater entry", "{}", "the plugin settings " + file.string() + " are malformed: "},
        {"no key", R"({"updater":{}})", "the plugin settings " + file.string() + " are malformed: "},
        {"not a key", R"({"updater":{"pubkey":"c2VjcmV0"}})",
         "the update key in " + file.string() + " is not usable: "},
    };
    for (const auto& c : cases) {
        // Clears what the previous case wrote. In the first round there is no file, which remove()
        // does not treat as an error.
        fs::remove(file);
        if (c.content) {
            ASSERT_TRUE(write_file_atomic(file, *c.content).ok());
        }
        auto k = configured_public_key(dir.path());
        ASSERT_FALSE(k.ok()) << c.name;
        EXPECT_EQ(k.error().rfind(c.error_start, 0), 0u) << c.name << ": " << k.error();
        // A program without a usable key answers every operation with why.
        UpdaterPlugin plugin(product_update_settings("https://127.0.0.1:9/latest.json", dir.path(), ""));
        // Both calls must return the same text that configured_public_key gave, not a network
        // error from the made-up address.
        EXPECT_EQ(plugin.check().error(), k.error()) << c.name;
        EXPECT_EQ(plugin.download_and_install(nullptr).error(), k.error()) << c.name;
    }
    std::string b64 = key.public_key_base64();
    ASSERT_TRUE(parse_minisign_public_key(b64).ok());
    ASSERT_TRUE(write_file_atomic(file, R"({"updater":{"pubkey":")" + b64 + R"("}})").ok());
    // The key comes back exactly as it stands in the settings, still in base64. Parsing it is a
    // check along the way and does not change the result.
    EXPECT_EQ(configured_public_key(dir.path()).value(), b64);
}

TEST(UpdaterSettings, ThePackagedSettingsCarryAMinisignKey) {
    auto key = configured_public_key(fs::path(ORMALUX_BINARY_DIR));
    ASSERT_TRUE(key.ok()) << key.error();
    // 152 base64 characters hold 112 to 114 bytes, which fits a whole .pub text with its comment
    // line and not the bare 56-character key line. Another packaged key can have another length,
    // and this number then has to follow it.
    EXPECT_EQ(key->size(), 152u);
}

// The plugin's progress: at most one event per MiB, the last one always, and
// the size null when the server gives none.
class UpdaterPluginOverHttps : public UpdaterOverHttps {
protected:
    // Runs check and download on a fresh plugin and returns each progress event as compact JSON,
    // which makes events comparable as strings. Nothing is installed, so a test can call it again
    // with the same version.
    std::vector<std::string> download(const std::string& served) {
        std::string signature = release_sign(served, "1.0.2");
        publish("1.0.2", served, signature);
        UpdaterPlugin plugin(settings);
        auto found = plugin.check();
        EXPECT_TRUE(found.ok()) << found.error();
        std::vector<std::string> events;
        auto got = plugin.download([&](const json::Value& p) { events.push_back(json::write_compact(p)); });
        EXPECT_TRUE(got.ok()) << got.error();
        return events;
    }
};

TEST_F(UpdaterPluginOverHttps, ProgressIsReportedPerMibAndAtTheEnd) {
    std::string big = make_tar(dir, "(\"ormalux\",\"f\",\"" + std::string(2621440, 'x') + "\")");
    auto events = download(big);
    // The content is 2621440 bytes, or 2.5 MiB. Two full MiB and the closing event give three, and
    // the test allows one more.
    ASSERT_GE(events.size(), 3u);
    ASSERT_LE(events.size(), 4u);
    const std::string total = std::to_string(big.size());
    EXPECT_EQ(events.back(), R"({"downloaded":)" + total + R"(,"total":)" + total + "}");
    for (const auto& e : events) EXPECT_NE(e.find(R"("total":)" + total), std::string::npos) << e;

    auto small = download(package);
    // The small package never reaches a full MiB, so the closing event is the only one, with
    // downloaded equal to total.
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0], R"({"downloaded":)" + std::to_string(package.size()) + R"(,"total":)" +
                            std::to_string(package.size()) + "}");
}

TEST_F(UpdaterPluginOverHttps, AnswersAndTheInstallThroughThePlugin) {
    publish("1.0.2", package, release_sign(package, "1.0.2"));
    UpdaterPlugin plugin(settings);
    // Each step needs the one before it: install needs a download and download needs a check.
    // Calling them too early gives an error that names what is missing.
    EXPECT_EQ(plugin.install().error(), "no verified download to install");
    EXPECT_EQ(plugin.download(nullptr).error(), "no update to download: check first");
    auto found = plugin.check();
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(json::write_compact(*found),
              R"({"currentVersion":"1.0.1","date":"2026-12-01T00:00:00Z","notes":"n","version":"1.0.2"})");
    auto done = plugin.download_and_install(nullptr);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(done->is_null());
    EXPECT_EQ(current(), "versions/1.0.2");

    UpdateSettings not_installed = settings;
    // An empty install root stands for a copy that was never installed. It can still check for
    // updates, and only the installation is refused.
    not_installed.install_root.clear();
    UpdaterPlugin elsewhere(not_installed);
    publish("1.0.3", package, release_sign(package, "1.0.3"));
    ASSERT_TRUE(elsewhere.check().ok());
    EXPECT_EQ(elsewhere.download_and_install(nullptr).error(),
              "this copy of the program was not installed; it cannot update itself");
}

// Names in `dir`, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(UpdaterPluginOverHttps, ADownloadLivesInTheCacheFolderUntilInstalledOrTheEnd) {
    publish("1.0.2", package, release_sign(package, "1.0.2"));
    {
        // The block ends the plugin's life before the folder is looked at again, since its
        // destructor is what removes a download that was not installed.
        UpdaterPlugin plugin(settings);
        ASSERT_TRUE(plugin.check().ok());
        ASSERT_TRUE(plugin.download(nullptr).ok());
        auto folders = names_in(settings.download_dir);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(folders[0].rfind(kDownloadPrefix, 0), 0u) << folders[0];
        EXPECT_EQ(names_in(settings.download_dir / folders[0]), std::vector<std::string>{"package.tar"});
        // The folder must be open to its owner alone, with read, write and search permission and
        // nothing for group or others.
        EXPECT_EQ(fs::status(settings.download_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    // Not installed: gone with the plugin, at the program's end.
    EXPECT_EQ(names_in(settings.download_dir), std::vector<std::string>{});

    // What a crash left is removed at the next start; other entries stay.
    fs::create_directories(settings.download_dir / (std::string(kDownloadPrefix) + "abc123"));
    ASSERT_TRUE(
        write_file_atomic(settings.download_dir / (std::string(kDownloadPrefix) + "abc123") / "package.tar", package));
    ASSERT_TRUE(write_file_atomic(settings.download_dir / "other", "x"));
    // Constructing the plugin is enough to clear the leftovers: the next line looks before any
    // check or download has run.
    UpdaterPlugin plugin(settings);
    EXPECT_EQ(names_in(settings.download_dir), std::vector<std::string>{"other"});
    // Installed: the download goes at once.
    ASSERT_TRUE(plugin.check().ok());
    ASSERT_TRUE(plugin.download_and_install(nullptr).ok());
    EXPECT_EQ(names_in(settings.download_dir), std::vector<std::string>{"other"});
}

TEST_F(UpdaterOverHttps, TheInstalledCopysUpdaterSettingsAreCarriedIntoTheNewVersion) {
    const fs::path running = settings.install_root / "versions" / "1.0.1";
    // Tells the update where the installed copy keeps its settings, here the folder of the running
    // version.
    settings.settings_dir = running;
    // The "other" entry appears in none of the expected results, which shows that only "updater"
    // is carried over and not the whole file. Where the update writes the settings itself the
    // result ends in a newline, and a file left as packaged gains none.
    const std::string mine = R"({"updater":{"pubkey":"RWmine"},"other":1})";
    struct Case {
        const char* name;
        std::optional<std::string> installed, packaged;  // none: no settings file
        std::optional<std::string> result;
    } cases[] = {
        {"both have settings", mine, R"({"shell":{"x":2},"updater":{"pubkey":"RWtheirs"}})",
         R"({"shell":{"x":2},"updater":{"pubkey":"RWmine"}})"
         "\n"},
        {"the package has none", mine, std::nullopt,
         R"({"updater":{"pubkey":"RWmine"}})"
         "\n"},
        // Left exactly as the package brings it.
        {"the installed copy has none", std::nullopt, R"({"updater":{"pubkey":"RWtheirs"}})",
         R"({"updater":{"pubkey":"RWtheirs"}})"},
        {"neither has any", std::nullopt, std::nullopt, std::nullopt},
    };
    // Every round gets its own version, 1.0.2 to 1.0.5, and so a new folder. All of them count as
    // updates because current_version stays 1.0.1 throughout.
    int patch = 2;
    for (const auto& c : cases) {
        // Takes away the settings of the previous round, so that a case without installed settings
        // really has none.
        fs::remove_all(running / "config");
        if (c.installed) {
            fs::create_directories(running / "config");
            ASSERT_TRUE(write_file_atomic(running / std::string(kPluginSettingsFile), *c.installed));
        }
        std::string rows = R"(("ormalux","f","new program"))";
        // The content is set in single quotes because the JSON inside it is full of double quotes.
        if (c.packaged) rows += R"(,("config/plugins.json","f",')" + *c.packaged + "')";
        std::string served = make_tar(dir, rows);
        const std::string version = "1.0." + std::to_string(patch++);
        publish(version, served, release_sign(served, version));
        auto installed = update();
        ASSERT_TRUE(installed.ok()) << c.name << ": " << installed.error();
        auto kept = read_file(*installed / std::string(kPluginSettingsFile));
        // With no settings on either side, the update must not create a file of its own.
        if (!c.result) {
            EXPECT_FALSE(kept.ok()) << c.name;
            continue;
        }
        ASSERT_TRUE(kept.ok()) << c.name;
        EXPECT_EQ(*kept, *c.result) << c.name;
    }
}

TEST(UpdaterTar, AnArchiveFileUnpacksAsTheSameBytesInMemoryDo) {
    TempDir dir;
    const std::string big(3u << 20, 'b');  // more than one copy buffer
    std::string tar =
        make_tar(dir, "(\"a/big\",\"f\",\"" + big + "\"),(\"a/small\",\"f\",\"s\"),(\"l\",\"l\",\"a/small\")");
    ASSERT_TRUE(write_file_atomic(dir / "pkg.tar", tar));
    fs::create_directory(dir / "out");
    auto r = unpack_tar_file(dir / "pkg.tar", dir / "out");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(text_of(dir / "out/a/big"), big);
    EXPECT_EQ(text_of(dir / "out/l"), "s");
    // Cut off inside a file's bytes, and inside its padding.
    for (size_t keep : {size_t{512 + 1000}, 512 + big.size() + 512 + 100}) {
        ASSERT_TRUE(write_file_atomic(dir / "cut.tar", tar.substr(0, keep)));
        // The first round can leave a partly unpacked file behind, and names that already exist
        // are refused, so each round starts with an empty folder.
        fs::remove_all(dir / "cut");
        fs::create_directory(dir / "cut");
        auto cut = unpack_tar_file(dir / "cut.tar", dir / "cut");
        ASSERT_FALSE(cut.ok()) << keep;
        EXPECT_EQ(cut.error().rfind("the archive is cut off", 0), 0u) << cut.error();
    }
    EXPECT_EQ(unpack_tar_file(dir / "missing.tar", dir / "out").error().rfind("cannot read the package: ", 0), 0u);
}

}  // namespace
}  // namespace ormalux::services::updater
