#!/usr/bin/env bash
# Event messages per second that voicelink.dll delivers to a host callback (volume indication,
# 3 speakers) and the cost of one reply, under Wine, each beside the bare engine path without
# the plug-in from the same run. ./run bench voicelink [EVENTS [REPLIES]]
set -euo pipefail
build=${MORROW_BUILD:?set MORROW_BUILD to the build folder}
cmake --build "$build" --target bench_voicelink voicelink agora_rtc_sdk >/dev/null
cd "$build/voicelink"
"$build/wine-run" ./bench_voicelink.exe "$@"
