#pragma once
// The seam between the core and whatever hosts it (the window, the headless
// invoke tool, tests): events out, dialogs, folders, shared registries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/registries.h"
#include "records/json/value.h"

namespace ormalux {

struct SaveDialogRequest {
    std::string title;
    std::string default_file_name;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends a named event with its payload to the page.
    virtual void emit(std::string_view event, const json::Value& payload) = 0;
    // Asks the user for a file to write; nullopt when cancelled.
    virtual std::optional<std::filesystem::path> save_dialog(const SaveDialogRequest& request) = 0;
    // The per-user data folder.
    virtual std::filesystem::path data_dir() const = 0;
    // The folder of the program's resources (legal documents, sidecar folder).
    virtual std::filesystem::path resource_dir() const = 0;
    virtual Registries& registries() = 0;
};

}  // namespace ormalux
