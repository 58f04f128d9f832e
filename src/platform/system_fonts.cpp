#include "platform/system_fonts.h"

#if defined(__linux__)
#include <fontconfig/fontconfig.h>
#endif

namespace palvenor {

bool leaveOutWebFontFiles() {
#if defined(__linux__)
    static const bool done = [] {
        // The toolkit's own start finds this configuration current and uses it as it is.
        FcConfig* config = FcInitLoadConfig();
        if (!config) return false;
        static const char kRules[] =
            "<fontconfig><selectfont><rejectfont>"
            "<glob>*.woff</glob><glob>*.woff2</glob><glob>*.WOFF</glob><glob>*.WOFF2</glob>"
            "</rejectfont></selectfont></fontconfig>";
        const bool ok = FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRules), FcTrue) &&
                        FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
        FcConfigDestroy(config);  // the current configuration holds its own reference
        return ok;
    }();
    return done;
#else
    return true;
#endif
}

}  // namespace palvenor
