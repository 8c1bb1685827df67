// The two exports of voicelink.dll (see IVoicelink.h). Host thread only: the module pointer
// is not guarded, the host creates and destroys the object from one thread.
#define VOICELINK_BUILDING_DLL
#include "voicelink/IVoicelink.h"

#include <new>

#include "voicelink/Voicelink.h"

namespace {
CVoicelink* g_instance = nullptr;
}

extern "C" IVoicelink* createVoicelinkInstance() {
    try {
        if (!g_instance) g_instance = new CVoicelink();
    } catch (...) {
        g_instance = nullptr;
    }
    return g_instance;
}

extern "C" void destoryVoicelinkInstance() {
    try {
        delete g_instance;
    } catch (...) {
    }
    g_instance = nullptr;
}
