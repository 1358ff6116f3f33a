#pragma once
// A folder that only this user may enter, for what another local user must neither take nor steer:
// the guard's socket and lock, the tray's image. POSIX only (private_dir_posix.cpp).
#include <expected>
#include <filesystem>
#include <string>

namespace lv::shell {

// The folder is a real folder (not a link), this user's own, and closed to everyone else (no group
// or other bits: 0700). Answers why not.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir);

// Makes the folder 0700 when it is missing (its parent must exist), then checks it as above: one
// that someone else made first, or a link in its place, is refused. With `close_own`, a folder of
// this user's own that is open to others is closed first instead of refused: for a folder whose
// files are written as new files renamed into place, which nothing planted in it can steer.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir, bool close_own = false);

}  // namespace lv::shell
