#pragma once
// The software renderer's shader cache and a full disk. The renderer maps its cache index into
// memory as a sparse file; on a disk without room the first store into it kills the page's process
// with SIGBUS, about as soon as the page has drawn, and with it every page call. Checked here, the
// cache is switched off for this run only when its folder cannot take the index.
#include <filesystem>

namespace lv::shell {

// The folder the renderer keeps its cache in, as it chooses it from the environment ("" when none).
std::filesystem::path shader_cache_folder();

// Whether the folder (or the nearest folder above it that exists) has room for the cache's index.
bool shader_cache_has_room(const std::filesystem::path& folder);

// Before any view is made, while no other thread runs: the environment is the page process's too.
void keep_shader_cache_off_a_full_disk();

}  // namespace lv::shell
