// Tests of CThreadSignalStack: it gives a thread without an alternate signal stack one for its
// lifetime, and leaves a stack someone else set up alone. (That a crash on an exhausted worker
// stack still produces a dump is shown by the crash-handler tests.)
#include "CThreadSignalStack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace
{
using ZodavaRidi::CThreadSignalStack;

stack_t CurrentSignalStack()
{
    stack_t current{};
    EXPECT_EQ(sigaltstack(nullptr, &current), 0);
    return current;
}

// Takes away the thread's alternate stack for the test (sanitizers give every thread one) and
// puts it back afterwards.
class ThreadSignalStack : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Saved = CurrentSignalStack();
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        ASSERT_EQ(sigaltstack(&disable, nullptr), 0);
    }
    void TearDown() override
    {
        if (!(m_Saved.ss_flags & SS_DISABLE))
            sigaltstack(&m_Saved, nullptr);
    }
    stack_t m_Saved{};
};

TEST_F(ThreadSignalStack, SetsUpOneForItsLifetime)
{
    {
        CThreadSignalStack signalStack;
        ASSERT_TRUE(signalStack.IsOwner());
        const stack_t current = CurrentSignalStack();
        EXPECT_FALSE(current.ss_flags & SS_DISABLE);
        EXPECT_EQ(current.ss_size, CThreadSignalStack::kStackSize);
        // The whole stack is writable memory.
        auto* pBytes = static_cast<volatile char*>(current.ss_sp);
        pBytes[0] = 1;
        pBytes[current.ss_size - 1] = 1;

        // A second one on the same thread finds the first and leaves it in place.
        {
            CThreadSignalStack nested;
            EXPECT_FALSE(nested.IsOwner());
        }
        EXPECT_EQ(CurrentSignalStack().ss_sp, current.ss_sp);
    }
    EXPECT_TRUE(CurrentSignalStack().ss_flags & SS_DISABLE);
}

TEST_F(ThreadSignalStack, LeavesAnotherOwnersStackAlone)
{
    std::vector<char> memory(CThreadSignalStack::kStackSize);
    stack_t own{};
    own.ss_sp = memory.data();
    own.ss_size = memory.size();
    ASSERT_EQ(sigaltstack(&own, nullptr), 0);
    {
        CThreadSignalStack signalStack;
        EXPECT_FALSE(signalStack.IsOwner());
    }
    const stack_t current = CurrentSignalStack();
    EXPECT_FALSE(current.ss_flags & SS_DISABLE);
    EXPECT_EQ(current.ss_sp, memory.data());
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    EXPECT_EQ(sigaltstack(&disable, nullptr), 0);
}
} // namespace
