// Control exports of the stand-in agora_rtc_sdk.dll, by name, C linkage. Tests and the demo
// host use them to script the engine: results to return per call, device lists, events to
// raise, a factory that fails. The scripted state is process-wide and outlives engine objects;
// StandInReset returns it to the defaults. Any thread; each call is short and holds only the
// stand-in's own locks, except where noted.
#pragma once

#if defined(STANDIN_BUILDING_DLL)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API __declspec(dllimport)
#endif

extern "C" {
// Default behaviour again: no scripted results, no devices, periodic events on, factory works,
// mixing files last 3000 ms, empty call log.
STANDIN_API void StandInReset();
// From now on the engine call `call` (e.g. "initialize", "getDevice" is not one) returns
// `value` without doing its work; initialize still takes the event handler.
STANDIN_API void StandInSetResult(const char* call, int value);
// Nonzero: the factory returns null.
STANDIN_API void StandInSetFactoryNull(int isNull);
// Device lists; `playback` nonzero for speakers, zero for microphones. getDevice answers
// `result` for the added device and fills the buffers only on 0. Names or ids of 512 bytes
// or more fill the whole buffer with no NUL, like a misbehaving engine.
STANDIN_API void StandInClearDevices(int playback);
STANDIN_API void StandInAddDevice(int playback, const char* id, const char* name, int result);
// Nonzero: enumerate*Devices returns null.
STANDIN_API void StandInSetDeviceListNull(int playback, int isNull);
// Nonzero (default): volume indication every interval and network quality every 2 s while in
// a channel. Zero: only events caused by calls, StandInRaise and floods.
STANDIN_API void StandInSetPeriodic(int on);
STANDIN_API void StandInSetMixingDuration(int milliseconds);
// Raises one event on the engine's own thread and blocks until the handler has returned.
// `args` are space-separated: joinChannelSuccess channel uid elapsed | leaveChannel |
// connectionLost | requestToken | networkQuality uid tx rx | audioVolumeIndication uid level ...
// (or "null [count]" for a null array) | audioMixingStateChanged state code |
// connectionStateChanged state reason. 0 when delivered, -1 for no engine, no handler or an
// unknown event.
STANDIN_API int StandInRaise(const char* event, const char* args);
// Copies the engine calls made since the last take, "name(args);name(args)", NUL-terminated
// and cut at `size`, then forgets them. Returns the untruncated length.
STANDIN_API int StandInTakeCalls(char* buffer, int size);
// Starts `threads` engine threads that raise events as fast as they can for `milliseconds`
// (volume indications with 3 speakers, network quality, mixing playing, token requests).
// 0 on start, -1 with no engine or handler or a flood already running.
STANDIN_API int StandInFlood(int threads, int milliseconds);
// Blocks until the flood has ended; returns the number of events it raised.
STANDIN_API int StandInFloodWait();
// Raises `count` volume indications with 3 speakers on the engine thread, blocking until done.
// 0 when delivered, -1 with no engine or handler.
STANDIN_API int StandInBurst(int count);
// A misbehaving engine: the next release(true) leaves the event (named and given as for
// StandInRaise) behind with the handler it had, as if one of its threads outlived the release.
// 0 when armed, -1 for an unknown event. StandInReset disarms it.
STANDIN_API int StandInSetLateEvent(const char* event, const char* args);
// Raises the event a release left behind, on a thread of its own, and blocks until the handler
// has returned. 0 when raised, -1 when none was left behind. The handler the engine had must
// still exist (raise it before the plug-in object is destroyed).
STANDIN_API int StandInRaiseLate();
}
