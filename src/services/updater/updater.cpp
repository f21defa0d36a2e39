#include "services/updater/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "records/json/record.h"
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

Result<std::string> verified_bytes(const UpdateSettings& s, const AvailableUpdate& u, const fs::path& file) {
    ORMA_ASSIGN_OR_RETURN(auto key, parse_minisign_public_key(s.public_key));
    auto bytes = read_file(file);
    if (!bytes) return err("cannot read the downloaded package: " + bytes.error());
    if (u.package.signature.empty()) return err("the release carries no signature");
    auto verified = verify_minisign(key, u.package.signature, *bytes);
    if (!verified) return err("the package is refused: " + verified.error());
    if (*verified != release_comment(u.version))
        return err("the package is refused: its signature is for \"" + *verified + "\", not for \"" +
                   release_comment(u.version) + "\"");
    return std::move(*bytes);
}

}  // namespace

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
    if (!got) return err("the release manifest could not be fetched: " + got.error().message);
    if (got->head.status != 200)
        return err("the release manifest could not be fetched: HTTP " + std::to_string(got->head.status));
    auto manifest = json::from_text<records::ReleaseManifest>(got->body);
    if (!manifest) return err("the release manifest is malformed: " + manifest.error());
    ORMA_ASSIGN_OR_RETURN(auto offered, version_of(manifest->version));
    auto current = parse_semver(s.current_version);
    if (!current) return err("the running version is not a valid version");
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
    std::string tmpl = (fs::temp_directory_path() / "ormalux-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return err("cannot create a private download folder: " + sys::errno_text(errno));
    fs::path dir = tmpl;
    fs::path file = dir / "package.tar";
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
    req.idle_timeout = std::chrono::seconds(30);
    req.max_body_bytes = s.max_package_bytes;
    req.ca_file = s.ca_file;
    req.cancel = cancel;
    uint64_t total = 0, received = 0;
    std::string write_error;
    auto sent = http::send(req, {.on_head =
                                     [&](const http::ResponseHead& head) {
                                         if (auto len = head.header("Content-Length"))
                                             total = std::strtoull(len->c_str(), nullptr, 10);
                                         return head.status == 200;
                                     },
                                 .on_body =
                                     [&](std::string_view piece) {
                                         if (auto w = sys::write_all(fd->get(), piece); !w) {
                                             write_error = w.error();
                                             return false;
                                         }
                                         received += piece.size();
                                         if (progress) progress(received, total);
                                         return true;
                                     }});
    bool synced = ::fsync(fd->get()) == 0;
    fd->reset();
    if (!sent) return fail("the package could not be downloaded: " + sent.error().message);
    if (sent->head.status != 200)
        return fail("the package could not be downloaded: HTTP " + std::to_string(sent->head.status));
    if (!write_error.empty() || !synced) return fail("the package could not be stored: " + write_error);
    if (total && received != total) return fail("the package download is incomplete");
    if (auto ok = verified_bytes(s, u, file); !ok) return fail(ok.error());
    return file;
}

Result<fs::path> install_update(const UpdateSettings& s, const AvailableUpdate& u, const fs::path& package_file) {
    ORMA_ASSIGN_OR_RETURN(auto offered, version_of(u.version));
    auto current = parse_semver(s.current_version);
    if (!current || compare(offered, *current) <= 0) return err("only a newer version is installed");
    ORMA_ASSIGN_OR_RETURN(auto bytes, verified_bytes(s, u, package_file));

    fs::path versions = s.install_root / "versions";
    fs::path final_dir = versions / u.version;
    fs::path partial = versions / (u.version + ".partial");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(final_dir, ec))) return err("version " + u.version + " is already installed");
    fs::create_directories(versions, ec);
    if (ec) return err("cannot create " + versions.string() + ": " + ec.message());
    fs::remove_all(partial, ec);  // left by an earlier attempt
    if (!fs::create_directory(partial, ec) || ec) return err("cannot create " + partial.string() + ": " + ec.message());
    if (auto unpacked = unpack_tar(bytes, partial); !unpacked) {
        fs::remove_all(partial, ec);
        return err("the package is refused: " + unpacked.error());
    }
    if (::rename(partial.c_str(), final_dir.c_str()) != 0) {
        int e = errno;
        fs::remove_all(partial, ec);
        return err("cannot place the new version: " + sys::errno_text(e));
    }
    // The new link is made beside `current`, then renamed over it in one step.
    auto nonce = random_bytes(4);
    if (!nonce) return err("cannot switch to the new version: " + nonce.error());
    fs::path link = s.install_root / ("current.new-" + hex_lower(*nonce));
    if (::symlink(("versions/" + u.version).c_str(), link.c_str()) != 0)
        return err("cannot switch to the new version: " + sys::errno_text(errno));
    if (::rename(link.c_str(), (s.install_root / "current").c_str()) != 0) {
        int e = errno;
        ::unlink(link.c_str());
        return err("cannot switch to the new version: " + sys::errno_text(e));
    }
    if (auto dfd = sys::open(s.install_root, O_RDONLY | O_DIRECTORY)) ::fsync(dfd->get());
    return final_dir;
}

std::optional<fs::path> install_root_of(const fs::path& executable_dir) {
    fs::path versions = executable_dir.parent_path();
    if (versions.filename() != "versions") return std::nullopt;
    return versions.parent_path();
}

}  // namespace ormalux::services::updater
