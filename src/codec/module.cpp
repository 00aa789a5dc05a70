/*
 * Shares each codec module between the runs of the process by counting its users. The first
 * acquire loads the file, later ones return the same handle, and the release that brings the count
 * to zero unloads it, so each successful acquire needs exactly one release. The FindEnc functions
 * look an entry point up by name on every call and keep nothing.
 */
#include "codec/module.h"

#include <qelenc/encoder.h>

#include <mutex>

namespace qelenc::codec {

namespace {

constexpr const char *kLoadFailureCaption = "Encoder error";

// One module file and the runs that hold it, for every context of the
// process; read and changed only under modulesLock.
struct SharedModule {
    uint32_t outputCompression;
    const char *fileName;
    const char *failureText;
    platform::ModuleHandle handle;
    // Above zero only while handle is non-null; a failed load leaves it at 0.
    int32_t users;
    // Decided afresh at each load, and consulted only while users is above 0.
    bool servesSeveralRuns;
};

SharedModule modules[] = {
    {QELENC_CODEC_H263, QELENC_MODULE_H263, "Cannot load H.263 encoder module", nullptr, 0, false},
    {QELENC_CODEC_TMSL, QELENC_MODULE_TMSL, "Cannot load Tamsel encoder module", nullptr, 0, false},
};
std::mutex modulesLock;

// Needs no lock: the table's codes never change, and the pointer returned refers to static
// storage.
SharedModule *ModuleOfCode(uint32_t outputCompression) {
    for (SharedModule &m : modules) {
        if (m.outputCompression == outputCompression) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace

platform::ModuleHandle AcquireCodecModule(uint32_t outputCompression, bool showFailure, AcquireFailure *why) {
    SharedModule *m = ModuleOfCode(outputCompression);
    *why = AcquireFailure::None;
    if (m == nullptr) {
        *why = AcquireFailure::UnknownCode;
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> hold(modulesLock);
        // Loading happens under the lock, so two threads starting their first runs together cannot
        // both load the file.
        if (m->users == 0) {
            m->handle = platform::LoadModule(m->fileName);
            if (m->handle != nullptr) {
                m->servesSeveralRuns = FindEncFinishParams(m->handle) != nullptr;
            }
        } else if (!m->servesSeveralRuns) {
            *why = AcquireFailure::HeldByAnotherRun;
            return nullptr;
        }
        // Reached by a fresh load or by a further run on a shareable module. After a failed load
        // users is still 0, so the next acquire tries the file again.
        if (m->handle != nullptr) {
            m->users += 1;
            return m->handle;
        }
    }
    *why = AcquireFailure::NotLoadable;
    // The message box waits for the user and runs the thread's messages: a
    // host that codes from them must find the registry free.
    if (showFailure) {
        platform::ShowLoadFailure(kLoadFailureCaption, m->failureText);
    }
    return nullptr;
}

const char *CodecModuleFileName(uint32_t outputCompression) {
    const SharedModule *m = ModuleOfCode(outputCompression);
    return m != nullptr ? m->fileName : nullptr;
}

void ReleaseCodecModule(platform::ModuleHandle module) {
    const std::lock_guard<std::mutex> hold(modulesLock);
    for (SharedModule &m : modules) {
        // The users test keeps a null argument from matching an idle entry, whose handle is also
        // null. A handle that matches no entry changes nothing.
        if (m.users > 0 && m.handle == module) {
            m.users -= 1;
            if (m.users == 0) {
                platform::ReleaseModule(m.handle);
                m.handle = nullptr;
            }
            return;
        }
    }
}

int32_t CodecModuleUsers(uint32_t outputCompression) {
    const SharedModule *m = ModuleOfCode(outputCompression);
    // The lock makes the read consistent, but the count may be out of date once it is returned.
    const std::lock_guard<std::mutex> hold(modulesLock);
    return m != nullptr ? m->users : 0;
}

ENC_InitProc FindEncInit(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_InitProc>(platform::FindEntry(module, "ENC_Init"));
}

ENC_FrameProc FindEncFrame(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_FrameProc>(platform::FindEntry(module, "ENC_Frame"));
}

ENC_FinishProc FindEncFinish(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_FinishProc>(platform::FindEntry(module, "ENC_Finish"));
}

// AcquireCodecModule also uses this lookup as its test for sharing: a module without this entry
// serves one run at a time.
ENC_FinishParamsProc FindEncFinishParams(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_FinishParamsProc>(platform::FindEntry(module, "ENC_FinishParams"));
}

} // namespace qelenc::codec

namespace qelenc::codec {

ENC_SetOptionsProc FindEncSetOptions(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_SetOptionsProc>(platform::FindEntry(module, "ENC_SetOptions"));
}

// As with the other lookups, the cast is unchecked, so the pointer type must match the signature
// the module really exports.
ENC_ErrorTextProc FindEncErrorText(platform::ModuleHandle module) {
    return reinterpret_cast<ENC_ErrorTextProc>(platform::FindEntry(module, "ENC_ErrorText"));
}

} // namespace qelenc::codec
