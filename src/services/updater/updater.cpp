/*
 * Finds, downloads and installs a newer release; the steps share no state in memory, only the
 * settings and update record their caller passes in and the folders on disk. A manifest entry
 * becomes an AvailableUpdate, the download turns that into a verified file in a private folder,
 * and the install reads that file again, unpacks it beside the running version and switches the
 * `current` link. Address, version order and signature are checked again in the later steps,
 * because each can be called on its own with a record from anywhere.
 */
#include "services/updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "records/json/parse.h"
#include "records/json/record.h"
#include "records/json/writer.h"
#include "services/updater/minisign.h"
#include "services/updater/semver.h"
#include "services/updater/tar_unpack.h"
#include "util/files.h"
#include "util/hash.h"
#include "util/http.h"
#include "util/random.h"
#include "util/sys.h"

namespace ormalux::services::updater {
namespace fs = std::filesystem;
namespace {

bool is_https(std::string_view url) { return url.rfind("https://", 0) == 0; }

// A version text that is also a safe folder name.
Result<SemVer> version_of(std::string_view text) {
    auto v = parse_semver(text);
    if (!v) return err("the release names no valid version: " + std::string(text));
    return *v;
}

// The signature's verifier, before any byte of the package is fetched.
Result<MinisignVerifier> start_verifier(const UpdateSettings& s, const AvailableUpdate& u) {
    ORMA_ASSIGN_OR_RETURN(auto key, parse_minisign_public_key(s.public_key));
    if (u.package.signature.empty()) return err("the release carries no signature");
    auto verifier = MinisignVerifier::start(key, u.package.signature);
    ORMA_TRY_WITH(verifier, "the package is refused: ");
    return verifier;
}

// The bytes fed so far were signed for this release's version.
Status<> finish_verifier(MinisignVerifier& verifier, const AvailableUpdate& u) {
    auto verified = verifier.finish();
    ORMA_TRY_WITH(verified, "the package is refused: ");
    // The comment must match byte for byte. A package signed as "ormalux 1.3.0 linux-x86_64" but
    // offered as 1.4.0 has a good signature and still stops here.
    if (*verified != release_comment(u.version))
        return err("the package is refused: its signature is for \"" + *verified + "\", not for \"" +
                   release_comment(u.version) + "\"");
    return ok_status();
}

// Verifies the stored package again, reading it piece by piece.
Status<> verify_file(const UpdateSettings& s, const AvailableUpdate& u, const fs::path& file) {
    ORMA_ASSIGN_OR_RETURN(auto verifier, start_verifier(s, u));
    auto fd = sys::open_regular(file, O_RDONLY);
    ORMA_TRY_WITH(fd, "cannot read the downloaded package: ");
    // One buffer of 1 MiB serves every read, so memory use does not grow with the package.
    std::vector<char> buf(1u << 20);
    for (;;) {
        ssize_t n = sys::retry([&] { return ::read(fd->get(), buf.data(), buf.size()); });
        if (n < 0) return err("cannot read the downloaded package: " + sys::errno_text(errno));
        if (n == 0) break;
        verifier.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    return finish_verifier(verifier, u);
}

// The installed copy's updater settings (its key above all) replace those
// of the new version's package, so that a key set by hand survives the
// update; the package's other plugin settings stay as they come.
Status<> carry_updater_settings(const fs::path& from_dir, const fs::path& to_dir) {
    if (from_dir.empty()) return ok_status();
    const fs::path from = from_dir / kPluginSettingsFile, to = to_dir / kPluginSettingsFile;
    auto installed = read_file(from);
    if (!installed) return ok_status();  // nothing to carry
    auto mine = json::parse(*installed);
    // Settings that are unreadable, not an object or without "updater" are no error: the package's
    // own file then stays untouched. The pointer looks into `mine`, which must outlive the copy
    // into `merged`.
    const json::Value* updater = mine && mine->is_object() ? mine->find("updater") : nullptr;
    if (!updater) return ok_status();
    json::Object merged;
    // When the package has no usable settings file, `merged` stays empty and the file written
    // holds the "updater" entry alone.
    if (auto packaged = read_file(to)) {
        auto theirs = json::parse(*packaged);
        if (theirs && theirs->is_object()) merged = theirs->as_object();
    }
    // The whole entry is replaced, not merged key by key. Installed
    // {"updater":{"pubkey":"A"},"x":1} and packaged {"updater":{"pubkey":"B"},"y":2} give
    // {"updater":{"pubkey":"A"},"y":2}.
    merged["updater"] = *updater;
    std::error_code ec;
    create_private_directories(to.parent_path(), ec);
    if (ec) return err("cannot keep the update settings: " + ec.message());
    ORMA_TRY_WITH(write_file_atomic(to, json::write_compact(json::Value(std::move(merged))) + "\n"),
                  "cannot keep the update settings: ");
    return ok_status();
}

}  // namespace

// Whoever signs a release must write exactly this text, for example "ormalux 1.4.0 linux-x86_64";
// a change in wording or spacing here makes packages signed with the former text fail in
// finish_verifier.
std::string release_comment(std::string_view version) {
    return "ormalux " + std::string(version) + " " + std::string(kPlatformKey);
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdateSettings& s) {
    if (!is_https(s.endpoint)) return err("the release manifest address is not https");
    http::Request req;
    req.url = s.endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.connect_timeout = std::chrono::seconds(10);
    req.total_timeout = std::chrono::seconds(30);
    req.max_body_bytes = 1024 * 1024;
    req.ca_file = s.ca_file;
    auto got = http::fetch(req);
    ORMA_TRY_WITH(got, "the release manifest could not be fetched: ");
    if (got->head.status != 200)
        return err("the release manifest could not be fetched: HTTP " + std::to_string(got->head.status));
    auto manifest = json::from_text<records::ReleaseManifest>(got->body);
    ORMA_TRY_WITH(manifest, "the release manifest is malformed: ");
    ORMA_ASSIGN_OR_RETURN(auto offered, version_of(manifest->version));
    auto current = parse_semver(s.current_version);
    if (!current) return err("the running version is not a valid version");
    // An equal or older offer is a normal "no update", not an error: with 1.4.0 running, an offer
    // of 1.4.0 compares as 0 and ends here. The same goes for a manifest without this platform,
    // below.
    if (compare(offered, *current) <= 0) return std::optional<AvailableUpdate>();
    auto it = manifest->platforms.find(std::string(kPlatformKey));
    if (it == manifest->platforms.end()) return std::optional<AvailableUpdate>();
    if (!is_https(it->second.url)) return err("the package address is not https");
    return std::optional<AvailableUpdate>(
        AvailableUpdate{manifest->version, manifest->notes, manifest->pub_date, it->second});
}

Result<fs::path> download_update(const UpdateSettings& s, const AvailableUpdate& u,
                                 const std::function<void(uint64_t, uint64_t)>& progress, std::stop_token cancel) {
    if (!is_https(u.package.url)) return err("the package address is not https");
    if (u.package.signature.empty()) return err("the release carries no signature");
    // The key and signature are parsed before a folder is made or a request sent, so a malformed
    // one costs neither disk nor network.
    ORMA_ASSIGN_OR_RETURN(auto verifier, start_verifier(s, u));
    if (s.download_dir.empty()) return err("no folder is set for the download");
    std::error_code made;
    create_private_directories(s.download_dir, made);
    if (made) return err("cannot create the download folder: " + made.message());
    std::string tmpl = (s.download_dir / (std::string(kDownloadPrefix) + "XXXXXX")).string();
    // mkdtemp writes the random part over the X's in `tmpl` itself, so `dir` may be taken from it
    // only after this call.
    if (!::mkdtemp(tmpl.data())) return err("cannot create a private download folder: " + sys::errno_text(errno));
    fs::path dir = tmpl;
    fs::path file = dir / "package.tar";
    // From here on the folder exists, so each failure goes through this helper, which removes it
    // with its contents; a plain err() would leave it behind.
    auto fail = [&](std::string why) -> Result<fs::path> {
        std::error_code ec;
        fs::remove_all(dir, ec);
        return err(std::move(why));
    };
    auto fd = sys::open(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) return fail("cannot create the download file: " + fd.error().text);

    http::Request req;
    req.url = u.package.url;
    req.connect_timeout = std::chrono::seconds(10);
    // The manifest request has a total limit of 30 seconds; this one sets an idle limit instead,
    // as a large package can take far longer on a slow line.
    req.idle_timeout = std::chrono::seconds(30);
    req.max_body_bytes = s.max_package_bytes;
    req.ca_file = s.ca_file;
    req.cancel = cancel;
    uint64_t total = 0, received = 0;
    std::string write_error;
    auto sent = http::send(req, {.on_head =
                                     [&](const http::ResponseHead& head) {
                                         // Without this header `total` stays 0, which means
                                         // unknown: progress reports 0 and the completeness check
                                         // after the transfer is skipped.
                                         if (auto len = head.header("Content-Length"))
                                             total = std::strtoull(len->c_str(), nullptr, 10);
                                         return head.status == 200;
                                     },
                                 .on_body =
                                     [&](std::string_view piece) {
                                         // The callback can only answer true or false, so the
                                         // reason for a failed write is kept in `write_error` for
                                         // the code after the transfer.
                                         if (auto w = sys::write_all(fd->get(), piece); !w) {
                                             write_error = w.error();
                                             return false;
                                         }
                                         // Checked as the bytes arrive: the
                                         // package is never held in memory.
                                         verifier.update(piece);
                                         received += piece.size();
                                         if (progress) progress(received, total);
                                         return true;
                                     }});
    // The sync result is only noted here, so that a transfer or HTTP error is reported ahead of
    // it.
    bool synced = ::fsync(fd->get()) == 0;
    fd->reset();
    if (!sent) return fail("the package could not be downloaded: " + sent.error().message);
    if (sent->head.status != 200)
        return fail("the package could not be downloaded: HTTP " + std::to_string(sent->head.status));
    if (!write_error.empty() || !synced) return fail("the package could not be stored: " + write_error);
    // With a stated length of 1000 bytes and 900 received, this gives a clearer message than the
    // signature check would.
    if (total && received != total) return fail("the package download is incomplete");
    // The path is returned only past this point; bytes already on disk count for nothing until the
    // signature and its comment have passed.
    if (auto ok = finish_verifier(verifier, u); !ok) return fail(ok.error());
    return file;
}

void remove_download_leftovers(const fs::path& download_dir) {
    std::error_code ec;
    // A folder that is missing or cannot be read sets `ec`, and the loop does not run. Entries are
    // chosen by name prefix alone, so call this only while no download in the folder is still
    // wanted.
    for (fs::directory_iterator it(download_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(kDownloadPrefix, 0) != 0) continue;
        std::error_code rec;
        fs::remove_all(it->path(), rec);
    }
}

namespace {

// After a switch, the versions older than the one that was running go: the
// running one stays for a way back, the new one is `current`. A folder that
// is not a version of ours, and one being unpacked, stay; a version that
// cannot be removed costs the update nothing.
void prune_old_versions(const fs::path& versions, const std::string& running, const std::string& installed) {
    auto kept = parse_semver(running);
    // Without a valid running version there is nothing to compare with, so nothing is deleted.
    if (!kept) return;
    std::error_code ec;
    for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto version = parse_semver(name);
        // With 1.4.0 running and 1.5.0 just installed, 1.3.0 goes on to the checks below, while
        // 1.4.0, 1.5.0 and a 1.6.0 stay.
        if (name == installed || !version || compare(*version, *kept) >= 0) continue;
        std::error_code kind;
        // The link test is needed because is_directory follows links. A folder counts as ours only
        // if it holds a regular file named "ormalux".
        if (it->is_symlink(kind) || !it->is_directory(kind) || !fs::is_regular_file(it->path() / "ormalux", kind))
            continue;
        std::error_code rec;
        fs::remove_all(it->path(), rec);
    }
}

}  // namespace

Result<fs::path> install_update(const UpdateSettings& s, const AvailableUpdate& u, const fs::path& package_file) {
    ORMA_ASSIGN_OR_RETURN(auto offered, version_of(u.version));
    auto current = parse_semver(s.current_version);
    if (!current || compare(offered, *current) <= 0) return err("only a newer version is installed");
    // Time may have passed since the download, so the stored bytes are verified afresh, before
    // anything under the install root is changed.
    ORMA_TRY(verify_file(s, u, package_file));

    fs::path versions = s.install_root / "versions";
    fs::path final_dir = versions / u.version;
    fs::path partial = versions / (u.version + ".partial");
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link under this name counts as
    // taken.
    if (fs::exists(fs::symlink_status(final_dir, ec))) return err("version " + u.version + " is already installed");
    fs::create_directories(versions, ec);
    if (ec) return err("cannot create " + versions.string() + ": " + ec.message());
    fs::remove_all(partial, ec);  // left by an earlier attempt
    // create_directory returns false without an error when the folder already exists; both cases
    // are refused, because unpack_tar_file needs an empty folder.
    if (!fs::create_directory(partial, ec) || ec) return err("cannot create " + partial.string() + ": " + ec.message());
    if (auto unpacked = unpack_tar_file(package_file, partial); !unpacked) {
        fs::remove_all(partial, ec);
        return err("the package is refused: " + unpacked.error());
    }
    // This comes before the rename, so that the version folder appears under its final name with
    // its settings already in place.
    if (auto kept = carry_updater_settings(s.settings_dir, partial); !kept) {
        fs::remove_all(partial, ec);
        return err(kept.error());
    }
    if (::rename(partial.c_str(), final_dir.c_str()) != 0) {
        // remove_all can overwrite errno, so it is saved first.
        int e = errno;
        fs::remove_all(partial, ec);
        return err("cannot place the new version: " + sys::errno_text(e));
    }
    // The new link is made beside `current`, then renamed over it in one step.
    auto nonce = random_bytes(4);
    ORMA_TRY_WITH(nonce, "cannot switch to the new version: ");
    fs::path link = s.install_root / ("current.new-" + hex_lower(*nonce));
    // The target is relative to the folder holding the link, so `current` still resolves when the
    // whole install root is moved.
    if (::symlink(("versions/" + u.version).c_str(), link.c_str()) != 0)
        return err("cannot switch to the new version: " + sys::errno_text(errno));
    // rename replaces the old `current` link itself, not the folder it points to, so a reader
    // finds either the old version or the new one.
    if (::rename(link.c_str(), (s.install_root / "current").c_str()) != 0) {
        int e = errno;
        ::unlink(link.c_str());
        return err("cannot switch to the new version: " + sys::errno_text(e));
    }
    // Syncing the folder makes the renamed link last through a power loss. The switch has already
    // happened, so a failure here is not reported.
    if (auto dfd = sys::open(s.install_root, O_RDONLY | O_DIRECTORY)) ::fsync(dfd->get());
    // Old versions go only once `current` points at the new one.
    prune_old_versions(versions, s.current_version, u.version);
    return final_dir;
}

// Works on the path's text alone: "/opt/app/versions/1.4.0" gives "/opt/app". A path through the
// `current` link, or one with a trailing slash, gives nullopt, so pass the resolved folder.
std::optional<fs::path> install_root_of(const fs::path& executable_dir) {
    fs::path versions = executable_dir.parent_path();
    if (versions.filename() != "versions") return std::nullopt;
    return versions.parent_path();
}

}  // namespace ormalux::services::updater
