#include "mock_access.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace mock {

namespace {

void *Load(const char *fileName) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(LoadLibraryA(fileName));
#else
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
#endif
}

void *Find(void *module, const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

void Release(void *module) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

} // namespace

MockHandle OpenMock(const char *fileName) {
    MockHandle handle;
    handle.module = Load(fileName);
    if (handle.module == nullptr) {
        return handle;
    }
    auto getState = reinterpret_cast<MockGetStateProc>(Find(handle.module, "MockGetState"));
    handle.reset = reinterpret_cast<MockResetProc>(Find(handle.module, "MockReset"));
    if (getState == nullptr || handle.reset == nullptr) {
        Release(handle.module);
        handle.module = nullptr;
        return handle;
    }
    handle.reset();
    handle.state = getState();
    return handle;
}

void CloseMock(MockHandle &handle) {
    if (handle.module != nullptr) {
        handle.reset();
        Release(handle.module);
    }
    handle = MockHandle{};
}

bool ModuleIsLoaded(const char *fileName) {
#if defined(_WIN32)
    return GetModuleHandleA(fileName) != nullptr;
#else
    void *module = dlopen(fileName, RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) {
        dlclose(module);
        return true;
    }
    return false;
#endif
}

} // namespace mock
