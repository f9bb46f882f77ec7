// CFrameRateMeter: counts the server's frames and tells the recent frame rate.
#include "CFrameRateMeter.h"

CFrameRateMeter::CFrameRateMeter(uint64_t ullStartMs)
{
    m_Samples[0] = {ullStartMs, 0};
}

void CFrameRateMeter::CountFrame(uint64_t ullNowMs)
{
    ++m_ullFrames;
    if (ullNowMs < m_Samples[m_uiNewest].ullTimeMs + kSampleIntervalMs)
        return;
    m_uiNewest = (m_uiNewest + 1) % kSamples;
    m_Samples[m_uiNewest] = {ullNowMs, m_ullFrames};
    if (m_uiCount < kSamples)
        ++m_uiCount;
}

double CFrameRateMeter::GetFramesPerSecond(uint64_t ullNowMs) const
{
    // The oldest sample still inside the window; when even the newest is older (no frame
    // for five seconds), the newest, which then gives the rate of a stalled loop: about 0.
    const SSample* pFrom = &m_Samples[m_uiNewest];
    for (size_t i = m_uiCount; i-- > 0;)
    {
        const SSample& sample = m_Samples[(m_uiNewest + kSamples - i) % kSamples];
        if (ullNowMs <= sample.ullTimeMs + kWindowMs)
        {
            pFrom = &sample;
            break;
        }
    }
    if (ullNowMs <= pFrom->ullTimeMs)
        return 0;
    return double(m_ullFrames - pFrom->ullFrames) * 1000.0 / double(ullNowMs - pFrom->ullTimeMs);
}
