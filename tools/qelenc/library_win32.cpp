// The context entry points the host calls, forwarded to QELENC32.DLL loaded
// by full path from qelenc.exe's own folder and reached by ordinal
// (qelenc_context_new 7, qelenc_context_free 8, qelenc_set_enc 9,
// qelenc_set_enc_ex 10, qelenc_enc_frame 12, qelenc_close_encoder 13,
// qelenc_set_report_path 14, qelenc_get_frame_result 15,
// qelenc_set_codec_options 16, qelenc_last_error 17,
// qelenc_read_coded_frame 18),
// as a Windows host reaches it. The host is not linked to the DLL, so these
// definitions are the only ones.
#include "library.h"

#include <qelenc/encoder.h>

#include <windows.h>

#include <cstring>
#include <vector>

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
qelenc_get_frame_result_proc getFrameResult = nullptr;
qelenc_set_codec_options_proc setCodecOptions = nullptr;
qelenc_last_error_proc lastError = nullptr;
qelenc_read_coded_frame_proc readCodedFrame = nullptr;
qelenc_context *context = nullptr;

template <typename Proc> bool Find(int ordinal, Proc *proc) {
    *proc = reinterpret_cast<Proc>(reinterpret_cast<void *>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
    return *proc != nullptr;
}

// The folder of a loaded module (nullptr: the program), with its final
// backslash; empty when there is none.
std::wstring FolderOf(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The folders the library loads a module from: its own, then the
// program's, then System32 (never the current folder; qelenc.exe adds no
// folder of its own to the search).
std::vector<std::wstring> ModuleFolders() {
    std::wstring system(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(&system[0], MAX_PATH);
    system.resize(length > 0 && length < MAX_PATH ? length : 0);
    if (!system.empty()) {
        system += L'\\';
    }
    const std::wstring own = library != nullptr ? FolderOf(library) : std::wstring();
    std::vector<std::wstring> folders;
    for (const std::wstring &folder : {own, FolderOf(nullptr), system}) {
        if (!folder.empty()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::wstring Widen(const char *ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

} // namespace

bool LoadEncoderLibrary(std::string *error) {
    // No box of Windows' own for a file that cannot be read, nor for a
    // crash: a script that runs qelenc.exe must never wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // Only the copy beside qelenc.exe: a bare name would also search the
    // current folder, where anyone may have left a DLL of that name. The
    // path is taken in wide characters, whatever the folder is called and
    // however long its path; the library's own imports are looked up in its
    // folder.
    const std::string name = LibraryFileName();
    const std::wstring folder = FolderOf(nullptr);
    library = !folder.empty() ? LoadLibraryExW((folder + Widen(name.c_str())).c_str(), nullptr,
                                               LOAD_WITH_ALTERED_SEARCH_PATH)
                              : nullptr;
    if (library == nullptr) {
        *error = "cannot load " + name + " from qelenc.exe's own folder (put it beside qelenc.exe)";
        return false;
    }
    if (!Find(7, &contextNew) || !Find(8, &contextFree) || !Find(9, &setEnc) || !Find(10, &setEncEx) ||
        !Find(12, &encFrame) || !Find(13, &closeEncoder) || !Find(14, &setReportPath) || !Find(15, &getFrameResult) ||
        !Find(16, &setCodecOptions) || !Find(17, &lastError) || !Find(18, &readCodedFrame)) {
        *error = std::string(LibraryFileName()) + " lacks an entry point of its contexts at ordinals 7 to 18";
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
    HMODULE module = nullptr;
    for (const std::wstring &folder : ModuleFolders()) {
        if (module == nullptr) {
            module = LoadLibraryExW((folder + Widen(name)).c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        }
    }
    if (module == nullptr) {
        return false;
    }
    *complete = GetProcAddress(module, "ENC_Init") != nullptr && GetProcAddress(module, "ENC_Frame") != nullptr;
    FreeLibrary(module);
    return true;
}

bool PrepareModule(const char *name, std::string *error) {
    DWORD reason = ERROR_MOD_NOT_FOUND;
    bool present = false;
    for (const std::wstring &folder : ModuleFolders()) {
        const std::wstring path = folder + Widen(name);
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            continue;
        }
        present = true;
        if (LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr) {
            return true;  // kept: the library's load finds it in the process
        }
        reason = GetLastError();
        break;
    }
    std::string why = "the codec module " + std::string(name) + " could not be loaded (put it " + ModuleHint() + ")";
    if (present && reason == ERROR_MOD_NOT_FOUND) {
        why = std::string(name) + " could not be loaded: a DLL it imports is missing (keep the libav* DLLs beside it)";
    } else if (present && reason == ERROR_BAD_EXE_FORMAT) {
        why = std::string(name) + " is not a 32-bit Windows DLL";
    } else if (present) {
        why = std::string(name) + " could not be loaded (Windows error " + std::to_string(reason) + ")";
    }
    *error = "cannot encode: " + why;
    return false;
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

int16_t QELENC_STDCALL qelenc_get_frame_result(const qelenc_context *context, qelenc_frame_result *result) {
    return qelenc_tool::getFrameResult(context, result);
}

int16_t QELENC_STDCALL qelenc_set_codec_options(qelenc_context *context, const char *options) {
    return qelenc_tool::setCodecOptions(context, options);
}

const char *QELENC_STDCALL qelenc_last_error(const qelenc_context *context) {
    return qelenc_tool::lastError(context);
}

int16_t QELENC_STDCALL qelenc_read_coded_frame(const void *data, uint32_t bytes, int32_t framePairing,
                                               qelenc_frame_result *result) {
    return qelenc_tool::readCodedFrame(data, bytes, framePairing, result);
}

} // extern "C"
