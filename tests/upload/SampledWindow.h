#pragma once

#include "tests/support/UploadWindow.h"

#include <QLabel>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWidget>

// The caller's window, plus what it showed during an upload. A 0 ms timer samples the
// label on every pass of the event loop, so it also proves that the window kept processing
// events.
struct SampledWindow : TestSupport::UploadWindow
{
    QStringList texts;
    QStringList captions;
    int ticks = 0;
    int beats = 0;
    QTimer sampler;
    QTimer heartbeat; // a timer of the window's own, as a clock or the scan timer would be

    SampledWindow()
    {
        QObject::connect(&form, &QWidget::windowTitleChanged,
                         [this](const QString& title) { captions << title; });
        sampler.setInterval(0);
        QObject::connect(&sampler, &QTimer::timeout, [this] {
            ++ticks;
            if (texts.isEmpty() || texts.last() != panel->text())
                texts << panel->text();
        });
        sampler.start();
        heartbeat.setInterval(100);
        QObject::connect(&heartbeat, &QTimer::timeout, [this] { ++beats; });
        heartbeat.start();
    }
};
