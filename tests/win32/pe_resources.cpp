// Prints what Windows itself reads from a PE file's resources, for the
// package test to check: the fixed version numbers and file type, the
// strings of the US English version block, and the application manifest.
//   pe_resources FILE
// Lines: "file-version a.b.c.d", "product-version a.b.c.d", "file-type
// app|dll|other", "string NAME=VALUE" for each string, then "manifest:"
// and the manifest's text when the file has one. Exit status 1 when the file
// cannot be read or has no version resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char *const kStringNames[] = {"FileDescription", "FileVersion",  "InternalName",  "LegalCopyright",
                                    "OriginalFilename", "ProductName", "ProductVersion"};
// The application manifest: resource 1 of type RT_MANIFEST.
const WORD kManifestId = 1;

void PrintVersion(const char *label, DWORD high, DWORD low) {
    std::printf("%s %lu.%lu.%lu.%lu\n", label, static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
}

bool PrintVersionResource(const char *path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<char> info(size);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoA(path, 0, size, info.data()) ||
        !VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length)) {
        return false;
    }
    PrintVersion("file-version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    PrintVersion("product-version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    const char *type = fixed->dwFileType == VFT_APP ? "app" : fixed->dwFileType == VFT_DLL ? "dll" : "other";
    std::printf("file-type %s\n", type);
    for (const char *name : kStringNames) {
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        char *value = nullptr;
        if (VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &length) && length > 0) {
            std::printf("string %s=%.*s\n", name, static_cast<int>(strnlen(value, length)), value);
        }
    }
    return true;
}

void PrintManifest(const char *path) {
    HMODULE file = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (file == nullptr) {
        return;
    }
    HRSRC found = FindResourceA(file, MAKEINTRESOURCEA(kManifestId), RT_MANIFEST);
    HGLOBAL loaded = found != nullptr ? LoadResource(file, found) : nullptr;
    const void *text = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (text != nullptr) {
        std::printf("manifest:\n%.*s\n", static_cast<int>(SizeofResource(file, found)), static_cast<const char *>(text));
    }
    FreeLibrary(file);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pe_resources FILE\n");
        return 2;
    }
    if (!PrintVersionResource(argv[1])) {
        std::fprintf(stderr, "pe_resources: no version resource in %s\n", argv[1]);
        return 1;
    }
    PrintManifest(argv[1]);
    return 0;
}
