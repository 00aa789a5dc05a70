// The context entry points the host calls, forwarded to QELENC32.DLL loaded
// by full path from qelenc.exe's own folder and reached by ordinal
// (qelenc_context_new 7, qelenc_context_free 8, qelenc_set_enc 9, qelenc_set_enc_ex 10,
// qelenc_enc_frame 12, qelenc_close_encoder 13, qelenc_set_report_path 14),
// as a Windows host reaches it. The host is not linked to the DLL, so these
// definitions are the only ones.
#include "library.h"

#include <qelenc/encoder.h>

#include <windows.h>

namespace qelenc_tool {
namespace {

HMODULE library = nullptr;
qelenc_context_new_proc contextNew = nullptr;
qelenc_context_free_proc contextFree = nullptr;
qelenc_set_enc_proc setEnc = nullptr;
qelenc_set_enc_ex_proc setEncEx = nullptr;
qelenc_enc_frame_proc encFrame = nullptr;
qelenc_close_encoder_proc closeEncoder = nullptr;
qelenc_set_report_path_proc setReportPath = nullptr;
qelenc_context *context = nullptr;

template <typename Proc> bool Find(int ordinal, Proc *proc) {
    *proc = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
    return *proc != nullptr;
}

// The folder of the loaded library, with its final backslash; empty when
// none is loaded.
std::string LibraryFolder() {
    char path[MAX_PATH];
    const DWORD length = library != nullptr ? GetModuleFileNameA(library, path, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH) {
        return "";
    }
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

} // namespace

bool LoadEncoderLibrary(std::string *error) {
    // Only the copy beside qelenc.exe: a bare name would also search the
    // current folder, where anyone may have left a DLL of that name. The
    // path is taken in wide characters, whatever the folder is called and
    // however long its path; the library's own imports are looked up in its
    // folder.
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    path.erase(path.find_last_of(L"\\/") + 1);
    const std::string name = LibraryFileName(); // ASCII: widened character by character
    path.append(name.begin(), name.end());
    library = length > 0 ? LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
    if (library == nullptr) {
        *error = "cannot load " + name + " from qelenc.exe's own folder (put it beside qelenc.exe)";
        return false;
    }
    if (!Find(7, &contextNew) || !Find(8, &contextFree) || !Find(9, &setEnc) || !Find(10, &setEncEx) || !Find(12, &encFrame) ||
        !Find(13, &closeEncoder) || !Find(14, &setReportPath)) {
        *error = std::string(LibraryFileName()) + " lacks an entry point of its contexts at ordinals 7 to 14";
        FreeLibrary(library);
        library = nullptr;
        return false;
    }
    context = contextNew();
    if (context == nullptr) {
        *error = "cannot make an encoder context: out of memory";
        return false;
    }
    return true;
}

qelenc_context *HostContext() { return context; }

const char *LibraryFileName() { return "QELENC32.DLL"; }

const char *ModuleHint() { return "beside QELENC32.DLL"; }

// Whether the module lies where the library looks for it (its own folder,
// then the application's; never the current folder), and whether it
// exports ENC_Init and ENC_Frame. It is mapped without running any of its
// code: the probe only explains why the library refused to start.
bool ProbeModule(const char *name, bool *complete) {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string programFolder(program, length > 0 && length < MAX_PATH ? length : 0);
    programFolder.erase(programFolder.find_last_of("\\/") + 1);
    HMODULE module = nullptr;
    for (const std::string &folder : {LibraryFolder(), programFolder}) {
        if (module == nullptr && !folder.empty()) {
            module = LoadLibraryExA((folder + name).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        }
    }
    if (module == nullptr) {
        return false;
    }
    *complete = GetProcAddress(module, "ENC_Init") != nullptr && GetProcAddress(module, "ENC_Frame") != nullptr;
    FreeLibrary(module);
    return true;
}

const char *ReportPath() { return "c:\\stat.enc"; }

} // namespace qelenc_tool

extern "C" {

// The contexts of --threads, one for each thread.
qelenc_context *QELENC_STDCALL qelenc_context_new(void) { return qelenc_tool::contextNew(); }

void QELENC_STDCALL qelenc_context_free(qelenc_context *context) { qelenc_tool::contextFree(context); }

int16_t QELENC_STDCALL qelenc_set_enc(qelenc_context *context, int32_t q, int32_t optionA, int32_t framePairing,
                                      int32_t optionB, int32_t optionFlag) {
    return qelenc_tool::setEnc(context, q, optionA, framePairing, optionB, optionFlag);
}

int16_t QELENC_STDCALL qelenc_set_enc_ex(qelenc_context *context, int32_t levels, const int16_t *rates,
                                         int32_t optionExFlag, int32_t optionA, int32_t framePairing, int32_t optionB,
                                         int32_t optionFlag, float frameRate, int32_t type) {
    return qelenc_tool::setEncEx(context, levels, rates, optionExFlag, optionA, framePairing, optionB, optionFlag,
                                 frameRate, type);
}

int16_t QELENC_STDCALL qelenc_enc_frame(qelenc_context *context, const BITMAPINFOHEADER *inputHeader,
                                        BITMAPINFOHEADER *outputHeader, void *sourceBits, void *outputBuffer,
                                        int32_t frameStep) {
    return qelenc_tool::encFrame(context, inputHeader, outputHeader, sourceBits, outputBuffer, frameStep);
}

int16_t QELENC_STDCALL qelenc_close_encoder(qelenc_context *context) { return qelenc_tool::closeEncoder(context); }

int16_t QELENC_STDCALL qelenc_set_report_path(qelenc_context *context, const char *path) {
    return qelenc_tool::setReportPath(context, path);
}

} // extern "C"
