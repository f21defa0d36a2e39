/*
 * Reads the entries of a ZIP archive in memory through libzip and refuses those that expand too
 * far. Whole reads and reads ahead both run through read_pieces, the one place that applies the
 * caps, adds to the running total and records a refusal. After the first refusal every later read
 * fails at once with the same text. Reading ahead puts read_pieces on a second thread and passes
 * its output back through a small ring of reused buffers.
 */
#include "services/document_readers/archive.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace ormalux::services::document_readers {

namespace {

std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

std::string zip_text(zip_error_t* e) { return zip_error_strerror(e); }

std::string file_error_text(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

}  // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes, const Limits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: the bytes stay the caller's.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
        std::string text = zip_text(&error);
        zip_error_fini(&error);
        return err(text);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
        std::string text = zip_text(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with us, while a successful one hands it to the archive.
        zip_source_free(src);
        return err(text);
    }
    zip_error_fini(&error);
    return ZipArchive(z, limits);
}

// The source is left with a null handle, so only one destructor discards the archive.
ZipArchive::ZipArchive(ZipArchive&& o) noexcept
    : zip_(std::exchange(o.zip_, nullptr)),
      limits_(o.limits_),
      total_read_(o.total_read_),
      refusal_(std::move(o.refusal_)) {}

ZipArchive::~ZipArchive() {
    if (zip_) zip_discard(zip_);
}

uint64_t ZipArchive::entry_count() const {
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Result<EntryInfo> ZipArchive::info(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, index, ZIP_FL_ENC_GUESS, &st) != 0) return err(file_error_text(zip_));
    EntryInfo out;
    // A field libzip does not mark valid keeps its default, so an undeclared size reads as 0 and
    // only the counts made while inflating can catch it.
    if (st.valid & ZIP_STAT_NAME) out.name = st.name;
    out.directory = !out.name.empty() && out.name.back() == '/';
    out.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (st.valid & ZIP_STAT_SIZE) out.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) out.compressed_size = st.comp_size;
    return out;
}

std::optional<uint64_t> ZipArchive::find(std::string_view name) const {
    // libzip wants a NUL-terminated name, which a view does not promise.
    std::string n(name);
    zip_int64_t i = zip_name_locate(zip_, n.c_str(), ZIP_FL_ENC_GUESS);
    if (i < 0) return std::nullopt;
    return static_cast<uint64_t>(i);
}

Status<> ZipArchive::check_openable(uint64_t index) const {
    zip_file_t* f = zip_fopen_index(zip_, index, 0);
    if (!f) return err(file_error_text(zip_));
    zip_fclose(f);
    return ok_status();
}

std::string ZipArchive::refuse(std::string text) {
    if (!refusal_) refusal_ = text;
    return text;
}

Result<std::string> ZipArchive::read(uint64_t index) {
    if (refusal_) return err(*refusal_);
    auto entry = info(index);
    ORMA_TRY(entry);
    std::string out;
    ORMA_TRY(read_pieces(index, [&](std::string_view piece) {
        // The declared size has passed the caps by now.
        if (out.empty()) out.reserve(static_cast<size_t>(std::min<uint64_t>(entry->size, limits_.max_entry_bytes)));
        out.append(piece);
        return true;
    }));
    return out;
}

Status<> ZipArchive::read_pieces(uint64_t index, const std::function<bool(std::string_view)>& take) {
    if (refusal_) return err(*refusal_);
    auto entry = info(index);
    ORMA_TRY(entry);
    const EntryInfo& e = *entry;
    // The declared sizes are checked first, so that an honest bomb costs
    // nothing; the counts below catch one whose header lies.
    auto breaks_caps = [&](uint64_t size) -> std::optional<std::string> {
        if (size > limits_.max_entry_bytes)
            return "Refused: archive entry " + e.name + " expands beyond " + mib(limits_.max_entry_bytes);
        // total_read_ holds finished entries only, so the current one is added here.
        if (total_read_ + size > limits_.max_document_bytes)
            return "Refused: the archive's entries expand beyond " + mib(limits_.max_document_bytes) + " together";
        // With the default limits, 5 MiB out of 40 KiB is a ratio of 128 and is refused, while 3
        // MiB out of 1 KiB passes because it is under the 4 MiB floor. The max with 1 avoids
        // dividing by a compressed size of 0.
        if (size > limits_.ratio_floor_bytes && size / std::max<uint64_t>(e.compressed_size, 1) >= limits_.max_ratio)
            return "Refused: archive entry " + e.name + " expands more than " + std::to_string(limits_.max_ratio) +
                   " times its compressed size (a decompression bomb)";
        return std::nullopt;
    };
    if (auto refused = breaks_caps(e.size)) return err(refuse(*refused));

    zip_file_t* f = zip_fopen_index(zip_, index, 0);
    if (!f) return err(file_error_text(zip_));
    uint64_t size = 0;
    char buf[1 << 16];
    for (;;) {
        zip_int64_t n = zip_fread(f, buf, sizeof buf);
        if (n < 0) {
            std::string text = zip_error_strerror(zip_file_get_error(f));
            zip_fclose(f);
            return err(text);
        }
        if (n == 0) break;
        size += static_cast<uint64_t>(n);
        // Checked before the piece is handed on, so `take` never sees bytes past a cap.
        if (auto refused = breaks_caps(size)) {
            zip_fclose(f);
            return err(refuse(*refused));
        }
        if (!take(std::string_view(buf, static_cast<size_t>(n)))) {
            zip_fclose(f);
            return ok_status();
        }
    }
    zip_fclose(f);
    // Counts the bytes really inflated, not the declared size; an entry read twice counts twice.
    total_read_ += size;
    return ok_status();
}

// The inflater thread uses the libzip handle, the total and the refusal without a lock, so `take`
// must not call back into this archive. The mutex guards only the queues and flags below.
Status<> ZipArchive::read_pieces_ahead(uint64_t index, const std::function<bool(std::string_view)>& take) {
    constexpr size_t kPieceBytes = 256u << 10;
    constexpr size_t kPieces = 4;
    std::mutex mu;
    std::condition_variable changed;
    // Five pieces go round: these four and the one the inflater starts with. When `take` is slow
    // the empty ones run out and the inflater waits, which bounds the memory.
    std::deque<std::string> full, empty(kPieces);  // the pieces go round: no fresh memory per piece
    bool done = false, stopped = false;
    Status<> status = ok_status();
    std::exception_ptr failure;

    std::thread inflater([&] {
        std::string piece;
        // Hands the filled piece over and takes an empty one; false once the
        // reader has stopped.
        auto hand_over = [&] {
            std::unique_lock lock(mu);
            full.push_back(std::move(piece));
            changed.notify_all();
            changed.wait(lock, [&] { return stopped || !empty.empty(); });
            if (stopped) return false;
            piece = std::move(empty.front());
            empty.pop_front();
            piece.clear();
            return true;
        };
        Status<> got = ok_status();
        try {
            got = read_pieces(index, [&](std::string_view bytes) {
                piece.append(bytes);
                return piece.size() < kPieceBytes || hand_over();
            });
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over to the caller's thread.
            failure = std::current_exception();
        }
        std::lock_guard lock(mu);
        // The last piece is usually short of kPieceBytes and has not been handed over yet. After a
        // read error it is dropped, though earlier pieces may already have reached `take`.
        if (got && !piece.empty()) full.push_back(std::move(piece));
        status = std::move(got);
        done = true;
        changed.notify_all();
    });

    auto stop = [&] {
        std::lock_guard lock(mu);
        stopped = true;
        changed.notify_all();
    };
    try {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mu);
                changed.wait(lock, [&] { return done || !full.empty(); });
                // `done` alone does not end the loop: pieces still queued are taken first.
                if (full.empty()) break;
                piece = std::move(full.front());
                full.pop_front();
            }
            // Runs without the lock, so the inflater can go on filling pieces meanwhile.
            const bool more = take(piece);
            {
                std::lock_guard lock(mu);
                empty.push_back(std::move(piece));
                changed.notify_all();
            }
            if (!more) {
                // Otherwise the inflater could wait for an empty piece that never comes, and the
                // join below would hang.
                stop();
                break;
            }
        }
    } catch (...) {
        stop();
        // The thread refers to this function's locals, and destroying an unjoined std::thread ends
        // the process, so it is joined before the exception goes on.
        inflater.join();
        throw;
    }
    inflater.join();
    // The join makes the thread's last writes visible, so `failure` and `status` need no lock
    // here.
    if (failure) std::rethrow_exception(failure);
    return status;
}

bool looks_like_zip(std::string_view bytes) {
    return bytes.size() >= 4 && bytes.substr(0, 2) == "PK" &&
           (bytes.substr(2, 2) == std::string_view("\x03\x04", 2) ||
            bytes.substr(2, 2) == std::string_view("\x05\x06", 2));
}

}  // namespace ormalux::services::document_readers
