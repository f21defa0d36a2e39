#pragma once
// Where a save dialog starts: where the last dialog of the same kind was
// answered (its title names the kind of file), else the user's Documents.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace ormalux::gtk {

class DialogFolders {
public:
    // `documents` is where a kind not yet answered starts.
    explicit DialogFolders(std::filesystem::path documents) : documents_(std::move(documents)) {}

    std::filesystem::path start_folder(const std::string& kind) const;
    // The folder of `picked` becomes where the next dialog of `kind` starts.
    void remember(const std::string& kind, const std::filesystem::path& picked);

private:
    std::filesystem::path documents_;
    mutable std::mutex mu_;
    std::map<std::string, std::filesystem::path> last_;
};

}  // namespace ormalux::gtk
