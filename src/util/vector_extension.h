#pragma once
// The sqlite-vec extension (the `vec0` table module and the vector functions),
// loaded from "vec0.so" beside the executable and registered as an SQLite
// automatic extension, so that every connection opened afterwards has it.
#include <filesystem>

#include "util/result.h"

namespace ormalux {

inline constexpr const char* kVectorExtensionFile = "vec0.so";

// The folder of the running executable (from /proc/self/exe).
Result<std::filesystem::path> executable_dir();

// Loads `<executable folder>/vec0.so` and registers it. Calling it again after
// a success does nothing.
Status<> register_vector_extension();

// The same with the library at `library`, an absolute path.
Status<> register_vector_extension_from(const std::filesystem::path& library);

}  // namespace ormalux
