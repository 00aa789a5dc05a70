// A buffer whose last byte lies just before an inaccessible page, so that a
// read or write one byte past it faults at once rather than going unseen.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testing_support {

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t bytes);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    uint8_t *data() { return data_; }
    size_t size() const { return bytes_; }

private:
    uint8_t *mapping_ = nullptr;
    size_t mappingBytes_ = 0;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
};

} // namespace testing_support
