#pragma once
// Unpacking a release archive (POSIX ustar) into a fresh folder, refusing
// anything that could reach outside it: absolute names, "..", links whose
// target leaves the folder, entries that would be written through a link,
// hard links, devices, FIFOs, repeated names and extension headers. A
// refusal leaves whatever was unpacked so far for the caller to remove.
#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace ormalux::services::updater {

// `dest` must exist and be empty. Regular files keep their executable bits.
Status<> unpack_tar(std::string_view archive, const std::filesystem::path& dest);
// The same from the archive's file, read piece by piece: the archive is never
// held in memory.
Status<> unpack_tar_file(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace ormalux::services::updater
