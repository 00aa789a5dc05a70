/*
 * Loads a mock module by file name, finds its exported functions and hands them out as a
 * MockHandle, over either the Windows loader or dlopen. CloseMock must come last, since the
 * handle's pointers lead into the module.
 */
#include "mock_access.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mock {

void *LoadByName(const char *fileName) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(LoadLibraryA(fileName));
#else
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
#endif
}

void *FindByName(void *module, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

void ReleaseModule(void *module) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

MockHandle OpenMock(const char *fileName) {
    MockHandle handle;
    handle.module = LoadByName(fileName);
    if (handle.module == nullptr) {
        return handle;
    }
    auto getState = reinterpret_cast<MockGetStateProc>(FindByName(handle.module, "MockGetState"));
    handle.reset = reinterpret_cast<MockResetProc>(FindByName(handle.module, "MockReset"));
    // A module lacking either export is released again, and the null module pointer keeps
    // CloseMock from calling into it.
    if (getState == nullptr || handle.reset == nullptr) {
        ReleaseModule(handle.module);
        handle.module = nullptr;
        return handle;
    }
    handle.reset();
    handle.state = getState();
    return handle;
}

void CloseMock(MockHandle &handle) {
    if (handle.module != nullptr) {
        // The reset has to run while the module is still loaded, because its code lives there.
        handle.reset();
        ReleaseModule(handle.module);
    }
    handle = MockHandle{};
}

bool ModuleIsLoaded(const char *fileName) {
#if defined(_WIN32)
    return GetModuleHandleA(fileName) != nullptr;
#else
    void *module = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) {
        // RTLD_NOLOAD loads nothing, but a successful call still adds a reference, which is given
        // back here.
        dlclose(module);
        return true;
    }
    return false;
#endif
}

} // namespace mock
