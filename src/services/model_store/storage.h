#pragma once
// Where the local runtime keeps its models, and how much room is left there.
// Neither ever fails: each has a fixed fallback answer.
#include <cstdint>
#include <string>
#include <string_view>

namespace ormalux::services::model_store {

// OLLAMA_MODELS when usable (set, valid UTF-8, not only white space), taken
// untrimmed; else $HOME/.ollama/models (one "/" between, none doubled); else
// "unknown". HOME stands in for the Windows profile folder.
std::string runtime_models_folder();

// Bytes available to this user (f_bavail * f_frsize) on the file system that
// holds `path`, or its nearest existing parent when the path does not exist
// yet (a relative path is taken from the current folder); 0 when nothing can
// be found, for an empty path and for one holding a NUL.
uint64_t free_space_bytes(std::string_view path);

}  // namespace ormalux::services::model_store
