// A Windows child that ends itself through the process's own end: it loads the detach library beside
// it, writes "ending", then ends with code 7. The library writes "detached" if the loader runs the
// modules' detach on the way out, which an end at once never does.
#include <windows.h>

#include <filesystem>

#include "engine/src/sys/process.hpp"

int wmain() {
    const auto library = lv::sys::current_exe().value().parent_path() / "lv_test_detach_library.dll";
    if (!::LoadLibraryW(library.c_str())) return 2;
    DWORD wrote = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "ending\n", 7, &wrote, nullptr);
    lv::sys::end_process(7);
}
