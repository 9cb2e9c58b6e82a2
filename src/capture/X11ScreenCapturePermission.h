#pragma once

#include "ScreenCapturePermission.h"

namespace wexo {

// Any X11 client may read the screen: always granted, nobody is asked.
class X11ScreenCapturePermission : public ScreenCapturePermission {
public:
    bool isGranted() const override { return true; }
    void request(QObject* context, std::function<void(bool granted)> answered) override;
};

} // namespace wexo
