#include "engine/SystemColors.h"

#include <mutex>

namespace trx {

namespace {

std::mutex& ResolverLock() {
    static std::mutex M;
    return M;
}

TSystemColorResolver& Resolver() {
    static TSystemColorResolver R;
    return R;
}

} // namespace

void SetSystemColorResolver(TSystemColorResolver R) {
    std::lock_guard<std::mutex> G(ResolverLock());
    Resolver() = std::move(R);
}

int32_t ColorToRGB(int32_t Color) {
    if (Color >= 0)
        return Color;
    TSystemColorResolver R;
    {
        std::lock_guard<std::mutex> G(ResolverLock());
        R = Resolver();
    }
    // The resolver runs outside the lock: it may take its time on the desktop's palette.
    return R ? R(Color & 0xFF) & 0xFFFFFF : 0;
}

} // namespace trx
