// CThreadSignalStack: an alternate signal stack for the calling thread.
//
// A thread that runs out of stack cannot run a signal handler on that stack: the kernel ends
// the process at once and the crash handler never sees the fault, so no dump is written. The
// crash handler's own thread has an alternate stack, but the setting is per thread and new
// threads start without one. A thread whose work may recurse deeply (a mod's worker, the task
// scheduler's workers) keeps one of these for its lifetime:
//
//   void MyThreadBody()
//   {
//       ZodavaRidi::CThreadSignalStack signalStack;   // first thing in the thread
//       ...
//   }
#pragma once

#include <cstddef>

namespace ZodavaRidi
{
// An alternate signal stack for the calling thread while the object lives; see the top of
// this file.
class CThreadSignalStack
{
public:
    // The size of the stacks this class sets up: room for the crash handler, which writes the
    // dump and a symbolised backtrace from the signal handler.
    static constexpr size_t kStackSize = 64 * 1024;

    // Gives the calling thread an alternate signal stack, unless it has one already (that one
    // is left as it is). Failing to get memory leaves the thread without one.
    CThreadSignalStack();
    // Removes and frees the stack this object set up; must run on the same thread.
    ~CThreadSignalStack();

    CThreadSignalStack(const CThreadSignalStack&) = delete;
    CThreadSignalStack& operator=(const CThreadSignalStack&) = delete;

    // True when this object set up the thread's alternate stack.
    bool IsOwner() const { return m_pMapping != nullptr; }

private:
    void* m_pMapping = nullptr;
    size_t m_uiMappingSize = 0;
};
} // namespace ZodavaRidi
