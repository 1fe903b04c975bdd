#include "engine/SystemColors.h"

#include "platform/Installed.h"

namespace trx {

namespace {

TInstalledFunction<TSystemColorResolver>& Resolver() {
    static TInstalledFunction<TSystemColorResolver> R;
    return R;
}

} // namespace

void SetSystemColorResolver(TSystemColorResolver R) {
    Resolver().Set(std::move(R));
}

int32_t ColorToRGB(int32_t Color) {
    if (Color >= 0)
        return Color;
    const TSystemColorResolver R = Resolver().Get();
    // The resolver runs outside the lock: it may take its time on the desktop's palette.
    return R ? R(Color & 0xFF) & 0xFFFFFF : 0;
}

} // namespace trx
