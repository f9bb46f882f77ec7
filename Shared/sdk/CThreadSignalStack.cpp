// CThreadSignalStack: an alternate signal stack for the calling thread.
#include "CThreadSignalStack.h"

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace ZodavaRidi
{
CThreadSignalStack::CThreadSignalStack()
{
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE))
        return;
    // A guard page below the stack: a handler that overflows it faults instead of writing
    // into whatever lies below.
    const size_t uiPage = size_t(sysconf(_SC_PAGESIZE));
    const size_t uiSize = kStackSize + uiPage;
    void* pMapping = mmap(nullptr, uiSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pMapping == MAP_FAILED)
        return;
    if (mprotect(pMapping, uiPage, PROT_NONE) != 0)
    {
        munmap(pMapping, uiSize);
        return;
    }
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(pMapping) + uiPage;
    stack.ss_size = kStackSize;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, nullptr) != 0)
    {
        munmap(pMapping, uiSize);
        return;
    }
    m_pMapping = pMapping;
    m_uiMappingSize = uiSize;
}

CThreadSignalStack::~CThreadSignalStack()
{
    if (!m_pMapping)
        return;
    // A stack that is in use stays mapped: leaking it is the safe choice.
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
        return;
    if (!(current.ss_flags & SS_DISABLE) &&
        current.ss_sp == static_cast<char*>(m_pMapping) + (m_uiMappingSize - kStackSize))
    {
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        if (sigaltstack(&disable, nullptr) != 0)
            return;
    }
    munmap(m_pMapping, m_uiMappingSize);
}
} // namespace ZodavaRidi
