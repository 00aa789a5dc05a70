/*
 * Binds the host to the library by ordinary linking, so loading comes down to making the one
 * context that HostContext hands out, which stays null until LoadEncoderLibrary succeeds.
 */
#include "library.h"

#include <dlfcn.h>

#include <cstdio>

namespace qelenc_tool {

namespace {

qelenc_context *context = nullptr;

} // namespace

bool LoadEncoderLibrary(std::string *error) {
    context = qelenc_context_new();
    if (context == nullptr) {
        *error = "cannot make an encoder context: out of memory";
        return false;
    }
    return true;
}

qelenc_context *HostContext() { return context; }

const char *LibraryFileName() { return "libqelenc32.so"; }

const char *ModuleHint() { return "beside libqelenc32.so or on LD_LIBRARY_PATH"; }

bool ProbeModule(const char *name, bool *complete) {
    // RTLD_NOW resolves all function symbols here, so a module with an unresolvable one counts as
    // not loading; `complete` is then left unwritten.
    void *module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return false;
    }
    *complete = dlsym(module, "ENC_Init") != nullptr && dlsym(module, "ENC_Frame") != nullptr;
    dlclose(module);
    return true;
}

bool PrepareModule(const char *, std::string *) { return true; }

const char *ReportPath() { return "stat.enc"; }

} // namespace qelenc_tool
