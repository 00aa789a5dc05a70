// Fixtures of the unit tests, which link the library's code: every record is
// brought back to its load values around each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "api/context.h"
#include "api/reset.h"
#include "frames.h"
#include "mock_access.h"

namespace testing_support {

// The context of the process-wide exports, whose records the unit tests set
// and read.
inline qelenc_context &Default() { return qelenc::api::DefaultContext(); }

class ProcessStateTest : public ::testing::Test {
protected:
    void SetUp() override { qelenc::api::ResetProcessState(); }
    void TearDown() override {
        CloseEncoder();
        qelenc::api::ResetProcessState();
    }
};

// Holds both mock modules open, so that their records outlive the runs.
class EncoderTest : public ProcessStateTest {
protected:
    void SetUp() override {
        ProcessStateTest::SetUp();
        h263 = mock::OpenMock(QELENC_MODULE_H263);
        tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
        ASSERT_NE(h263.state, nullptr);
        ASSERT_NE(tmsl.state, nullptr);
    }
    void TearDown() override {
        ProcessStateTest::TearDown();
        mock::CloseMock(h263);
        mock::CloseMock(tmsl);
    }

    mock::MockState &Mock(uint32_t codec) { return *(codec == QELENC_CODEC_H263 ? h263.state : tmsl.state); }

    mock::MockHandle h263;
    mock::MockHandle tmsl;
};

} // namespace testing_support
