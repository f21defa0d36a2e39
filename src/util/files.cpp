#include "util/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "util/fault_point.h"
#include "util/sys.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace ormalux {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMark = ".tmp-";
constexpr size_t kTempDigits = 12;

std::string temp_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string s(kTempMark);
    for (size_t i = 0; i < kTempDigits; ++i) s += digits[rng() & 15];
    return s;
}

// "<name>.tmp-" and the digits, "<name>" ending in `ending`.
bool is_temp_name(std::string_view name, std::string_view ending) {
    if (name.size() < kTempMark.size() + kTempDigits + 1) return false;
    if (!name.substr(0, name.size() - kTempDigits - kTempMark.size()).ends_with(ending)) return false;
    std::string_view digits = name.substr(name.size() - kTempDigits);
    std::string_view mark = name.substr(name.size() - kTempDigits - kTempMark.size(), kTempMark.size());
    if (mark != kTempMark) return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

size_t remove_temp_leftovers(const fs::path& folder, std::string_view ending) {
    size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_temp_name(it->path().filename().string(), ending)) continue;
        auto fd = sys::open_regular(it->path(), O_RDONLY | O_NOFOLLOW);
        // A writer at work holds its file's lock until the rename; the lock
        // of one that died went with it. The file goes while the lock is
        // held here, so a writer that opened it just now finds it gone.
        if (!fd || sys::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

void restrict_files(const fs::path& folder, int depth) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;  // links are never followed
        if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
            ::chmod(it->path().c_str(), st.st_mode & 0700);
        } else if (S_ISDIR(st.st_mode) && depth > 0) {
            restrict_files(it->path(), depth - 1);
        }
    }
}

}  // namespace

void restrict_to_owner(const fs::path& folder, int depth) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), st.st_mode & 0700);
    restrict_files(folder, depth);
}

void create_private_directories(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    if (dir.empty()) return;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) ec = std::make_error_code(std::errc::not_a_directory);
        return;
    }
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        create_private_directories(parent, ec);
        if (ec) return;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return;
    }
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ec = std::make_error_code(std::errc::not_a_directory);
}

namespace {

constexpr int kTempAttempts = 3;

// Creates a new temporary file for `path` and holds its lock, which tells the
// start-up sweep of another process that a writer is at work on it; the lock
// goes with the descriptor. A file the sweep removed between its creation and
// the lock (it found it unlocked) is left, and another made.
Result<std::pair<UniqueFd, fs::path>> create_locked_temp(const fs::path& dir, const fs::path& path, unsigned mode) {
    for (int attempt = 1;; ++attempt) {
        fs::path tmp = dir / (path.filename().string() + temp_suffix());
        auto fd = sys::open(tmp, O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
        ORMA_TRY_WITH(fd, "create " + tmp.string() + ": ");
        struct stat st {};
        if (sys::flock(fd->get(), LOCK_EX) != 0 || ::fstat(fd->get(), &st) != 0) {
            int e = errno;
            ::unlink(tmp.c_str());
            return err("create " + tmp.string() + ": " + sys::errno_text(e));
        }
        if (st.st_nlink > 0) return std::pair{std::move(*fd), tmp};
        if (attempt == kTempAttempts) return err("create " + tmp.string() + ": removed by another process");
    }
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const fs::path& path, unsigned mode) {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    ORMA_ASSIGN_OR_RETURN(auto created, create_locked_temp(dir, path, mode));
    auto& [fd, tmp] = created;
    UniqueFd lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!lock) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err("create " + tmp.string() + ": " + sys::errno_text(e));
    }
    return AtomicFile(path, std::move(tmp), std::move(fd), std::move(lock));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      tmp_(std::move(other.tmp_)),
      fd_(std::move(other.fd_)),
      lock_(std::move(other.lock_)),
      size_(other.size_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() {
    // Removed while its lock is held, so no sweep of another process meets
    // it half-gone.
    if (!done_) ::unlink(tmp_.c_str());
}

Status<> AtomicFile::write(std::string_view bytes) {
    ORMA_TRY_WITH(sys::write_all(fd_.get(), bytes), "write " + tmp_.string() + ": ");
    size_ += bytes.size();
    return ok_status();
}

Status<> AtomicFile::write_at(uint64_t offset, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = sys::retry([&] {
            return ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        });
        if (n < 0) return err("write " + tmp_.string() + ": " + sys::errno_text(errno));
        done += static_cast<size_t>(n);
    }
    return ok_status();
}

Status<AtomicWriteError> AtomicFile::commit() {
    Status<> synced = ok_status();
    if (::fsync(fd_.get()) != 0) synced = err(sys::errno_text(errno));
    if (int closed = fd_.close(); closed != 0 && synced) synced = err(sys::errno_text(closed));
    done_ = true;
    if (!synced) {
        ::unlink(tmp_.c_str());
        return Err{AtomicWriteError{false, "write " + tmp_.string() + ": " + synced.error()}};
    }
    ORMA_FAULT_POINT("atomic_write.before_rename");
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp_.c_str());
        return Err{AtomicWriteError{true, "rename to " + path_.string() + ": " + sys::errno_text(e)}};
    }
    lock_.reset();
    fs::path dir = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
    if (auto dfd = sys::open(dir, O_RDONLY | O_DIRECTORY)) ::fsync(dfd->get());
    return Unit{};
}

Status<AtomicWriteError> write_file_atomic_steps(const fs::path& path, std::string_view bytes, unsigned mode) {
    auto file = AtomicFile::create(path, mode);
    if (!file) return Err{AtomicWriteError{false, file.take_error()}};
    if (auto written = file->write(bytes); !written) return Err{AtomicWriteError{false, written.take_error()}};
    return file->commit();
}

Status<> write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    auto written = write_file_atomic_steps(path, bytes, mode);
    if (!written) return err(written.take_error().message);
    return ok_status();
}

namespace {

// The appenders' lock is the folder's, not the file's: a rewrite renames a
// new file over the path, and a lock on the old file would no longer
// exclude anyone.
Result<UniqueFd> lock_folder_of(const fs::path& path) {
    auto folder = sys::open(path.parent_path().empty() ? fs::path(".") : path.parent_path(), O_RDONLY | O_DIRECTORY);
    if (!folder) return err(folder.error().text);
    if (sys::flock(folder->get(), LOCK_EX) != 0) return err(sys::errno_text(errno));
    return std::move(*folder);
}

}  // namespace

Status<> append_line(const fs::path& path, std::string_view record) {
    // The lock makes the line-feed check, the write and a take-back one step
    // for every appender and rewriter, in this process or another.
    auto held = lock_folder_of(path);
    ORMA_TRY_WITH(held, "open " + path.string() + ": ");
    auto fd = sys::open_regular(path, O_RDWR | O_CREAT | O_APPEND, kPrivateFileMode);
    ORMA_TRY_WITH(fd, "open " + path.string() + ": ");
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return err("open " + path.string() + ": " + sys::errno_text(errno));
    std::string buf;
    buf.reserve(record.size() + 2);
    if (st.st_size > 0) {
        auto last = sys::pread_range(fd->get(), st.st_size - 1, st.st_size);
        if (last && *last != "\n") buf += '\n';
    }
    buf.append(record);
    buf += '\n';
    ORMA_FAULT_POINT("append_line.before_write");
    if (auto written = sys::write_all(fd->get(), buf); !written) {
        // A full disk may have let part of the line through: an append that
        // answers an error takes it back, so no reader ever meets it.
        std::string why = "append " + path.string() + ": " + written.error();
        if (::ftruncate(fd->get(), st.st_size) != 0)
            why += "; the part written could not be taken back: " + sys::errno_text(errno);
        return err(std::move(why));
    }
    return ok_status();
}

Result<UniqueFd> lock_file_for_rewrite(const fs::path& path) { return lock_folder_of(path); }

Result<std::string> read_file(const fs::path& path) {
    auto fd = sys::open_regular(path, O_RDONLY);
    if (!fd) return err(fd.error().text);
    return sys::read_all(fd->get());
}

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace ormalux
