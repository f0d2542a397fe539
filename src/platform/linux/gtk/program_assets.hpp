#pragma once
// The files compiled into the program: the built front end (ui/dist) and the
// tray icons (icons/tray). Both tables are generated at build time.
#include <span>

#include "platform/linux/gtk/embedded_assets.hpp"

namespace velto::linux_shell {

std::span<const EmbeddedAsset> ui_assets();
std::span<const EmbeddedAsset> icon_assets();

}  // namespace velto::linux_shell
