#pragma once

#include "Feedback.h"

// Counts the beeps of its lifetime instead of sounding them.
class BeepCounter
{
public:
    BeepCounter()
    {
        Feedback::SetBeepObserver([this] { ++m_count; });
    }
    ~BeepCounter() { Feedback::SetBeepObserver({}); }
    BeepCounter(const BeepCounter&) = delete;
    BeepCounter& operator=(const BeepCounter&) = delete;

    int count() const { return m_count; }

private:
    int m_count = 0;
};
