#pragma once
// The workspace trims names and credential text and skips blank transcript
// lines with the shared White_Space helpers.
#include "util/text.h"

namespace ormalux::workspace {

using ormalux::is_all_white_space;
using ormalux::scalar_count;
using ormalux::trim_white_space;

}  // namespace ormalux::workspace
