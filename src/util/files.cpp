#include "util/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace ormalux {
namespace fs = std::filesystem;

std::string errno_text(int e) { return std::strerror(e); }

Status<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return ok_status();
}

namespace {

std::string temp_suffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string s = ".tmp-";
    for (int i = 0; i < 12; ++i) s += digits[rng() & 15];
    return s;
}

}  // namespace

Status<AtomicWriteError> write_file_atomic_steps(const fs::path& path, std::string_view bytes) {
    fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    fs::path tmp = dir / (path.filename().string() + temp_suffix());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Err{AtomicWriteError{false, "create " + tmp.string() + ": " + errno_text(errno)}};
    auto written = write_all(fd, bytes);
    if (written && ::fsync(fd) != 0) written = err(errno_text(errno));
    if (::close(fd) != 0 && written) written = err(errno_text(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return Err{AtomicWriteError{false, "write " + tmp.string() + ": " + written.error()}};
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Err{AtomicWriteError{true, "rename to " + path.string() + ": " + errno_text(e)}};
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Unit{};
}

Status<> write_file_atomic(const fs::path& path, std::string_view bytes) {
    auto written = write_file_atomic_steps(path, bytes);
    if (!written) return err(written.take_error().message);
    return ok_status();
}

Status<> append_line(const fs::path& path, std::string_view record) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return err("open " + path.string() + ": " + errno_text(errno));
    // The lock makes the line-feed check and the write one step for every
    // appender, in this process or another.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string buf;
    buf.reserve(record.size() + 2);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') buf += '\n';
    }
    buf.append(record);
    buf += '\n';
    auto written = write_all(fd, buf);
    ::close(fd);
    if (!written) return err("append " + path.string() + ": " + written.error());
    return ok_status();
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno_text(errno));
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(errno_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace ormalux
