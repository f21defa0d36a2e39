#include "services/updater/tar_unpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/sys.h"

namespace ormalux::services::updater {
namespace fs = std::filesystem;
namespace {

constexpr size_t kBlock = 512;

std::string field(std::string_view header, size_t at, size_t len) {
    std::string_view f = header.substr(at, len);
    size_t nul = f.find('\0');
    return std::string(f.substr(0, nul));
}

Result<uint64_t> octal(std::string_view header, size_t at, size_t len) {
    uint64_t v = 0;
    bool any = false;
    for (char c : header.substr(at, len)) {
        if (c == '\0' || c == ' ') {
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return err("malformed number in an entry header");
        if (v > (UINT64_MAX >> 3)) return err("number too large in an entry header");
        v = v * 8 + static_cast<uint64_t>(c - '0');
        any = true;
    }
    return v;
}

bool checksum_ok(std::string_view header, uint64_t stored) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == stored;
}

// The entry's path components after dropping "." parts; an error for an
// absolute or empty name or one with "..".
Result<std::vector<std::string>> components(const std::string& name) {
    if (name.empty()) return err("an entry without a name");
    if (name[0] == '/') return err("absolute entry name " + name);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return err("entry name with \"..\": " + name);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// True when `target`, read from the folder `parent` (components below the
// root), stays inside the root.
bool link_stays_inside(std::vector<std::string> parent, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (parent.empty()) return false;
            parent.pop_back();
        } else if (!part.empty() && part != ".") {
            parent.push_back(part);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

// Where `target`, read from the folder `at` (components below the root),
// leads once the links inside the root that it passes through are followed
// as the system would; nullopt when any step leaves the root. A missing
// component is taken as a name. Links within links, to a depth of 40 (the
// system's own bound), are followed.
std::optional<std::vector<std::string>> resolve_inside(const fs::path& root, std::vector<std::string> at,
                                                       std::string_view target, int depth = 0) {
    if (depth > 40 || target.empty() || target[0] == '/') return std::nullopt;
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        std::string part(
            target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        start = slash == std::string_view::npos ? target.size() + 1 : slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return std::nullopt;
            at.pop_back();
            continue;
        }
        fs::path here = root;
        for (const auto& p : at) here /= p;
        here /= part;
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            at.push_back(std::move(part));
            continue;
        }
        std::error_code ec;
        fs::path text = fs::read_symlink(here, ec);
        if (ec) return std::nullopt;
        auto next = resolve_inside(root, std::move(at), text.string(), depth + 1);
        if (!next) return std::nullopt;
        at = std::move(*next);
    }
    return at;
}

// Every existing parent of the entry must be a real folder, so that nothing
// is ever written through a link; missing ones are created.
Status<> make_parents(const fs::path& dest, const std::vector<std::string>& parts, const std::string& name) {
    fs::path at = dest;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return err("entry " + name + " lies inside a link or a file");
        } else if (::mkdir(at.c_str(), 0755) != 0) {
            return err("cannot create " + at.string() + ": " + sys::errno_text(errno));
        }
    }
    return ok_status();
}

// The archive's bytes in order, from memory or from a file.
class Source {
public:
    virtual ~Source() = default;
    // Up to `n` bytes (fewer only at the end); an error text for a failed read.
    virtual Result<size_t> read(char* out, size_t n) = 0;
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    Result<size_t> read(char* out, size_t n) override {
        size_t got = std::min(n, bytes_.size());
        std::memcpy(out, bytes_.data(), got);
        bytes_.remove_prefix(got);
        return got;
    }

private:
    std::string_view bytes_;
};

class FileSource : public Source {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    Result<size_t> read(char* out, size_t n) override {
        size_t got = 0;
        while (got < n) {
            ssize_t r = sys::retry([&] { return ::read(fd_, out + got, n - got); });
            if (r < 0) return err("cannot read the package: " + sys::errno_text(errno));
            if (r == 0) break;
            got += static_cast<size_t>(r);
        }
        return got;
    }

private:
    int fd_;
};

// Pieces of an entry's data are copied through a buffer of this size.
constexpr size_t kCopyBytes = 1u << 20;

// One entry's header fields.
struct Entry {
    std::string name;
    uint64_t size = 0, mode = 0;
    uint64_t padded = 0;  // the data's length in whole blocks
    char type = '0';
    std::string link;  // a symbolic link's text
};

Result<Entry> read_entry_header(std::string_view header) {
    auto sum = octal(header, 148, 8);
    if (!sum || !checksum_ok(header, *sum)) return err("an entry header is damaged");
    if (header.substr(257, 5) != "ustar") return err("not a ustar archive");
    Entry e;
    e.name = field(header, 0, 100);
    std::string prefix = field(header, 345, 155);
    if (!prefix.empty()) e.name = prefix + "/" + e.name;
    auto size = octal(header, 124, 12);
    auto mode = octal(header, 100, 8);
    if (!size || !mode) return err("an entry header is damaged");
    e.size = *size;
    e.mode = *mode;
    e.type = header[156];
    e.padded = (e.size + kBlock - 1) / kBlock * kBlock;
    if (e.padded < e.size) return err("the archive is cut off in " + e.name);
    e.link = field(header, 157, 100);
    return e;
}

// Unpacks the archive's entries in order below `dest`, one member function a
// step of an entry.
class Unpacker {
public:
    Unpacker(Source& source, const fs::path& dest) : source_(source), dest_(dest), buf_(kCopyBytes) {}

    Status<> run() {
        std::string header(kBlock, '\0');
        for (;;) {
            ORMA_ASSIGN_OR_RETURN(size_t got, source_.read(header.data(), kBlock));
            if (got < kBlock) return err("the archive is cut off");
            if (header.find_first_not_of('\0') == std::string::npos) return check_links();  // end of archive
            ORMA_ASSIGN_OR_RETURN(Entry entry, read_entry_header(header));
            ORMA_TRY(unpack_entry(entry));
        }
    }

private:
    using Sink = std::function<Status<>(std::string_view)>;

    // Passes `n` bytes of the entry's data to `sink` (null: dropped); false
    // when the archive ends before them.
    Result<bool> pass(uint64_t n, const Sink& sink) {
        while (n > 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(n, buf_.size()));
            ORMA_ASSIGN_OR_RETURN(size_t got, source_.read(buf_.data(), want));
            if (sink) ORMA_TRY(sink(std::string_view(buf_.data(), got)));
            if (got < want) return false;
            n -= got;
        }
        return true;
    }
    Status<> pass_whole(uint64_t n, const Entry& e, const Sink& sink = nullptr) {
        ORMA_ASSIGN_OR_RETURN(bool whole, pass(n, sink));
        if (!whole) return err("the archive is cut off in " + e.name);
        return ok_status();
    }

    // A link can climb out through links made before or after it, which its
    // own text does not show: each is checked again once every entry is in place.
    Status<> check_links() {
        for (const auto& [name, parts] : links_) {
            std::error_code ec;
            fs::path at = dest_;
            for (const auto& p : parts) at /= p;
            fs::path text = fs::read_symlink(at, ec);
            if (ec || !resolve_inside(dest_, {parts.begin(), parts.end() - 1}, text.string()))
                return err("link " + name + " points outside the package");
        }
        return ok_status();
    }

    Status<> unpack_entry(const Entry& e) {
        ORMA_ASSIGN_OR_RETURN(auto parts, components(e.name));
        if (parts.empty()) {
            if (e.type != '5') return err("an entry without a name");
            return pass_whole(e.padded, e);  // "./"
        }
        if (auto made = make_parents(dest_, parts, e.name); !made) return made;
        fs::path target = dest_;
        for (const auto& p : parts) target /= p;

        uint64_t skip = e.padded;  // what is left of the entry's blocks after it is handled
        switch (e.type) {
            case '0':
            case '\0':
                ORMA_TRY(write_file(e, target));
                skip = e.padded - e.size;
                break;
            case '5':
                ORMA_TRY(make_folder(e, target));
                break;
            case '2':
                ORMA_TRY(make_link(e, parts, target));
                break;
            case '1':
                return err("hard link " + e.name + " refused");
            case '3':
            case '4':
            case '6':
                return err("device or FIFO " + e.name + " refused");
            default:
                return err(std::string("entry ") + e.name + " of unsupported type '" + e.type + "'");
        }
        return pass_whole(skip, e);
    }

    Status<> write_file(const Entry& e, const fs::path& target) {
        auto fd = sys::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, (e.mode & 0111) ? 0755 : 0644);
        ORMA_TRY_WITH(fd, "cannot create " + e.name + ": ");
        ORMA_TRY(pass_whole(e.size, e, [&](std::string_view piece) -> Status<> {
            ORMA_TRY_WITH(sys::write_all(fd->get(), piece), "cannot write " + e.name + ": ");
            return ok_status();
        }));
        if (::fsync(fd->get()) != 0) return err("cannot write " + e.name + ": " + sys::errno_text(errno));
        fd->reset();
        return ok_status();
    }

    static Status<> make_folder(const Entry& e, const fs::path& target) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return err("entry " + e.name + " repeats another");
        } else if (::mkdir(target.c_str(), 0755) != 0) {
            return err("cannot create " + e.name + ": " + sys::errno_text(errno));
        }
        return ok_status();
    }

    Status<> make_link(const Entry& e, const std::vector<std::string>& parts, const fs::path& target) {
        std::vector<std::string> parent(parts.begin(), parts.end() - 1);
        if (!link_stays_inside(parent, e.link)) return err("link " + e.name + " points outside the package");
        if (::symlink(e.link.c_str(), target.c_str()) != 0)
            return err("cannot create link " + e.name + ": " + sys::errno_text(errno));
        links_.emplace_back(e.name, parts);
        return ok_status();
    }

    Source& source_;
    const fs::path& dest_;
    std::vector<char> buf_;
    // Each link's name and path components, for check_links.
    std::vector<std::pair<std::string, std::vector<std::string>>> links_;
};

}  // namespace

Status<> unpack_tar(std::string_view archive, const fs::path& dest) {
    MemorySource source(archive);
    return Unpacker(source, dest).run();
}

Status<> unpack_tar_file(const fs::path& archive, const fs::path& dest) {
    auto fd = sys::open_regular(archive, O_RDONLY);
    ORMA_TRY_WITH(fd, "cannot read the package: ");
    FileSource source(fd->get());
    return Unpacker(source, dest).run();
}

}  // namespace ormalux::services::updater
