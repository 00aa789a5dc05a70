// Reaching the mock codec module from a test: the test loads it by the same
// bare name as the library, so both share one instance while the test holds
// its handle.
#pragma once

#include "mock_module.h"

namespace mock {

struct MockHandle {
    void *module = nullptr;
    MockState *state = nullptr;
    MockResetProc reset = nullptr;
};

// Loading any module or library by its bare name, as a host does.
void *LoadByName(const char *fileName);
void *FindByName(void *module, const char *name);
void ReleaseModule(void *module);

// Loads the module and resets it; state is null when it cannot be loaded.
MockHandle OpenMock(const char *fileName);
void CloseMock(MockHandle &handle);

// Whether a module of that file name is loaded in this process now.
bool ModuleIsLoaded(const char *fileName);

// The recorded call with index i (0 is the first ENC_Frame call).
inline const FrameCall &CallAt(const MockState &s, int i) { return s.calls[i % kMaxRecordedCalls]; }

} // namespace mock
