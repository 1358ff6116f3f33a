// A library for the ending child: it writes "detached" when the loader detaches it as the process ends.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        DWORD wrote = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "detached\n", 9, &wrote, nullptr);
    }
    return TRUE;
}
