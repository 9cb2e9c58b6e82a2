/*
 * Counts and records a selection's completion calls: make returns a shared probe together with a
 * completion that holds it, so a test reads calls, area and frame after the completion has run.
 */
#pragma once

#include "area_selection/ScreenSelectionManager.h"

#include <QImage>
#include <QRectF>

#include <memory>
#include <optional>

// Records what a selection's completion receives.
struct SelectionProbe {
    int calls = 0;
    std::optional<QRectF> area;
    QImage frame;

    static std::pair<std::shared_ptr<SelectionProbe>, wexo::ScreenSelectionManager::Completion> make() {
        auto probe = std::make_shared<SelectionProbe>();
        return {probe, [probe](const QRectF& area, const QImage& frame) {
                    ++probe->calls;
                    probe->area = area;
                    probe->frame = frame;
                }};
    }
};
