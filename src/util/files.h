#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace ormalux {

// Every file the core keeps in the data folder is the user's alone: created
// owner read-write only.
inline constexpr unsigned kPrivateFileMode = 0600;
// A file written for the user outside the data folder (an export), before the
// umask.
inline constexpr unsigned kSharedFileMode = 0666;

// Replaces `path` with `bytes` so that a reader sees either the old or the new
// file, never a part: a temporary file in the same folder (created with
// `mode`), fsync, rename, fsync of the folder. Errors name the step and the
// OS reason.
Status<> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = kPrivateFileMode);

// The same, saying which step failed: the temporary file (create, write,
// fsync) or the rename over `path`.
struct AtomicWriteError {
    bool at_rename = false;
    std::string message;
};
Status<AtomicWriteError> write_file_atomic_steps(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned mode = kPrivateFileMode);

// A file written in pieces that appears at `path` whole or not at all, as
// write_file_atomic writes one: a temporary file beside `path`, named and
// locked as write_file_atomic's are (so remove_temp_leftovers leaves it alone
// while it is written), renamed over `path` by commit() after an fsync; the
// folder is fsynced after the rename. A file never committed is removed when
// its owner goes, so a failed export leaves nothing beside `path`.
//
//   ORMA_ASSIGN_OR_RETURN(AtomicFile file, AtomicFile::create(dest, kSharedFileMode));
//   ORMA_TRY(file.write(bytes));
//   ORMA_TRY(file.commit());
class AtomicFile {
public:
    // Errors: "create <temporary>: <reason>".
    static Result<AtomicFile> create(const std::filesystem::path& path, unsigned mode = kPrivateFileMode);
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    ~AtomicFile();

    // Appends; errors: "write <temporary>: <reason>".
    Status<> write(std::string_view bytes);
    // Writes over bytes already written, at `offset` from the start.
    Status<> write_at(uint64_t offset, std::string_view bytes);
    // The bytes written so far.
    uint64_t size() const { return size_; }
    // For reading back what was written (pread).
    int fd() const { return fd_.get(); }
    // fsync, rename over `path`, fsync of the folder; after a failure nothing
    // is left beside `path`.
    Status<AtomicWriteError> commit();

private:
    AtomicFile(std::filesystem::path path, std::filesystem::path tmp, UniqueFd fd, UniqueFd lock)
        : path_(std::move(path)), tmp_(std::move(tmp)), fd_(std::move(fd)), lock_(std::move(lock)) {}
    std::filesystem::path path_, tmp_;
    UniqueFd fd_;
    // A second descriptor of the same open file keeps the lock until the
    // rename is done, past the close that reports a late write error.
    UniqueFd lock_;
    uint64_t size_ = 0;
    bool done_ = false;  // committed, or its temporary already removed
};

// Appends one record and its line feed with a single write, first adding a line
// feed if the file does not end with one (so a torn earlier line never merges
// with this one). Creates the file when missing, owner read-write only;
// refuses a non-regular one. Waits for a rewrite of the file that holds
// lock_file_for_rewrite, so the line lands in the file that is at `path`. A
// write that fails (a full disk) leaves the file as it was.
Status<> append_line(const std::filesystem::path& path, std::string_view record);

// Holds the appenders' lock of the file at `path` (its folder's advisory
// lock) until the descriptor closes: a whole-file rewrite (read, write a
// temporary, rename it over the path) made while holding it loses no line of
// append_line in this process or another. The error is the open's reason.
Result<UniqueFd> lock_file_for_rewrite(const std::filesystem::path& path);

// Removes what write_file_atomic leaves behind when the process dies between
// creating its temporary file and renaming it: regular files of `folder` (not
// its sub-folders) named "<name>.tmp-" and 12 hexadecimal digits that no
// writer holds (write_file_atomic holds its file's lock from creation to
// rename, in this process or another, so a live writer keeps its file).
// Returns how many went; a missing folder has none. With `ending`, only the
// leftovers of files whose name ends so (".zip": of ZIP files).
size_t remove_temp_leftovers(const std::filesystem::path& folder, std::string_view ending = {});

// Takes group and other access away from `folder` itself (owner only, 0700)
// and from every file below it (down to `depth` folder levels; 0: the files
// directly in it). What cannot be changed is left as it is.
void restrict_to_owner(const std::filesystem::path& folder, int depth);

// std::filesystem::create_directories, except that every folder it makes is
// owner-only (0700) from the moment it exists; folders already there are left
// as they are. Made for everything below the data folder.
void create_private_directories(const std::filesystem::path& dir, std::error_code& ec);

// A path as text for answers: parts that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The whole file, or an error naming the OS reason. Anything but a regular
// file in its place (a FIFO, a device, a folder) is refused at once.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace ormalux
