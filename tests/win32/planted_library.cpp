// Stands in for QELENC32.DLL in a folder where qelenc.exe must never look
// (the current one): once loaded it leaves the file "planted-library-loaded"
// in the current folder, so that a test sees it was taken.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        HANDLE marker = CreateFileA("planted-library-loaded", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE) {
            CloseHandle(marker);
        }
    }
    return TRUE;
}
